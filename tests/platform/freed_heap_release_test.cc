// The release comes once a burst has been noted, and counting starts afresh
// after it, so a steady trickle of frees never walks the arenas per object.

#include "platform/freed_heap_release.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zuza {
namespace {

TEST(FreedHeapReleaseTest, ReleasesOnceABurstIsNotedAndCountsAfreshAfterwards) {
  struct Case {
    const char* name;
    uint64_t burst;
    std::vector<uint64_t> notes;  // noted before each ask, in order
    std::vector<bool> released;   // what each ask answers
  };
  const Case cases[] = {
      {"below the burst", 100, {99}, {false}},
      {"exactly the burst", 100, {100}, {true}},
      {"a burst made of several notes", 100, {40, 30, 30}, {false, false, true}},
      {"the count starts afresh after a release", 100, {150, 60, 40}, {true, false, true}},
      {"no notes ask for nothing", 100, {0, 0}, {false, false}},
  };
  for (const Case& c : cases) {
    FreedHeapRelease release(c.burst);
    for (size_t i = 0; i < c.notes.size(); ++i) {
      release.Note(c.notes[i]);
      EXPECT_EQ(release.ReleaseIfBurst(), c.released[i]) << c.name << ", ask " << i;
    }
  }
}

}  // namespace
}  // namespace zuza
