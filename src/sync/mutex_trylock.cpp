// pthread_mutex_trylock: the attempt of sync/mutex_take.h without a wait.
// It never changes the caller's state: nothing can block here.
#include <platform/crt.h>

#include "core/thread_record.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"
#include "sync/mutex_take.h"

namespace tarnwell {
namespace {

int answer_trylock(thread_record* caller, take_outcome outcome) {
  int result;
  switch (outcome) {
    case take_outcome::held:
      result = 0;
      break;
    case take_outcome::held_by_caller:
      return mutex_refuse(crt::err::busy);  // at once, no safe point
    case take_outcome::busy:
      result = fail_with(crt::err::busy);
      break;
    default:  // a failed request, or not a mutex
      result = fail_with(crt::err::inval);
      break;
  }
  safe_point(caller);
  return result;
}

}  // namespace

int mutex_trylock(tw_pthread_mutex_t* m) {
  thread_record* const caller = self();
  return take_mutex<answer_trylock>(caller, m, mutex_from_handle(m), mutex_wait::none);
}

}  // namespace tarnwell

// The initial-thread check runs inside self(), the first thing done.
extern "C" int tarnwell_pthread_mutex_trylock(tw_pthread_mutex_t* m) {
  return tarnwell::mutex_trylock(m);
}
