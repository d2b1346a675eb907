// The fatal-error report, word for word, from a child process.  fatal_error
// itself is compiled into the test binary (see library_internals.cpp).
#include <gtest/gtest.h>

#include <string>

#include <tarnwell.h>

#include "core/thread_record.h"

namespace {

TEST(FatalErrorDeathTest, ReportsMessageAndModuleWithQuestionMarksAndExitsWith1) {
  EXPECT_EXIT(tarnwell::fatal_error("uthread_exit", 123, "Dead thread has resumed"),
              ::testing::ExitedWithCode(1),
              "^Fatal error 'Dead thread has resumed' at line \\? in file uthread_exit "
              "\\(errno = \\?\\)\n$");
}

TEST(FatalErrorDeathTest, AnOverlongMessageIsCutButTheReportStillEnds) {
  const std::string long_message(400, 'x');
  EXPECT_EXIT(tarnwell::fatal_error("uthread_create", 1, long_message.c_str()),
              ::testing::ExitedWithCode(1), "^Fatal error 'x{240}\\)\n$");
}

}  // namespace
