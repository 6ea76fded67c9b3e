// A folder's tag conditions: registration, removal, evaluation of whole
// values, absent tags and conditions that do not compile.

#include "core/tag_callback_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/tag_map.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class TagCallbackRegistryTest : public ::testing::Test {
 protected:
  // A callback that records what it hears under the name.
  TagCallbackRegistry::Callback Recorder(const std::string& who) {
    return [this, who](bool matched) { heard_.push_back(who + (matched ? ":1" : ":0")); };
  }

  TagCallbackRegistry registry_;
  std::vector<std::string> heard_;
  CaptureLog log_;
};

TEST_F(TagCallbackRegistryTest, ConditionMustMatchTheWholeValue) {
  struct Case {
    const char* condition;
    const char* value;
    bool matched;
  };
  const Case cases[] = {
      {"office", "office", true},   {"office", "office-2", false}, {"office", "my office", false},
      {"office.*", "office", true}, {"office.*", "office-2", true}, {"a=b", "a=b", true},
      {".*", "", true},             {"office", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " on '" + c.value + "'");
    TagCallbackRegistry registry;
    bool heard = !c.matched;
    int calls = 0;
    ASSERT_TRUE(registry.AddTagCallback("pause_if", "LOCATION", c.condition, [&](bool matched) {
      heard = matched;
      ++calls;
    }));
    EXPECT_EQ(calls, 0);
    registry.CheckTag({"LOCATION", c.value, 0});
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heard, c.matched);
  }
  EXPECT_TRUE(log_.Contains("check tag LOCATION->office-2, key: pause_if, condition: office, matched: 0"));
}

TEST_F(TagCallbackRegistryTest, AddingAnswersWhetherSomethingChanged) {
  EXPECT_FALSE(registry_.AddTagCallback("pause_if", "", "x", Recorder("empty-tag")));
  EXPECT_FALSE(registry_.AddTagCallback("pause_if", "MODE", "", Recorder("empty-condition")));
  EXPECT_TRUE(registry_.GetRegisteredTagNames().empty());

  EXPECT_TRUE(registry_.AddTagCallback("pause_if", "MODE", "a", Recorder("first")));
  EXPECT_TRUE(log_.Contains("Tag callback added. Key: pause_if, tag: MODE, condition: a"));
  // The same tag and condition again keeps the registered callback.
  EXPECT_FALSE(registry_.AddTagCallback("pause_if", "MODE", "a", Recorder("again")));
  registry_.CheckTag({"MODE", "a", 0});
  EXPECT_EQ(heard_, (std::vector<std::string>{"first:1"}));

  heard_.clear();
  EXPECT_TRUE(registry_.AddTagCallback("pause_if", "ZONE", "b", Recorder("second")));
  EXPECT_TRUE(log_.Contains("Tag callback updated. Key: pause_if, tag: MODE -> ZONE, condition: a -> b"));
  registry_.CheckTag({"MODE", "a", 0});
  registry_.CheckTag({"ZONE", "b", 0});
  EXPECT_EQ(heard_, (std::vector<std::string>{"second:1"}));
  EXPECT_EQ(registry_.GetRegisteredTagNames(), (std::set<std::string>{"ZONE"}));
}

TEST_F(TagCallbackRegistryTest, RemovalTellsTheRegistrantNotMatched) {
  registry_.AddTagCallback("pause_if", "MODE", "a", Recorder("folder"));
  registry_.RemoveTagCallback("other");
  EXPECT_TRUE(heard_.empty());
  registry_.RemoveTagCallback("pause_if");
  EXPECT_EQ(heard_, (std::vector<std::string>{"folder:0"}));
  EXPECT_TRUE(log_.Contains("Tag callback for pause_if removed"));
  registry_.CheckTag({"MODE", "a", 0});
  EXPECT_EQ(heard_.size(), 1u);
}

TEST_F(TagCallbackRegistryTest, ChangedTagsCheckAWatchedTagTheyLackAsEmpty) {
  registry_.AddTagCallback("any", "LOCATION", ".*", Recorder("any"));
  registry_.AddTagCallback("pause_if", "LOCATION", "office", Recorder("office"));
  registry_.AddTagCallback("zone", "ZONE", "b", Recorder("zone"));

  TagMap tags;
  tags.Set({"ZONE", "b", 1});
  tags.Set({"OTHER", "x", 1});
  registry_.CheckTags(tags);
  EXPECT_EQ(heard_, (std::vector<std::string>{"zone:1", "any:1", "office:0"}));
  EXPECT_TRUE(log_.Contains("check tag LOCATION->, key: pause_if, condition: office, matched: 0"));
}

TEST_F(TagCallbackRegistryTest, AConditionThatDoesNotCompileCountsAsNotMatched) {
  registry_.AddTagCallback("pause_if", "MODE", "(unclosed", Recorder("bad"));
  registry_.AddTagCallback("second", "MODE", "x", Recorder("good"));
  EXPECT_NO_THROW(registry_.CheckTag({"MODE", "(unclosed", 0}));
  EXPECT_EQ(heard_, (std::vector<std::string>{"bad:0", "good:0"}));
  EXPECT_TRUE(log_.Contains("check tag MODE->(unclosed, key: pause_if, invalid condition: (unclosed"));
}

TEST_F(TagCallbackRegistryTest, ACallbackMayChangeTheRegistryWhileItIsChecked) {
  registry_.AddTagCallback("a", "MODE", "x", [this](bool) {
    registry_.RemoveTagCallback("a");
    registry_.RemoveTagCallback("b");
  });
  registry_.AddTagCallback("b", "MODE", "x", Recorder("b"));
  registry_.CheckTag({"MODE", "x", 0});
  // b, removed by a's callback, hears of its removal and nothing after.
  EXPECT_EQ(heard_, (std::vector<std::string>{"b:0"}));
  EXPECT_TRUE(registry_.GetRegisteredTagNames().empty());
}

TEST_F(TagCallbackRegistryTest, ARecordWithoutNameChecksNothing) {
  registry_.AddTagCallback("pause_if", "MODE", ".*", Recorder("folder"));
  registry_.CheckTag({"", "x", 0});
  EXPECT_TRUE(heard_.empty());
}

}  // namespace

}  // namespace zuza
