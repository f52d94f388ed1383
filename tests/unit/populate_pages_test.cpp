// Which kind of pages fresh memory is taken in: huge ones until plain ones have proved
// cheaper on this machine, the other kind measured again now and then.
#include "lib/populate_pages.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

struct Costs {
  double plain;
  double huge;
  int huge_choices_of_sixteen;
};

TEST(PopulatePagesTest, HugePagesAreChosenUntilPlainOnesProveCheaper) {
  using namespace populate_detail;
  const Costs cases[] = {
      {0, 0, 16},      // nothing known: huge pages, much the faster where faults are slow
      {0, 0.4, 0},     // huge pages measured: plain ones are measured next
      {2.0, 0.4, 15},  // huge pages cheaper: chosen, plain ones tried every sixteenth time
      {0.4, 2.0, 1},   // plain pages cheaper: chosen, huge ones tried every sixteenth time
  };
  for (const Costs& costs : cases) {
    fresh_cost[0] = costs.plain;
    fresh_cost[1] = costs.huge;
    choices = 0;
    int huge = 0;
    for (int i = 0; i < 16; ++i) huge += huge_pages_wanted() ? 1 : 0;
    EXPECT_EQ(huge, costs.huge_choices_of_sixteen) << costs.plain << " / " << costs.huge;
  }

  // Populating fresh memory records what its kind cost; populating it again records nothing.
  fresh_cost[0] = 0;
  fresh_cost[1] = 0;
  choices = 0;
  const std::size_t size = kMeasured * 2;
  void* fresh = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(fresh, MAP_FAILED);
  populate_pages(fresh, size);
  const double huge_cost = fresh_cost[1];
  EXPECT_GT(huge_cost, 0);
  EXPECT_EQ(fresh_cost[0], 0);
  populate_pages(fresh, size);  // plain pages chosen now, but none are fresh
  EXPECT_EQ(fresh_cost[0], 0);
  EXPECT_EQ(fresh_cost[1], huge_cost);
  munmap(fresh, size);
  fresh_cost[0] = 0;
  fresh_cost[1] = 0;
  choices = 0;
}

}  // namespace
}  // namespace pictavo
