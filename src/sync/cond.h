// The internal condition calls and their result helpers.
#pragma once

#include <cstdint>

#include <platform/crt.h>

#include "core/errno_result.h"
#include "sync/cond_record.h"

namespace tarnwell {

constexpr std::uint32_t COND_TYPE_DEFAULT = 0;  // the only type there is

extern const condattr_record default_cond_attr;

// The record behind a usable handle: null for a null address, a null
// handle or a record of a type other than 0.
inline cond_record* usable_cond(const tw_pthread_cond_t* c) {
  cond_record* record = c != nullptr ? *c : nullptr;
  if (record == nullptr || record->type != COND_TYPE_DEFAULT) return nullptr;
  return record;
}

int cond_init(tw_pthread_cond_t* c, const tw_pthread_condattr_t* a);
int cond_destroy(tw_pthread_cond_t* c);
int cond_signal(tw_pthread_cond_t* c);
int cond_broadcast(tw_pthread_cond_t* c);
int cond_wait(tw_pthread_cond_t* c, tw_pthread_mutex_t* m);
int cond_timedwait(tw_pthread_cond_t* c, tw_pthread_mutex_t* m, const struct timespec* deadline);

}  // namespace tarnwell
