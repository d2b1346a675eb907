// The record index alone, on this binary's own copy of it (compiled in
// from src/core): it holds exactly the addresses added, through every
// growth, and lookups beside the adder find every address added before
// they began.  No list is involved, so a wrong answer here is the index's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/record_index.h"

namespace {

// Stand-ins for records: 16-byte blocks side by side, as a heap hands them
// out, so that neighbours differ only in the bits a hash must spread.
struct alignas(16) fake_record {
  unsigned char bytes[16];
};

TEST(RecordIndex, HoldsWhatWasAddedAndNothingBesideIt) {
  constexpr std::size_t COUNT = 5000;  // several doublings
  static fake_record records[COUNT + 1];
  for (std::size_t i = 0; i < COUNT; i += 2) ASSERT_TRUE(tarnwell::record_index_add(&records[i]));
  for (std::size_t i = 0; i < COUNT; ++i) {
    const bool added = i % 2 == 0;
    EXPECT_EQ(tarnwell::record_index_holds(&records[i]), added) << i;
    EXPECT_FALSE(tarnwell::record_index_holds(&records[i].bytes[8])) << "inside " << i;
  }
  EXPECT_FALSE(tarnwell::record_index_holds(nullptr));
  // Adding twice keeps one entry and answers as the first time.
  EXPECT_TRUE(tarnwell::record_index_add(&records[0]));
  EXPECT_TRUE(tarnwell::record_index_holds(&records[0]));
}

TEST(RecordIndex, LookupsBesideTheAdderFindEveryAddressAddedBefore) {
  constexpr std::size_t COUNT = 40000;
  static fake_record records[COUNT];
  std::atomic<std::size_t> added{0};
  std::atomic<int> missed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      std::size_t probe = static_cast<std::size_t>(r);
      for (std::size_t seen; (seen = added.load()) < COUNT;) {
        if (seen == 0) continue;
        // Old and new ones alike: the oldest live in every table there was.
        probe = (probe * 7919 + 1) % seen;
        if (!tarnwell::record_index_holds(&records[probe])) ++missed;
        if (tarnwell::record_index_holds(&records[seen - 1].bytes[4])) ++missed;
      }
    });
  }
  for (std::size_t i = 0; i < COUNT; ++i) {
    ASSERT_TRUE(tarnwell::record_index_add(&records[i]));
    added.store(i + 1);
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(missed.load(), 0);
}

}  // namespace
