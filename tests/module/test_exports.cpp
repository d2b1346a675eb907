// The export table as the dynamic linker sees it: every entry under every
// name at TARNWELL_1, one address per entry point, nothing for plain
// look-ups, the forwarders landing on the platform's own entries, and the
// names that must not resolve.  The rows come from the table itself.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <map>
#include <set>
#include <string>

#include <export_rows.h>

namespace {

using export_table::export_kind;
using export_table::export_row;

void* library() {
  void* handle = dlopen(TARNWELL_LIBRARY, RTLD_NOW);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

void* platform_library() {
  void* handle = dlopen(TARNWELL_PLATFORM_LIBRARY, RTLD_NOW);
  EXPECT_NE(handle, nullptr) << dlerror();
  return handle;
}

void* ours(void* lib, const std::string& name) { return dlvsym(lib, name.c_str(), "TARNWELL_1"); }

// The ELF type of the symbol that an address was looked up under.
int symbol_type(void* address) {
  Dl_info info;
  ElfW(Sym)* symbol = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) == 0 ||
      symbol == nullptr) {
    return -1;
  }
  return ELF64_ST_TYPE(symbol->st_info);
}

TEST(Exports, EveryNameOfAnEntryResolvesToTheEntrysOneAddress) {
  void* lib = library();
  std::map<void*, std::string> owner;  // address -> the entry that has it
  std::size_t alias_rows = 0;
  for (const export_row& row : export_table::rows) {
    void* entry = ours(lib, row.names[0]);
    ASSERT_NE(entry, nullptr) << row.names[0];
    if (row.names.size() > 1) ++alias_rows;
    for (const std::string& name : row.names) {
      EXPECT_EQ(ours(lib, name), entry) << name << " is not at " << row.names[0] << "'s address";
      // A plain look-up skips non-default versions: references that do not
      // ask for TARNWELL_1 keep the host's definitions.
      EXPECT_NE(dlsym(lib, name.c_str()), entry) << name;
    }
    const auto [it, fresh] = owner.emplace(entry, row.names[0]);
    EXPECT_TRUE(fresh) << row.names[0] << " shares its address with " << it->second;
  }
  // The table does have rows of several names (pthread_exit and
  // __endthread, for one): a misread table must not pass for a plain one.
  EXPECT_GT(alias_rows, 0u);
}

TEST(Exports, OwnEntriesAreCodeOrDataAsTheTableSays) {
  void* lib = library();
  for (const export_row& row : export_table::rows) {
    if (row.kind == export_kind::forward) continue;
    const int expected = row.kind == export_kind::data ? STT_OBJECT : STT_FUNC;
    EXPECT_EQ(symbol_type(ours(lib, row.names[0])), expected) << row.names[0];
  }
}

TEST(Exports, ForwardersResolveToThePlatformsEntries) {
  void* lib = library();
  void* platform = platform_library();
  std::size_t forwarders = 0;
  for (const export_row& row : export_table::rows) {
    if (row.kind != export_kind::forward) continue;
    ++forwarders;
    const std::string target = export_table::crt_entry_prefix + row.names[0];
    void* entry = dlsym(platform, target.c_str());
    ASSERT_NE(entry, nullptr) << target;
    EXPECT_EQ(ours(lib, row.names[0]), entry) << row.names[0];
  }
  EXPECT_GT(forwarders, 0u);
}

TEST(Exports, NamesNeitherOwnNorForwardedDoNotResolve) {
  void* lib = library();
  std::set<std::string> must_not_resolve(export_table::withheld.begin(),
                                         export_table::withheld.end());
  // C runtime and threads calls the library has nothing to do with, and the
  // library's and the forwarders' own internal names.
  for (const char* name :
       {"printf", "fopen", "sigaction", "pthread_rwlock_init", "pthread_mutex_timedlock",
        "tarnwell_pthread_self", "tarnwell_random", "thread_list", "tarnwell_forward_malloc",
        "tarnwell_resolve_malloc", "crt_entry_malloc"}) {
    must_not_resolve.insert(name);
  }
  ASSERT_TRUE(must_not_resolve.count("_beginthread"));
  Dl_info library_info;
  ASSERT_NE(dladdr(ours(lib, "pthread_self"), &library_info), 0);
  for (const std::string& name : must_not_resolve) {
    EXPECT_EQ(ours(lib, name), nullptr) << name;
    void* plain = dlsym(lib, name.c_str());
    if (plain != nullptr) {
      Dl_info info;
      ASSERT_NE(dladdr(plain, &info), 0);
      EXPECT_NE(info.dli_fbase, library_info.dli_fbase) << name;
    }
  }
}

}  // namespace
