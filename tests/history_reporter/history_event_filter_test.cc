// The console's filter of history events: the flag-word texts (merged, or
// refused whole), the per-error-code levels, and the match of events by
// threshold, category masks and type words.

#include "history_reporter/history_event_filter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "history_reporter/history_event.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

std::shared_ptr<const HistoryEvent> Event(int32_t type, int32_t level, int32_t code) {
  return std::make_shared<HistoryEvent>(type, 0, level, code, "text", "App", BencodedDict(), "");
}

BencodedList ErrorsList(const std::string& json) {
  const std::optional<BencEntity> parsed = ParseJsonValue(json, 8);
  const BencodedList* list = parsed ? parsed->AsList() : nullptr;
  EXPECT_NE(list, nullptr) << json;
  return list ? *list : BencodedList();
}

TEST(HistoryEventFilterTest, FilterTextsGiveTheMasksOrAreRefusedWhole) {
  struct Case {
    const char* base;
    const char* text;
    uint32_t level3, level4, level5;
    std::vector<uint32_t> types;
  };
  const Case cases[] = {
      {"", "", 0, 0, 0, {}},
      {"", ";", 0, 0, 0, {}},
      {"", "0,0,8;", 2, 0, 0, {}},
      {"", "0,0,0x20;", 4, 0, 0, {}},
      {"", ";2048", 0, 0, 0, {32}},
      {"", ";3072", 0, 0, 0, {32}},
      {"", ";0,0,2", 0, 0, 0, {0, 0, 1}},
      {"0,0,8;", "0,0,4;", 0, 0, 0, {}},
      {"0,0,2,2,2;", "0,0,1;", 0, 1, 1, {}},
      // Empty items are 0; 0x3FFFFFFF sets all fifteen flags.
      {"", "1,,2;", 1, 0, 0, {}},
      {"", "0,0,0x3FFFFFFF;", 0x7FFF, 0, 0, {}},
      {"", "0,0,010;", 2, 0, 0, {}},
  };
  for (const Case& c : cases) {
    HistoryEventFilter filter;
    filter.LoadMasks(c.base, c.text);
    EXPECT_EQ(filter.level3Mask, c.level3) << c.base << " / " << c.text;
    EXPECT_EQ(filter.level4Mask, c.level4) << c.base << " / " << c.text;
    EXPECT_EQ(filter.level5Mask, c.level5) << c.base << " / " << c.text;
    EXPECT_EQ(filter.typeMasks, c.types) << c.base << " / " << c.text;
  }

  // A refused text changes nothing of what an earlier load set.
  for (const char* refused : {"1,2", "1;2;3", "1,x;", "1073741824;", "-1;", " ;", ";0x40000000", "0,0,8 ;"}) {
    CaptureLog log;
    HistoryEventFilter filter;
    filter.LoadMasks("", "0,0,8;2048");
    filter.LoadMasks("", refused);
    EXPECT_EQ(filter.level3Mask, 2u) << refused;
    EXPECT_EQ(filter.typeMasks, std::vector<uint32_t>{32}) << refused;
    EXPECT_TRUE(log.Contains("assert failed")) << refused;
  }
  EXPECT_EQ(MergeFlagWords(0, 0), 0u);
  EXPECT_EQ(MergeFlagWords(0b1110, 0b0100), 0b01u) << "override 0 inherits, 1 clears";
}

TEST(HistoryEventFilterTest, ErrorLevelsTakeTheLastEntryAndTheTransfersOverTheDevices) {
  const BencodedList device = ErrorsList(
      R"([{"e":"SE_FS_NO_FOLDER","t":2},{"e":"SE_FS_NO_FOLDER","t":1},{"e":"SE_FS_NO_PERMISSIONS"},)"
      R"({"e":"SE_NO_ERROR","t":1},{"e":"NOT_A_CODE","t":1},{"e":"SE_FS_RESTRICTED_AREA","t":3},)"
      R"({"e":"SE_FS_FOLDER_NOT_EMPTY","t":-1},7,{"e":5,"t":1}])");
  const BencodedList transfer = ErrorsList(R"([{"e":"SE_FS_NO_PERMISSIONS","t":2}])");
  HistoryEventFilter filter;
  filter.LoadErrorLevels(&device, nullptr);
  EXPECT_EQ(filter.errorLevels, (std::map<int32_t, int32_t>{{static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER), 1},
                                                           {static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_PERMISSIONS), 0}}));
  filter.LoadErrorLevels(&device, &transfer);
  EXPECT_EQ(filter.errorLevels.at(static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_PERMISSIONS)), 2);
  filter.LoadErrorLevels(nullptr, nullptr);
  EXPECT_TRUE(filter.errorLevels.empty());
}

TEST(HistoryEventFilterTest, AnEventIsDroppedByThresholdMaskOrTypeAndAnErrorMayBeRemapped) {
  HistoryEventFilter filter;
  filter.SetLevel(3);
  const BencodedList errors = ErrorsList(R"([{"e":"SE_FS_NO_FOLDER","t":0},{"e":"SE_FS_NO_PERMISSIONS","t":2}])");
  filter.LoadErrorLevels(nullptr, &errors);
  filter.LoadMasks("", "0,0,8,0,0x2;8");
  const auto no_folder = static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER);
  const auto no_permissions = static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  struct Case {
    int32_t type, level, code;
    int32_t expected;
  };
  const Case cases[] = {
      {2, HistoryEvent::kError, no_folder, 0},       // mapped to 0
      {2, HistoryEvent::kError, no_permissions, 2},  // mapped to 2, within the threshold
      {2, HistoryEvent::kError, 0, 1},               // code 0 is never mapped
      {2, HistoryEvent::kWarning, 6, 2},             // level 2 is never masked
      {2, HistoryEvent::kInformation, 6, 0},         // code shares bit 1 with level3Mask 2
      {2, HistoryEvent::kInformation, 4, 3},
      {2, HistoryEvent::kTrace, 6, 0},               // above the threshold
      {15, HistoryEvent::kInformation, 4, 3},        // one type word: type 15 is not in it
      {1, HistoryEvent::kInformation, 0, 0},         // type 1 is flag 1 of word 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(filter.Match(Event(c.type, c.level, c.code)), c.expected) << c.type << " " << c.level << " " << c.code;

  HistoryEventFilter wide;
  wide.LoadMasks("", ";0,2");
  EXPECT_EQ(wide.Match(Event(15, HistoryEvent::kInformation, 0)), 0) << "type 15 is flag 0 of word 1";
  EXPECT_EQ(wide.Match(Event(16, HistoryEvent::kInformation, 0)), 3);
  EXPECT_EQ(wide.Match(Event(5, HistoryEvent::kTrace, 6)), 4) << "the default threshold is 7";
  wide.SetLevel(0);
  EXPECT_EQ(wide.Match(Event(16, HistoryEvent::kError, 0)), 0);
}

}  // namespace
}  // namespace zuza
