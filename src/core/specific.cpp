// Thread-specific data: process-wide keys, per-thread value arrays, and the
// destructor passes of an ending thread.
#include <platform/crt.h>

#include "core/guards.h"
#include "core/quiet_allocation.h"
#include "core/specific.h"
#include "core/thread_calls.h"
#include "core/thread_record.h"

namespace tarnwell {

// All zero at load time: every key free.
key_slot key_table[KEY_COUNT];

namespace {

constexpr std::int32_t KEY_CLAIMED = 1;
// A slot being deleted: neither free (no creator claims it) nor in use (no
// setter raises it), until the destructor word is cleared.
constexpr std::int32_t KEY_DELETING = -1;
constexpr std::size_t VALUE_ARRAY_BYTES = sizeof(void*) * KEY_COUNT;

inline bool key_in_range(tw_pthread_key_t key) {
  return static_cast<std::uint32_t>(key) < static_cast<std::uint32_t>(KEY_COUNT);
}

inline bool key_in_use(tw_pthread_key_t key) {
  return key_table[key].use_count.load(std::memory_order_acquire) > 0;
}

int key_create(tw_pthread_key_t* key, key_destructor destructor) {
  if (key == nullptr) {
    return crt::err::inval;
  }
  // Lowest free index first; the claim is one compare-and-swap, so two
  // creators never get the same slot.
  for (tw_pthread_key_t index = 0; index < KEY_COUNT; ++index) {
    std::int32_t expected = 0;
    if (key_table[index].use_count.compare_exchange_strong(expected, KEY_CLAIMED,
                                                           std::memory_order_acq_rel)) {
      key_table[index].destructor.store(destructor, std::memory_order_release);
      *key = index;
      return 0;
    }
  }
  *key = KEY_COUNT;
  return crt::err::again;
}

int key_delete(tw_pthread_key_t key) {
  if (!key_in_range(key)) {
    return crt::err::inval;
  }
  key_slot& slot = key_table[key];
  std::int32_t expected = KEY_CLAIMED;
  // Only a key that nobody holds a value for can go, and the test and the
  // clear are one step: a setter raising the count makes the swap fail.
  if (slot.use_count.compare_exchange_strong(expected, KEY_DELETING, std::memory_order_acq_rel)) {
    slot.destructor.store(nullptr, std::memory_order_relaxed);
    slot.use_count.store(0, std::memory_order_release);
    return 0;
  }
  // Free already (or being deleted by another thread): nothing to do.
  return expected > KEY_CLAIMED ? crt::err::busy : 0;
}

// Every non-null entry is counted in its key's use_count (raised before the
// entry is stored, lowered only once it is cleared), so a key for which the
// thread holds a value cannot be deleted: it is in use.  A key not in use
// therefore has a null entry in every thread, and the entry alone is the
// answer for any key in range; the key table is not read.
//
// No must-complete guard either: a get only reads, each read one load of a
// word that is whole at every instruction (the array pointer, the entry).
// A signal handler that runs in between, even one that sets values or
// makes the array, leaves nothing half done for the get to see: it answers
// the entry as it was before the handler or after it.  The array is freed
// only by the thread's own exit, from which a handler never comes back;
// and a kill or a suspension in the middle has nothing to undo.
inline void* read_value(const thread_record* caller, tw_pthread_key_t key) {
  void* const* const values = caller->specific_values;
  if (values != nullptr && key_in_range(key)) {
    return values[key];
  }
  return nullptr;
}

// Every get the fast path below does not answer: from the preamble on.
[[gnu::noinline]] void* get_from_start(tw_pthread_key_t key) {
  initial_thread_check();
  const thread_record* const caller = current_record();
  // A thread without a record never set a value.
  if (caller == nullptr) {
    crt::set_errno(crt::err::inval);
    return nullptr;
  }
  return read_value(caller, key);
}

// A known thread: no call, so no stack frame.
void* get_specific(tw_pthread_key_t key) {
  const thread_record* const caller = current_record();
  if (caller == nullptr || !initial_thread_adopted()) [[unlikely]] {
    return get_from_start(key);
  }
  return read_value(caller, key);
}

// Raises a key's count for a new non-null value, unless the key is not in
// use (or is being deleted) by the time the raise would land.
bool raise_use_count(key_slot& slot) {
  std::int32_t count = slot.use_count.load(std::memory_order_relaxed);
  while (count > 0) {
    if (slot.use_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

// A thread's first value: out of line, so that the set of a thread that
// has its array needs no stack frame.  None of the key calls sets errno,
// not even when memory runs out.
[[gnu::noinline]] bool make_value_array(thread_record* caller) {
  void** values = static_cast<void**>(allocate_keeping_errno(VALUE_ARRAY_BYTES));
  if (values == nullptr) {
    return false;
  }
  crt::memset(values, 0, VALUE_ARRAY_BYTES);
  caller->specific_values = values;
  return true;
}

// A value that turns a key's slot from null to non-null or back moves the
// key's count: out of line, since a set that replaces one value by another
// leaves it.  The count is raised before a non-null value is stored and
// lowered only after it is cleared, so that every non-null entry is
// counted at every instruction (read_value relies on it).
[[gnu::noinline]] int count_value_change(thread_record* caller, tw_pthread_key_t key, void* old,
                                         void* value) {
  void*& entry = caller->specific_values[key];
  if (old == nullptr) {
    if (!raise_use_count(key_table[key])) {
      return crt::err::inval;
    }
    ++caller->specific_count;
    entry = value;
  } else {
    entry = nullptr;
    --caller->specific_count;
    key_table[key].use_count.fetch_sub(1, std::memory_order_acq_rel);
  }
  return 0;
}

// The array is made before the key is examined: a first call with a bad key
// still leaves the thread with its array.
int set_specific_guarded(thread_record* caller, tw_pthread_key_t key, void* value) {
  if (caller->specific_values == nullptr && !make_value_array(caller)) [[unlikely]] {
    return crt::err::nomem;
  }
  if (!key_in_range(key) || !key_in_use(key)) {
    return crt::err::inval;
  }
  void* const old = caller->specific_values[key];
  if ((old == nullptr) != (value == nullptr)) {
    return count_value_change(caller, key, old, value);
  }
  caller->specific_values[key] = value;
  return 0;
}

// Every set the fast path below does not finish: from the preamble on.
[[gnu::noinline]] int set_from_start(tw_pthread_key_t key, void* value) {
  thread_record* const caller = self();
  must_complete_guard guard(caller);
  return set_specific_guarded(caller, key, value);
}

// The common set: a known thread that has its array replaces a non-null
// value by another.  Both counts stay, and the key needs no look in the
// table: the old value keeps it in use (see read_value).  Inside the
// section, since a handler that ran between the read of the old value and
// the store could clear it and lower the counts for a value about to be
// overwritten.  False, with nothing changed, for every other set.
inline bool replace_value(thread_record* caller, tw_pthread_key_t key, void* value) {
  must_complete_stretch section(caller);
  void** const values = caller->specific_values;
  if (values == nullptr || !key_in_range(key)) {
    return false;
  }
  void*& entry = values[key];
  if (entry == nullptr) {
    return false;
  }
  entry = value;
  return true;
}

int set_specific(tw_pthread_key_t key, const void* value) {
  thread_record* const caller = current_record();
  void* const stored = const_cast<void*>(value);
  if (caller != nullptr && initial_thread_adopted() && stored != nullptr &&
      replace_value(caller, key, stored)) [[likely]] {
    return 0;
  }
  return set_from_start(key, stored);
}

// One visit of every key in increasing order; false once no value is left.
bool destructor_pass(thread_record* caller) {
  for (tw_pthread_key_t key = 0; key < KEY_COUNT; ++key) {
    if (caller->specific_count == 0) {
      return false;
    }
    void* const value = caller->specific_values[key];
    if (value == nullptr) {
      continue;
    }
    // Cleared first, so the destructor already reads null for its own key.
    caller->specific_values[key] = nullptr;
    --caller->specific_count;
    const key_destructor destructor = key_table[key].destructor.load(std::memory_order_acquire);
    if (destructor != nullptr) {
      destructor(value);
    }
    key_table[key].use_count.fetch_sub(1, std::memory_order_acq_rel);
  }
  return true;
}

}  // namespace

void run_key_destructors() {
  thread_record* const caller = current_record();
  if (caller == nullptr || caller->specific_values == nullptr) {
    return;
  }
  must_complete_guard guard(caller);
  for (int pass = 0; pass < DESTRUCTOR_PASSES && destructor_pass(caller); ++pass) {
  }
  // Values a destructor set in the last pass go with the array, undestroyed;
  // their keys keep the raised count.
  crt::free(caller->specific_values);
  caller->specific_values = nullptr;
  caller->specific_count = 0;
}

}  // namespace tarnwell

// pthread_key_create takes no guard: its one shared change is the claim.
extern "C" int tarnwell_pthread_key_create(tw_pthread_key_t* key, void (*destructor)(void*)) {
  tarnwell::initial_thread_check();
  return tarnwell::key_create(key, destructor);
}

extern "C" int tarnwell_pthread_key_delete(tw_pthread_key_t key) {
  // self() also adopts a caller without a record, which the guard needs.
  tarnwell::must_complete_guard guard(tarnwell::self());
  return tarnwell::key_delete(key);
}

// The initial-thread check runs on the way to the slow paths; the fast
// paths run only once thread 1 is adopted, when it has nothing to do.
extern "C" void* tarnwell_pthread_getspecific(tw_pthread_key_t key) {
  return tarnwell::get_specific(key);
}

extern "C" int tarnwell_pthread_setspecific(tw_pthread_key_t key, const void* value) {
  return tarnwell::set_specific(key, value);
}
