/*
 * Pins random() to exact values for fixed seeds, and checks that reseeding repeats a sequence
 * within 0 to 2147483647.
 */
#include <gtest/gtest.h>

#include <tarnwell.h>

#include <vector>

namespace {

std::vector<long> draw(int count) {
  std::vector<long> values;
  for (int i = 0; i < count; ++i) values.push_back(random());
  return values;
}

TEST(Random, UnseededGeneratorFollowsSeedOne) {
  // The first draw needs a process in which nothing has called random or srandom yet; an earlier
  // call would shift the sequence.
  EXPECT_EQ(draw(5), (std::vector<long>{2078917053, 143302914, 1027100827, 1953210302, 755253631}));
  srandom(1);
  EXPECT_EQ(draw(5), (std::vector<long>{2078917053, 143302914, 1027100827, 1953210302, 755253631}));
}

TEST(Random, SeedZeroGivesItsOwnSequence) {
  srandom(0);
  EXPECT_EQ(draw(3), (std::vector<long>{1990395451, 1950343301, 404384196}));
}

TEST(Random, ReseedingRepeatsTheSequenceAndResultsStayInRange) {
  srandom(987654321u);
  std::vector<long> first = draw(2000);
  srandom(987654321u);
  EXPECT_EQ(draw(2000), first);
  for (long v : first) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 2147483647L);
  }
}

}  // namespace
