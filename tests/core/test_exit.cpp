// pthread_exit: cleanup handlers newest first, then the exit hook, then the
// key destructors, and the record on the dead list with state 14.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <tarnwell.h>

#include <platform/faults.h>

#include "core/thread_record.h"
#include "crt_thread.h"

namespace {

std::string trail;
void note(void* letter) { trail += static_cast<const char*>(letter); }
pthread_key_t trail_key;
void note_destructor(void* letter) { note(letter); }

TEST(Exit, HandlersRunNewestFirstThenTheHookThenTheDestructors) {
  ASSERT_EQ(0, pthread_key_create(&trail_key, &note_destructor));
  std::atomic<thread_record*> ended{nullptr};
  test_support::crt_thread t([&] {
    thread_record* me = pthread_self();
    ended = me;
    me->attr.exit_hook = &note;
    me->attr.exit_hook_arg = const_cast<char*>("H");
    pthread_setspecific(trail_key, const_cast<char*>("D"));
    pthread_cleanup_push(&note, const_cast<char*>("A"));
    pthread_cleanup_push(&note, const_cast<char*>("B"));
    pthread_exit(reinterpret_cast<void*>(42));
  });
  t.wait();
  EXPECT_EQ("BAHD", trail);
  thread_record* r = ended.load();
  EXPECT_EQ(reinterpret_cast<void*>(42), r->exit_value);
  EXPECT_EQ(nullptr, r->cleanup_stack);
  EXPECT_EQ(tarnwell::THREAD_DEAD, r->state.load());
  EXPECT_STREQ("uthread_exit", r->state_file);
  // Off the live list (no priority any more), on the dead one (joinable).
  EXPECT_EQ(-1, pthread_getprio(r));
  void* joined = nullptr;
  EXPECT_EQ(0, pthread_join(r, &joined));
  EXPECT_EQ(reinterpret_cast<void*>(42), joined);
  EXPECT_EQ(0, r->must_complete_nesting.load());
}

TEST(Cleanup, PopRunsOrDropsTheTopHandlerAndAnEmptyStackIsHarmless) {
  trail.clear();
  pthread_cleanup_pop(1);  // empty: nothing happens
  pthread_cleanup_push(&note, const_cast<char*>("A"));
  pthread_cleanup_push(&note, const_cast<char*>("B"));
  pthread_cleanup_pop(0);
  EXPECT_EQ("", trail);
  pthread_cleanup_pop(1);
  EXPECT_EQ("A", trail);
  EXPECT_EQ(nullptr, pthread_self()->cleanup_stack);
}

TEST(Cleanup, PushWithoutMemoryRegistersNothing) {
  thread_record* me = pthread_self();
  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  pthread_cleanup_push(&note, const_cast<char*>("X"));
  platform::faults::reset();
  EXPECT_EQ(nullptr, me->cleanup_stack);
}

// A handler that pushes a further handler during exit: it runs too, and the
// loop ends once the stack is empty.
void push_more(void*) { pthread_cleanup_push(&note, const_cast<char*>("Z")); }

TEST(Exit, HandlersPushedWhileExitingRunAsWell) {
  trail.clear();
  test_support::crt_thread t([] {
    pthread_cleanup_push(&note, const_cast<char*>("A"));
    pthread_cleanup_push(&push_more, nullptr);
    pthread_exit(nullptr);
  });
  t.wait();
  EXPECT_EQ("ZA", trail);
}

}  // namespace
