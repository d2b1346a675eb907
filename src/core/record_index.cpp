// An open-addressing hash set of record addresses.  Addresses are only ever
// added, never removed, because records are never freed: a probe that
// meets an empty slot has seen every slot its address could be in, so a
// lookup needs no lock and no retry.
//
// The table doubles when it is half full.  The writer fills the larger
// table and then publishes it; the smaller one is kept, never freed, since
// a lookup may still be probing it.  A lookup that still reads the smaller
// table began before the switch, and so before every address added after
// it: missing those is the answer a lookup made a moment earlier gives.
// What is kept adds up to less than the current table.
#include "core/record_index.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include <platform/crt.h>

namespace tarnwell {
namespace {

struct index_table {
  std::uint32_t mask;   // capacity - 1, the capacity a power of two
  std::uint32_t shift;  // 64 - log2(capacity): the hash's top bits pick the home slot
  std::atomic<const void*>* slots;
};

// Enough for the threads most programs have, without an allocation: the
// first threads of a process never meet an allocation failure here.
constexpr std::uint32_t FIRST_CAPACITY = 512;
constexpr std::uint32_t FIRST_SHIFT = 64 - 9;
// Fibonacci hashing: spreads the low-entropy addresses malloc hands out.
constexpr std::uint64_t HASH_FACTOR = 0x9E3779B97F4A7C15ULL;
// Heap blocks are 16-byte aligned: the low bits tell nothing apart.
constexpr unsigned ALIGNMENT_BITS = 4;

constinit std::atomic<const void*> first_slots[FIRST_CAPACITY]{};
constinit index_table first_table{FIRST_CAPACITY - 1, FIRST_SHIFT, first_slots};
constinit std::atomic<index_table*> current_table{&first_table};
// Written by the one adder only.
constinit std::uint32_t entries = 0;

std::uint32_t home_slot(const index_table& table, const void* address) {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  return static_cast<std::uint32_t>(((bits >> ALIGNMENT_BITS) * HASH_FACTOR) >> table.shift);
}

bool holds_in(const index_table& table, const void* address) {
  for (std::uint32_t i = home_slot(table, address);; i = (i + 1) & table.mask) {
    const void* const at = table.slots[i].load(std::memory_order_acquire);
    if (at == address) return true;
    if (at == nullptr) return false;
  }
}

// Release: a lookup that finds the address also sees what the adder wrote
// into the record before.
void put_in(index_table& table, const void* address, std::memory_order order) {
  std::uint32_t i = home_slot(table, address);
  while (table.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & table.mask;
  table.slots[i].store(address, order);
}

// The table twice the size with every address in it, or null when out of
// memory.
index_table* doubled(const index_table& table) {
  const std::uint64_t capacity = (std::uint64_t{table.mask} + 1) * 2;
  const std::uint64_t bytes = sizeof(index_table) + capacity * sizeof(std::atomic<const void*>);
  // A table too large to address is a table that cannot grow.
  if (bytes > SIZE_MAX) return nullptr;
  void* const block = crt::malloc(static_cast<std::size_t>(bytes));
  if (block == nullptr) return nullptr;
  auto* const slots =
      reinterpret_cast<std::atomic<const void*>*>(static_cast<char*>(block) + sizeof(index_table));
  for (std::uint64_t i = 0; i < capacity; ++i) new (&slots[i]) std::atomic<const void*>(nullptr);
  auto* const bigger =
      new (block) index_table{static_cast<std::uint32_t>(capacity - 1), table.shift - 1, slots};
  for (std::uint32_t i = 0; i <= table.mask; ++i) {
    const void* const at = table.slots[i].load(std::memory_order_relaxed);
    if (at != nullptr) put_in(*bigger, at, std::memory_order_relaxed);
  }
  return bigger;
}

}  // namespace

bool record_index_add(const void* address) {
  index_table* table = current_table.load(std::memory_order_relaxed);
  if (holds_in(*table, address)) return true;
  const std::uint32_t capacity = table->mask + 1;
  if ((entries + 1) * 2 > capacity) {
    index_table* const bigger = doubled(*table);
    if (bigger != nullptr) {
      current_table.store(bigger, std::memory_order_release);
      table = bigger;
    } else if (entries + 1 >= capacity) {
      // A full table would leave a probe for an absent address no empty
      // slot to stop at.  Short of that, a fuller table is only slower.
      return false;
    }
  }
  put_in(*table, address, std::memory_order_release);
  ++entries;
  return true;
}

bool record_index_holds(const void* address) {
  if (address == nullptr) return false;
  return holds_in(*current_table.load(std::memory_order_acquire), address);
}

}  // namespace tarnwell
