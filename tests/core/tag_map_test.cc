// Agent tag maps: reading the list form, the update rules and the two
// written forms.

#include "core/tag_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

struct Element {
  const char* name;   // null: no "name"
  const char* value;  // null: no "value"
  std::optional<int64_t> modified;
};

BencodedList ListOf(const std::vector<Element>& elements) {
  BencodedList list;
  for (const Element& element : elements) {
    BencodedDict* dict = list.AddDict();
    if (element.name) dict->SetTextCStr("name", element.name);
    if (element.value) dict->SetTextCStr("value", element.value);
    if (element.modified) dict->SetInt64("modified", *element.modified);
  }
  return list;
}

TagMap MapOf(const std::vector<Tag>& tags) {
  TagMap map;
  for (const Tag& tag : tags) map.Set(tag);
  return map;
}

std::vector<std::string> Describe(const TagMap& map) {
  std::vector<std::string> out;
  for (const auto& [name, tag] : map) out.push_back(name + "=" + tag.value + "@" + std::to_string(tag.modified));
  return out;
}

TEST(TagMapTest, ReadingTheListFormIsAllOrNothing) {
  struct Case {
    const char* what;
    std::vector<Element> elements;
    std::optional<std::vector<std::string>> expected;  // none: invalid
  };
  const Case cases[] = {
      {"empty list", {}, std::vector<std::string>{}},
      {"in name order, modified 0 when absent",
       {{"ZONE", "b", 7}, {"LOCATION", "office", std::nullopt}},
       std::vector<std::string>{"LOCATION=office@0", "ZONE=b@7"}},
      {"a later element with another value replaces",
       {{"MODE", "a", 1}, {"MODE", "b", 2}},
       std::vector<std::string>{"MODE=b@2"}},
      {"a later element with the same value keeps the first time",
       {{"MODE", "a", 1}, {"MODE", "a", 2}},
       std::vector<std::string>{"MODE=a@1"}},
      {"one element without value", {{"A", "1", 1}, {"B", nullptr, 1}, {"C", "3", 1}}, std::nullopt},
      {"one element with an empty value", {{"A", "1", 1}, {"B", "", 1}}, std::nullopt},
      {"one element without name", {{nullptr, "1", 1}, {"A", "1", 1}}, std::nullopt},
      {"one element with an empty name", {{"", "1", 1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<TagMap> read = TagsFromBencodedList(ListOf(c.elements));
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(Describe(*read), *c.expected);
    }
  }
}

TEST(TagMapTest, ElementsThatAreNoDictionaryOrHoldNoTextAreInvalid) {
  BencodedList not_a_dict = ListOf({{"A", "1", 1}});
  not_a_dict.AppendText("B");
  EXPECT_FALSE(TagsFromBencodedList(not_a_dict).has_value());

  BencodedList number_value;
  BencodedDict* dict = number_value.AddDict();
  dict->SetTextCStr("name", "A");
  dict->SetInt("value", 5);
  EXPECT_FALSE(TagsFromBencodedList(number_value).has_value());
}

TEST(TagMapTest, SetKeepsTheTimeOfAnUnchangedValue) {
  TagMap map = MapOf({{"A", "1", 10}});
  map.Set({"A", "1", 20});
  map.Set({"B", "2", 30});
  EXPECT_EQ(Describe(map), (std::vector<std::string>{"A=1@10", "B=2@30"}));
  map.Set({"A", "one", 40});
  EXPECT_EQ(Describe(map), (std::vector<std::string>{"A=one@40", "B=2@30"}));
}

TEST(TagMapTest, MergeStampsNewValuesWithoutTimeAndKeepsTheRest) {
  FakeClock clock;
  CachedWallClockSeconds.store(5000);
  TagMap map = MapOf({{"KEEP", "k", 1}, {"SAME", "s", 2}, {"NEW", "old", 3}});
  map.MergeNewValues(MapOf({{"SAME", "s", 0}, {"NEW", "fresh", 0}, {"ADDED", "a", -4}, {"TIMED", "t", 99}}));
  EXPECT_EQ(Describe(map), (std::vector<std::string>{"ADDED=a@5000", "KEEP=k@1", "NEW=fresh@5000", "SAME=s@2",
                                                     "TIMED=t@99"}));
}

TEST(TagMapTest, EqualityComparesNamesAndValuesOnly) {
  const TagMap base = MapOf({{"A", "1", 1}, {"B", "2", 2}});
  EXPECT_TRUE(base.Equals(MapOf({{"A", "1", 100}, {"B", "2", 200}})));
  EXPECT_FALSE(base.Equals(MapOf({{"A", "1", 1}, {"B", "3", 2}})));
  EXPECT_FALSE(base.Equals(MapOf({{"A", "1", 1}, {"C", "2", 2}})));
  EXPECT_FALSE(base.Equals(MapOf({{"A", "1", 1}})));
  EXPECT_FALSE(base.Equals(MapOf({{"A", "1", 1}, {"B", "2", 2}, {"C", "3", 3}})));
}

TEST(TagMapTest, FindAnswersTheRecordOrALoggedEmptyOne) {
  CaptureLog log;
  const TagMap map = MapOf({{"A", "1", 7}});
  EXPECT_EQ(map.Find("A").value, "1");
  EXPECT_EQ(map.Find("A").modified, 7);
  EXPECT_FALSE(log.Contains("Not found tag"));
  const Tag& missing = map.Find("B");
  EXPECT_TRUE(missing.name.empty());
  EXPECT_TRUE(missing.value.empty());
  EXPECT_EQ(missing.modified, 0);
  EXPECT_TRUE(log.Contains("Not found tag B"));
}

TEST(TagMapTest, ListFormRoundTripsWithTimes) {
  const TagMap map = MapOf({{"B", "two", 2}, {"A", "one", 1700000000}});
  const BencodedList list = TagsToBencodedList(map);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.GetDictConst(0)->GetString("name"), "A");
  const std::optional<TagMap> back = TagsFromBencodedList(list);
  ASSERT_TRUE(back);
  EXPECT_EQ(Describe(*back), Describe(map));
  EXPECT_EQ(TagsToText(map), "ld8:modifiedi1700000000e4:name1:A5:value3:oneed8:modifiedi2e4:name1:B5:value3:twoee");
}

TEST(TagMapTest, DirectFormWritesKeysInItsOwnOrder) {
  struct Case {
    const char* what;
    TagMap tags;
    const char* expected;
  };
  const Case cases[] = {
      {"none", TagMap(), "4:tagsle"},
      {"two", MapOf({{"Z", "z", 2}, {"LOC", "office", 1700000000}}),
       "4:tagsld4:name3:LOC5:value6:office8:modifiedi1700000000eed4:name1:Z5:value1:z8:modifiedi2eee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoSerializer out;
    SerializeTags(&out, c.tags);
    ByteVector bytes;
    ASSERT_EQ(out.CopyTo(&bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);
  }
}

}  // namespace

}  // namespace zuza
