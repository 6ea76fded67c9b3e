// The choice of a metadata source among a torrent's connections: only
// logged-in connections that have metadata, untried ones first, every one
// again once all were tried, and the source marks a reset clears.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "torrent/metadata_source_marks.h"

namespace zuza {
namespace {

using Marks = MetadataSourceMarks;

std::vector<Marks*> SourceMarksPointers(std::vector<Marks>& marks) {
  std::vector<Marks*> pointers;
  for (Marks& m : marks) pointers.push_back(&m);
  return pointers;
}

TEST(MetadataSourceMarksTest, ChoosesAmongConnectionsThatCanServe) {
  const Marks ready{true, true, false, false};
  const Marks tried{true, true, false, true};
  const Marks source_tried{true, true, true, true};
  const Marks no_metadata{true, false, false, false};
  const Marks not_logged_in{false, true, true, true};
  const struct {
    const char* name;
    std::vector<Marks> marks;
    bool reset;
    std::vector<size_t> choosable;  // empty: none chosen
    // After the choice, for every connection but the chosen one.
    std::vector<Marks> others_after;
  } cases[] = {
      {"nobody can serve", {no_metadata, not_logged_in}, false, {}, {no_metadata, not_logged_in}},
      {"untried ones first", {tried, ready, no_metadata, ready}, false, {1, 3},
       {tried, ready, no_metadata, ready}},
      {"all tried: every one again", {tried, tried, not_logged_in}, false, {0, 1},
       {{true, true, false, false}, {true, true, false, false}, not_logged_in}},
      {"no reset: the old source keeps its mark", {source_tried, ready}, false, {1}, {source_tried}},
      {"reset: the old source loses its mark", {source_tried, ready, not_logged_in}, true, {1},
       {{true, true, false, true}, not_logged_in}},
      {"reset, all tried", {source_tried, tried}, true, {0, 1},
       {{true, true, false, false}, {true, true, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::vector<Marks> marks = c.marks;
      const std::vector<Marks*> pointers = SourceMarksPointers(marks);
      Marks* chosen = PickMetadataSource(pointers, c.reset);
      if (c.choosable.empty()) {
        EXPECT_EQ(chosen, nullptr);
        for (size_t i = 0; i < marks.size(); ++i) {
          EXPECT_EQ(marks[i].metadata_source, c.others_after[i].metadata_source) << i;
          EXPECT_EQ(marks[i].tried_as_metadata_source, c.others_after[i].tried_as_metadata_source) << i;
        }
        continue;
      }
      ASSERT_NE(chosen, nullptr);
      const size_t index = static_cast<size_t>(chosen - marks.data());
      EXPECT_NE(std::find(c.choosable.begin(), c.choosable.end(), index), c.choosable.end()) << index;
      EXPECT_TRUE(chosen->metadata_source);
      EXPECT_TRUE(chosen->tried_as_metadata_source);
      size_t other = 0;
      for (size_t i = 0; i < marks.size(); ++i) {
        if (i == index) continue;
        // Of the two ready ones, the one not chosen stays as it was.
        const Marks& expected = c.others_after.size() == marks.size() ? c.others_after[i] : c.others_after[other];
        EXPECT_EQ(marks[i].metadata_source, expected.metadata_source) << i;
        EXPECT_EQ(marks[i].tried_as_metadata_source, expected.tried_as_metadata_source) << i;
        EXPECT_EQ(marks[i].logged_in, c.marks[i].logged_in) << i;
        EXPECT_EQ(marks[i].has_metadata, c.marks[i].has_metadata) << i;
        ++other;
      }
    }
  }
}

}  // namespace
}  // namespace zuza
