// Times one workload and prints nanoseconds per operation, the median of a
// few rounds, as the only line on standard output; a workload that measures
// its operations itself has its own figure printed instead, the median of
// the rounds' figures.  Plain host code: it never sees the threads library
// under test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "harness.h"

namespace {

constexpr double MINIMUM_ROUND_SECONDS = 0.2;
constexpr int ROUNDS = 5;
constexpr std::uint64_t FIRST_GUESS = 1000;

double seconds_for(std::uint64_t iterations, std::uint64_t* done) {
  const auto start = std::chrono::steady_clock::now();
  *done = workload.run(iterations);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

// Grows the count until one round lasts long enough to time reliably.
std::uint64_t calibrate() {
  std::uint64_t iterations = FIRST_GUESS;
  for (;;) {
    std::uint64_t done = 0;
    const double seconds = seconds_for(iterations, &done);
    if (seconds >= MINIMUM_ROUND_SECONDS) return iterations;
    const double factor = seconds > 0 ? 1.5 * MINIMUM_ROUND_SECONDS / seconds : 10;
    iterations =
        static_cast<std::uint64_t>(static_cast<double>(iterations) * std::min(factor, 10.0)) + 1;
  }
}

}  // namespace

int main() {
  if (workload.setup != nullptr) workload.setup();
  const std::uint64_t iterations = calibrate();
  std::vector<double> figures_ns;
  for (int round = 0; round < ROUNDS; ++round) {
    std::uint64_t done = 0;
    const double seconds = seconds_for(iterations, &done);
    figures_ns.push_back(workload.measured_ns != nullptr
                             ? workload.measured_ns()
                             : seconds * 1e9 / static_cast<double>(done));
  }
  if (workload.teardown != nullptr) workload.teardown();
  std::sort(figures_ns.begin(), figures_ns.end());
  std::printf("%.2f\n", figures_ns[ROUNDS / 2]);
  return EXIT_SUCCESS;
}
