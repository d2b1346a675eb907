// Runs the scale program against both libraries for each thread count and
// prints every measure side by side with the ratio TARNWELL / host.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using measures = std::vector<std::pair<std::string, double>>;

// Answers the measures in the order the program printed them. Reading stops at the first text that
// is not a name and a number, and a program that cannot start or prints nothing gives an empty
// list.
measures run(const std::string& program, int threads) {
  measures result;
  const std::string command = program + " " + std::to_string(threads);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  // Room for the 63 characters the scan below may store and the closing null.
  char name[64];
  double value = 0;
  while (std::fscanf(pipe, "%63s %lf", name, &value) == 2) result.emplace_back(name, value);
  pclose(pipe);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bench directory> [thread count...]\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 10000};
  std::printf("%-26s %7s %12s %12s %8s\n", "measure", "threads", "host", "tarnwell", "ratio");
  for (int threads : counts) {
    const measures host = run(directory + "/bench_thread_scale_host", threads);
    const measures ours = run(directory + "/bench_thread_scale_tarnwell", threads);
    // Looked up by name, while the rows keep the order of the TARNWELL program's output.
    std::map<std::string, double> host_by_name(host.begin(), host.end());
    if (ours.empty()) std::printf("%-26s %7d  failed\n", "(tarnwell)", threads);
    for (const auto& [name, value] : ours) {
      const auto found = host_by_name.find(name);
      // The host program prints nan for suspend and resume, which the scan reads as NAN, so one
      // test covers both that and a measure the host run lacks.
      const double base = found != host_by_name.end() ? found->second : NAN;
      if (std::isnan(base)) {
        std::printf("%-26s %7d %12s %12.2f %8s\n", name.c_str(), threads, "-", value, "-");
      } else {
        // A host figure of 200 and a TARNWELL figure of 300 give 1.50.
        std::printf("%-26s %7d %12.2f %12.2f %8.2f\n", name.c_str(), threads, base, value,
                    value / base);
      }
    }
  }
  return 0;
}
