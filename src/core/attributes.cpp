// Thread attribute objects: eight words on the heap that pthread_create
// copies into the new thread's record, and the library's defaults.
#include <new>

#include <platform/crt.h>

#include "core/errno_result.h"
#include "core/quiet_allocation.h"
#include "core/thread_record.h"

namespace tarnwell {

constexpr std::uint32_t DEFAULT_STACK_SIZE = 0x10000;
constexpr std::int32_t DEFAULT_ATTR_PRIORITY = 64;

// Constant-initialised; no call changes it.
const thread_attributes default_thread_attr = {
    /* sched_policy */ 0,
    /* priority */ DEFAULT_ATTR_PRIORITY,
    /* create_suspended */ 0,
    /* flags */ 0,
    /* exit_hook_arg */ nullptr,
    /* exit_hook */ nullptr,
    /* stack_addr */ nullptr,
    /* stack_size */ DEFAULT_STACK_SIZE,
};

namespace {

constexpr std::uint32_t MINIMUM_STACK_SIZE = 1024;
constexpr int DETACH_STATE_JOINABLE = 0;
constexpr int DETACH_STATE_DETACHED = 1;

thread_attributes* attributes_of(const tw_pthread_attr_t* attr) {
  return attr != nullptr ? *attr : nullptr;
}

int attr_init(tw_pthread_attr_t* attr) {
  // Nowhere to store the object: a clear refusal rather than a crash.
  if (attr == nullptr) {
    return crt::err::inval;
  }
  // The failure is the result alone: errno stays as it was.
  void* block = allocate_keeping_errno(sizeof(thread_attributes));
  if (block == nullptr) {
    return crt::err::nomem;
  }
  *attr = new (block) thread_attributes(default_thread_attr);
  return 0;
}

int attr_destroy(tw_pthread_attr_t* attr) {
  thread_attributes* const record = attributes_of(attr);
  if (record == nullptr) {
    return crt::err::inval;
  }
  crt::free(record);
  *attr = nullptr;
  return 0;
}

int attr_get_detach_state(const tw_pthread_attr_t* attr, int* state) {
  const thread_attributes* const record = attributes_of(attr);
  if (record == nullptr || state == nullptr) {
    return crt::err::inval;
  }
  *state = (record->flags & ATTR_DETACHED) != 0 ? DETACH_STATE_DETACHED : DETACH_STATE_JOINABLE;
  return 0;
}

int attr_set_detach_state(tw_pthread_attr_t* attr, int state) {
  thread_attributes* const record = attributes_of(attr);
  // Compared unsigned, so negative states are refused as well.
  if (record == nullptr || static_cast<unsigned>(state) > DETACH_STATE_DETACHED) {
    return crt::err::inval;
  }
  if (state == DETACH_STATE_DETACHED) {
    record->flags |= ATTR_DETACHED;
  } else {
    record->flags &= ~ATTR_DETACHED;
  }
  return 0;
}

int attr_get_stack_addr(const tw_pthread_attr_t* attr, void** addr) {
  const thread_attributes* const record = attributes_of(attr);
  if (record == nullptr || addr == nullptr) {
    return crt::err::inval;
  }
  *addr = record->stack_addr;
  return 0;
}

int attr_get_stack_size(const tw_pthread_attr_t* attr, std::uint32_t* size) {
  const thread_attributes* const record = attributes_of(attr);
  if (record == nullptr || size == nullptr) {
    return crt::err::inval;
  }
  *size = record->stack_size;
  return 0;
}

int attr_set_stack_size(tw_pthread_attr_t* attr, std::uint32_t size) {
  thread_attributes* const record = attributes_of(attr);
  if (record == nullptr || size < MINIMUM_STACK_SIZE) {
    return crt::err::inval;
  }
  record->stack_size = size;
  return 0;
}

// The two calls below answer -1 with errno, unlike the rest of this family.
int attr_set_priority(tw_pthread_attr_t* attr, int prio) {
  thread_attributes* const record = attributes_of(attr);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  record->priority = prio;  // any value: the range is checked when it is used
  return 0;
}

int attr_set_create_suspended(tw_pthread_attr_t* attr) {
  thread_attributes* const record = attributes_of(attr);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  record->create_suspended = 1;
  return 0;
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell_pthread_attr_init(tw_pthread_attr_t* attr) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_init(attr);
}

extern "C" int tarnwell_pthread_attr_destroy(tw_pthread_attr_t* attr) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_destroy(attr);
}

extern "C" int tarnwell_pthread_attr_getdetachstate(const tw_pthread_attr_t* attr, int* state) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_get_detach_state(attr, state);
}

extern "C" int tarnwell_pthread_attr_setdetachstate(tw_pthread_attr_t* attr, int state) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_set_detach_state(attr, state);
}

extern "C" int tarnwell_pthread_attr_getstackaddr(const tw_pthread_attr_t* attr, void** addr) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_get_stack_addr(attr, addr);
}

// A thread's stack is always the C runtime's own choice.
extern "C" int tarnwell_pthread_attr_setstackaddr(tw_pthread_attr_t*, void*) {
  tarnwell::initial_thread_check();
  return crt::err::inval;
}

extern "C" int tarnwell_pthread_attr_getstacksize(const tw_pthread_attr_t* attr, uint32_t* size) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_get_stack_size(attr, size);
}

extern "C" int tarnwell_pthread_attr_setstacksize(tw_pthread_attr_t* attr, uint32_t size) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_set_stack_size(attr, size);
}

extern "C" int tarnwell_pthread_attr_setprio(tw_pthread_attr_t* attr, int prio) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_set_priority(attr, prio);
}

extern "C" int tarnwell_pthread_attr_setcreatesuspend_np(tw_pthread_attr_t* attr) {
  tarnwell::initial_thread_check();
  return tarnwell::attr_set_create_suspended(attr);
}

// There is one scheduling policy: accepted without looking, and without the
// initial-thread check, which nothing here needs.
extern "C" int tarnwell_pthread_attr_setschedpolicy(tw_pthread_attr_t*, int) { return 0; }
