// Runs every workload against the host's pthreads and against TARNWELL and
// prints one line each: nanoseconds per operation for both, and their ratio
// (TARNWELL / host; below 1 means TARNWELL is faster).
//
//   run_bench <directory of the bench programs> <workload list file> [name...]
//
// With names, only those workloads run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A program that takes longer has hung (a lost wake-up, say); its line says
// so and the other workloads still run.
constexpr const char* PROGRAM_TIME_LIMIT = "120";

// Runs one bench program and reads the single number it prints.
bool time_program(const std::string& path, double* ns_per_op) {
  const std::string command = std::string("timeout ") + PROGRAM_TIME_LIMIT + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  const int matched = std::fscanf(pipe, "%lf", ns_per_op);
  const int status = pclose(pipe);
  return matched == 1 && status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <bench directory> <workload list> [name...]\n", argv[0]);
    return EXIT_FAILURE;
  }
  const std::string directory = argv[1];
  std::ifstream list(argv[2]);
  std::vector<std::string> names;
  for (std::string name; std::getline(list, name);)
    if (!name.empty()) names.push_back(name);
  if (argc > 3) names.assign(argv + 3, argv + argc);

  std::printf("%-28s %12s %12s %8s\n", "workload", "host ns/op", "tarnwell", "ratio");
  std::fflush(stdout);
  int failures = 0;
  for (const std::string& name : names) {
    double host = 0, tarnwell = 0;
    const bool ok = time_program(directory + "/bench_" + name + "_host", &host) &&
                    time_program(directory + "/bench_" + name + "_tarnwell", &tarnwell);
    if (!ok) {
      std::printf("%-28s %12s\n", name.c_str(), "failed or hung");
      std::fflush(stdout);
      ++failures;
      continue;
    }
    std::printf("%-28s %12.2f %12.2f %8.2f\n", name.c_str(), host, tarnwell, tarnwell / host);
    std::fflush(stdout);
  }
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
