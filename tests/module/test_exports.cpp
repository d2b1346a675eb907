#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tarnwell.h>

namespace {

// One row per entry point: its own name first, then its other names.
using export_row = std::vector<std::string>;

std::vector<export_row> export_rows() {
  std::ifstream in(TARNWELL_EXPORT_TABLE);
  std::vector<export_row> rows;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    export_row row;
    for (std::string name; words >> name;) row.push_back(name);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

void* library() {
  void* handle = dlopen(TARNWELL_LIBRARY, RTLD_NOW);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

TEST(Exports, EveryNameOfTheTableHasTheTarnwellVersion) {
  void* lib = library();
  const std::vector<export_row> rows = export_rows();
  ASSERT_FALSE(rows.empty());
  for (const export_row& row : rows)
    for (const std::string& name : row)
      EXPECT_NE(dlvsym(lib, name.c_str(), "TARNWELL_1"), nullptr) << name;
}

TEST(Exports, UnversionedLookupsNeverFindTarnwell) {
  void* lib = library();
  // A plain dlsym skips non-default versions, so the host's definitions stay
  // in force for every reference that does not ask for TARNWELL_1.
  for (const char* name : {"pthread_mutex_lock", "pthread_create", "random", "signal"}) {
    void* ours = dlvsym(lib, name, "TARNWELL_1");
    ASSERT_NE(ours, nullptr) << name;
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), ours) << name;
  }
}

TEST(Exports, NamesOfOneEntryPointShareItsAddress) {
  void* lib = library();
  size_t alias_rows = 0;
  for (const export_row& row : export_rows()) {
    if (row.size() < 2) continue;
    ++alias_rows;
    void* entry = dlvsym(lib, row[0].c_str(), "TARNWELL_1");
    ASSERT_NE(entry, nullptr) << row[0];
    for (const std::string& alias : row)
      EXPECT_EQ(dlvsym(lib, alias.c_str(), "TARNWELL_1"), entry) << alias;
  }
  // The table does have rows of several names (pthread_exit and
  // __endthread, for one): a misread table must not pass for an empty one.
  EXPECT_GT(alias_rows, 0u);
}

TEST(Exports, InternalNamesStayHidden) {
  void* lib = library();
  for (const char* name : {"tarnwell_pthread_self", "tarnwell_random", "thread_list"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
}

}  // namespace
