// The names of one alias row are one entry point in behaviour too: a thread
// that ends through __endthread ends exactly as one that calls pthread_exit,
// with its cleanup handlers, its key destructors and its exit value.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <string>

#include <tarnwell.h>

// The library is looked at through the host's loader, not TARNWELL's.
#undef dlopen
#undef dlerror

namespace {

using exit_call = void (*)(void*);

std::atomic<int> cleanups{0};
std::atomic<int> destructed{0};
tw_pthread_key_t key;

void count_cleanup(void*) { cleanups.fetch_add(1); }
void count_destructor(void*) { destructed.fetch_add(1); }

void* end_through(void* call) {
  pthread_cleanup_push(count_cleanup, nullptr);
  pthread_setspecific(key, &key);
  reinterpret_cast<exit_call>(call)(reinterpret_cast<void*>(0x1234));
  return nullptr;  // not reached
}

class ExitNames : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitNames, EndTheThreadAsPthreadExitDoes) {
  void* lib = dlopen(TARNWELL_LIBRARY, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  void* call = dlvsym(lib, GetParam(), "TARNWELL_1");
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(pthread_key_create(&key, count_destructor), 0);
  cleanups = 0;
  destructed = 0;

  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, end_through, call), 0);
  void* value = nullptr;
  ASSERT_EQ(pthread_join(thread, &value), 0);
  EXPECT_EQ(value, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(cleanups.load(), 1);
  EXPECT_EQ(destructed.load(), 1);
  EXPECT_EQ(pthread_key_delete(key), 0);
}

INSTANTIATE_TEST_SUITE_P(AliasRow, ExitNames, ::testing::Values("pthread_exit", "__endthread"),
                         [](const auto& row) { return std::string(row.param); });

}  // namespace
