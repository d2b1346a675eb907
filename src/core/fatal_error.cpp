// The fatal-error stop: a one-line report on standard error, then the
// process ends with status 1.
#include <platform/crt.h>

#include "core/thread_record.h"

namespace tarnwell {
namespace {

// Composed on the failing thread's own stack: the heap may be what failed.
constexpr std::size_t REPORT_BYTES = 256;
constexpr int FATAL_EXIT_STATUS = 1;

// The report's closing text always fits: long messages or module names are
// cut short instead of overrunning the buffer.
constexpr char REPORT_END[] = ")\n";
constexpr std::size_t REPORT_BODY_LIMIT = REPORT_BYTES - sizeof(REPORT_END);

struct report_buffer {
  char text[REPORT_BYTES];
  std::size_t used;

  void append(const char* piece, std::size_t limit) {
    if (piece == nullptr) {
      return;
    }
    std::size_t length = crt::strlen(piece);
    if (used + length > limit) {
      length = limit - used;
    }
    crt::memcpy(text + used, piece, length);
    used += length;
    text[used] = '\0';
  }
};

}  // namespace

// Neither the line nor errno is put in: the two question marks are part of
// the report's fixed text.
void fatal_error(const char* file, int /*line*/, const char* message) {
  report_buffer report;
  report.used = 0;
  report.text[0] = '\0';
  report.append("Fatal error '", REPORT_BODY_LIMIT);
  report.append(message, REPORT_BODY_LIMIT);
  report.append("' at line ? ", REPORT_BODY_LIMIT);
  report.append("in file ", REPORT_BODY_LIMIT);
  report.append(file, REPORT_BODY_LIMIT);
  report.append(" (errno = ?", REPORT_BODY_LIMIT);
  report.append(REPORT_END, REPORT_BYTES - 1);
  crt::fprintf_stderr("%s", report.text);
  crt::exit_process(FATAL_EXIT_STATUS);
}

}  // namespace tarnwell
