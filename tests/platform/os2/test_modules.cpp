// Contracts of module loading over the host loader: how an OS/2 module name
// finds a library, handles, procedure look-up, module names, and the OS/2
// result code of each way a load can fail.  Also the C runtime's
// initialisation, which a test can make fail.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <platform/faults.h>

using namespace os2;

namespace {

// Loads small libraries kept beside the test program, then checks their handles, procedures and
// names against the OS/2 result codes. Attempts go through load, which gathers the result, the
// handle and the failure name into one value, while program_directory and real_path supply the
// host path to expect. Loads are counted, so each successful one is paired with a DosFreeModule.
// The plain failures form a table run by LoadFailure, and faults set by the other tests are reset
// in TearDown.
constexpr ULONG failure_name_length = 79;
constexpr HMODULE never_a_handle = 12345;

// readlink adds no terminator, so the string is built from the returned length. Cutting at the
// last slash turns "/a/b/test" into "/a/b". An unreadable link gives an empty string.
std::string program_directory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// Resolves symbolic links, so that a build reached through one still compares equal to the module
// name reported. A path that cannot be resolved is returned unchanged.
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

struct loaded {
  APIRET result;
  HMODULE module;
  std::string failure_name;
};

// The buffer starts as "untouched", so an expected empty failure name proves that the call cleared
// it. length may be smaller than the buffer, to test cutting, but must not exceed its
// failure_name_length + 1 bytes.
loaded load(const char* name, ULONG length = failure_name_length) {
  char failure[failure_name_length + 1] = "untouched";
  HMODULE module = 0;
  const APIRET result = DosLoadModule(failure, length, name, &module);
  return {result, module, failure};
}

class Modules : public ::testing::Test {
 protected:
  void TearDown() override { platform::faults::reset(); }
};

TEST_F(Modules, AnOs2NameFindsTheLibraryBesideTheProgram) {
  const loaded answer = load("TWANSWER");
  ASSERT_EQ(answer.result, NO_ERROR);
  EXPECT_NE(answer.module, 0u);
  EXPECT_EQ(answer.failure_name, "");

  PFN procedure = nullptr;
  ASSERT_EQ(DosQueryProcAddr(answer.module, 0, "twanswer_value", &procedure), NO_ERROR);
  // PFN is a generic procedure type, so it has to be cast back to the function's real signature
  // before the call.
  EXPECT_EQ(reinterpret_cast<int (*)()>(procedure)(), 42);

  char name[PATH_MAX];
  ASSERT_EQ(DosQueryModuleName(answer.module, sizeof name, name), NO_ERROR);
  // Shows the mapping from the OS/2 name to the host file: TWANSWER became libTWANSWER.so in the
  // program's directory.
  EXPECT_EQ(name, real_path(program_directory() + "/libTWANSWER.so"));

  EXPECT_EQ(DosFreeModule(answer.module), NO_ERROR);
}

TEST_F(Modules, AnOs2NameIgnoresCaseLikeOs2) {
  // Asked for in capitals, although the host file's name is in lower case only.
  const loaded lower = load("TWLOWER");
  ASSERT_EQ(lower.result, NO_ERROR);
  PFN procedure = nullptr;
  ASSERT_EQ(DosQueryProcAddr(lower.module, 0, "twlower_value", &procedure), NO_ERROR);
  EXPECT_EQ(reinterpret_cast<int (*)()>(procedure)(), 7);
  EXPECT_EQ(DosFreeModule(lower.module), NO_ERROR);
}

TEST_F(Modules, ANameWithAPathGoesToTheLoaderAsItIs) {
  const std::string path = program_directory() + "/libTWANSWER.so";
  const loaded by_path = load(path.c_str());
  ASSERT_EQ(by_path.result, NO_ERROR);
  const loaded by_name = load("TWANSWER");
  ASSERT_EQ(by_name.result, NO_ERROR);
  // One module, one handle, counted: it lives until the last free.
  EXPECT_EQ(by_path.module, by_name.module);
  // Two loads, so this first free leaves the module in place and the look-up below still works.
  // The second free ends it, and a third is refused like any unknown handle.
  EXPECT_EQ(DosFreeModule(by_path.module), NO_ERROR);
  PFN procedure = nullptr;
  EXPECT_EQ(DosQueryProcAddr(by_name.module, 0, "twanswer_value", &procedure), NO_ERROR);
  EXPECT_EQ(DosFreeModule(by_name.module), NO_ERROR);

  EXPECT_EQ(DosFreeModule(by_name.module), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosQueryProcAddr(by_name.module, 0, "twanswer_value", &procedure),
            ERROR_INVALID_HANDLE);
}

struct load_failure {
  const char* name;
  APIRET result;
  const char* failure_name;
};

// gtest finds this by argument-dependent look-up when it prints a parameter. The null row needs
// its own text, since streaming a null char pointer is undefined.
void PrintTo(const load_failure& each, std::ostream* out) {
  *out << (each.name != nullptr ? each.name : "null");
}

// Picks the name by position, so this list must keep the order and the length of the table below.
// The module names themselves would not do: gtest test names cannot hold slashes or dots, or be
// empty.
std::string load_failure_name(const ::testing::TestParamInfo<load_failure>& info) {
  const char* names[] = {"Missing",           "MissingHostName", "MissingDirectory",
                         "MissingDependency", "Empty",           "Null"};
  return names[info.index];
}

class LoadFailure : public ::testing::TestWithParam<load_failure> {};

TEST_P(LoadFailure, AnswersTheOs2ResultCode) {
  const load_failure& each = GetParam();
  const loaded attempt = load(each.name);
  EXPECT_EQ(attempt.result, each.result);
  EXPECT_EQ(attempt.module, 0u);
  EXPECT_EQ(attempt.failure_name, each.failure_name);
}

// TWNEEDSMISSING is the row with a failure name: the module itself exists, and the name reported
// is that of the dependency. A missing directory is told apart from a missing file by its own
// code.
INSTANTIATE_TEST_SUITE_P(
    Modules, LoadFailure,
    ::testing::Values(load_failure{"TWNOSUCHMODULE", ERROR_FILE_NOT_FOUND, ""},
                      load_failure{"libtwnosuchmodule.so", ERROR_FILE_NOT_FOUND, ""},
                      load_failure{"/no/such/directory/libtw.so", ERROR_PATH_NOT_FOUND, ""},
                      load_failure{"TWNEEDSMISSING", ERROR_FILE_NOT_FOUND, "libtwmissing.so"},
                      load_failure{"", ERROR_INVALID_NAME, ""},
                      load_failure{nullptr, ERROR_INVALID_NAME, ""}),
    load_failure_name);

TEST_F(Modules, AFileThatIsNoSharedLibraryIsABadFormat) {
  // An array rather than a pointer to a literal, because mkstemp changes the X's in place.
  char path[] = "/tmp/twmodule-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const char text[] = "not a shared library\n";
  // sizeof counts the terminating zero, which is not written.
  ASSERT_EQ(write(file, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(file);

  EXPECT_EQ(load(path).result, ERROR_BAD_FORMAT);
  EXPECT_EQ(load(program_directory().c_str()).result, ERROR_ACCESS_DENIED);  // a directory
  unlink(path);
}

TEST_F(Modules, TheFailingDependencysNameIsCutToTheBuffer) {
  constexpr ULONG short_buffer = 5;
  // Five bytes hold four characters and the terminator, so "libtwmissing.so" becomes "libt".
  const loaded attempt = load("TWNEEDSMISSING", short_buffer);
  EXPECT_EQ(attempt.result, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(attempt.failure_name, "libt");
}

TEST_F(Modules, AHiddenModuleIsNotFoundUntilShownAgain) {
  // Given in lower case while the load uses capitals: hiding ignores case as well. The answer is
  // the one a truly missing module gets.
  platform::faults::hide_module("twanswer");
  const loaded hidden = load("TWANSWER");
  EXPECT_EQ(hidden.result, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(hidden.module, 0u);

  // A null name ends the hiding.
  platform::faults::hide_module(nullptr);
  const loaded shown = load("TWANSWER");
  ASSERT_EQ(shown.result, NO_ERROR);
  EXPECT_EQ(DosFreeModule(shown.module), NO_ERROR);
}

TEST_F(Modules, ProcedureLookUpResultCodes) {
  const loaded answer = load("TWANSWER");
  ASSERT_EQ(answer.result, NO_ERROR);
  PFN procedure = nullptr;
  EXPECT_EQ(DosQueryProcAddr(never_a_handle, 0, "twanswer_value", &procedure),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosQueryProcAddr(0, 0, "twanswer_value", &procedure), ERROR_INVALID_HANDLE);
  // A nonzero ordinal asks by number rather than by name, and is refused. The look-ups by name
  // pass 0.
  EXPECT_EQ(DosQueryProcAddr(answer.module, 1, nullptr, &procedure), ERROR_INVALID_ORDINAL);
  EXPECT_EQ(DosQueryProcAddr(answer.module, 0, "twanswer_absent", &procedure),
            ERROR_PROC_NOT_FOUND);
  // Exported by the C library that the module uses, not by the module.
  EXPECT_EQ(DosQueryProcAddr(answer.module, 0, "puts", &procedure), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(DosQueryProcAddr(answer.module, 0, "twanswer_value", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFreeModule(answer.module), NO_ERROR);
}

TEST_F(Modules, ModuleNameIsCutToTheBufferAndBadHandlesAreRefused) {
  const loaded answer = load("TWANSWER");
  ASSERT_EQ(answer.result, NO_ERROR);
  const std::string full = real_path(program_directory() + "/libTWANSWER.so");
  constexpr ULONG short_buffer = 8;
  char name[short_buffer] = {};
  ASSERT_EQ(DosQueryModuleName(answer.module, short_buffer, name), NO_ERROR);
  // Eight bytes leave room for seven characters and the terminator. The call still answers
  // NO_ERROR, so a caller is not told that the name was cut.
  EXPECT_EQ(std::string(name), full.substr(0, short_buffer - 1));

  EXPECT_EQ(DosQueryModuleName(never_a_handle, short_buffer, name), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFreeModule(never_a_handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFreeModule(0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosFreeModule(answer.module), NO_ERROR);
}

TEST_F(Modules, TheCrtInitialisationFailsOnlyWhileTheFaultIsSet) {
  EXPECT_EQ(crt::crt_init(), 0);
  // Armed for a single call: the next crt_init fails and the one after it succeeds without a
  // reset.
  platform::faults::fail_next(platform::faults::fault::crt_init, 1);
  EXPECT_EQ(crt::crt_init(), crt::CRT_INIT_FAILED);
  EXPECT_EQ(crt::crt_init(), 0);
}

}  // namespace
