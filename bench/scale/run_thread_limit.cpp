// Runs the thread-limit program against the host's library first, with a
// ceiling, and then against TARNWELL with the host's figure as its ceiling:
// TARNWELL is asked to reach what the host reached, never more, so that the
// run makes no more threads than it must.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::map<std::string, double> run(const std::string& program, long ceiling) {
  std::map<std::string, double> result;
  const std::string command = program + " " + std::to_string(ceiling);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char name[64];
  double value = 0;
  while (std::fscanf(pipe, "%63s %lf", name, &value) == 2) result[name] = value;
  pclose(pipe);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bench directory> [ceiling]\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  const long ceiling = argc > 2 ? std::atol(argv[2]) : 30000;
  auto host = run(directory + "/bench_thread_limit_host", ceiling);
  if (host.count("threads_reached") == 0) {
    std::printf("host run failed\n");
    return 1;
  }
  const auto host_reached = static_cast<long>(host["threads_reached"]);
  auto ours = run(directory + "/bench_thread_limit_tarnwell", host_reached);
  std::printf("%-18s %9s %12s %12s %8s\n", "measure", "ceiling", "host", "tarnwell", "ratio");
  for (const char* name : {"threads_reached", "mappings_then"}) {
    if (ours.count(name) == 0) {
      std::printf("%-18s %9ld %12.0f %12s %8s\n", name, ceiling, host[name], "failed", "-");
      continue;
    }
    std::printf("%-18s %9ld %12.0f %12.0f %8.2f\n", name, ceiling, host[name], ours[name],
                ours[name] / host[name]);
  }
  return 0;
}
