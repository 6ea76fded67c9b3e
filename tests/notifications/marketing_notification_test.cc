// Marketing messages as notifications: which server messages become which
// kind, the window and the ttl, the texts shown by interface language and
// kind, the record another device reads back.

#include "notifications/marketing_notification.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "codec/json_reader.h"
#include "lang/localization.h"
#include "notifications/event_notification.h"
#include "notification_test_support.h"

namespace zuza {
namespace {

constexpr int64_t kStart = kNotificationTestNow - 100;

BencodedDict Json(const std::string& text) {
  const std::unique_ptr<BencJson> json = BencJson::FromText(text.c_str(), static_cast<ptrdiff_t>(text.size()));
  const BencEntity* root = json->Root().At(0);
  EXPECT_TRUE(root && root->AsDict()) << text;
  return root && root->AsDict() ? *root->AsDict() : BencodedDict();
}

constexpr char kWindow[] = R"("start":1799999900,"exp":1800000900)";

// A message of the kind with the texts given as JSON list elements.
std::string Message(int64_t type, const std::string& texts, const std::string& window = kWindow, int64_t id = 31) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":)" + std::to_string(type) + "," + window +
         R"(,"action":"open","theme":"dark","notification":[)" + texts + "]}";
}

const char kEnglish[] =
    R"({"language":"en","text":"Hello","benchid":"b-en","windowTitle":"W","title":"T","subtitle":"S",)"
    R"("button":"B","image":"I"})";
const char kGerman[] = R"({"language":"de","text":"Hallo","benchid":"b-de","title":"Titel","button":"Knopf"})";

class MarketingNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    language_ = GetLanguageCode();
    LocalizedTextTable::Set(kLanguageCodeRow, "fr");
  }
  void TearDown() override { LocalizedTextTable::Set(kLanguageCodeRow, language_); }

  static std::string Shown(const EventNotification& notification) {
    BencodedDict out;
    EXPECT_EQ(notification.Serialize(out), 0);
    const BencodedDict* data = out.GetDictConst("data");
    return data ? data->ToJson() : std::string();
  }

  ScopedNotificationTime clock_{kNotificationTestNow};
  std::string language_;
};

TEST_F(MarketingNotificationTest, ServerMessagesBecomeTheirKindOrNothing) {
  struct Case {
    const char* name;
    std::string message;
    const char* type;  // null: no notification
    int64_t exp;
  };
  const std::string en = kEnglish;
  for (const Case& c : std::vector<Case>{
           {"kind 1", Message(1, en), "marketing", 1800000900},
           {"no type is kind 1", R"({"id":31,"start":1799999900,"exp":1800000900,"notification":[)" + en + "]}",
            "marketing", 1800000900},
           {"kind 4", Message(4, en), "marketing", 1800000900},
           {"kind 5 stays on this device", Message(5, en), "local_marketing", 1800000900},
           {"kind 0", Message(0, en), nullptr, 0},
           {"kind 6", Message(6, en), nullptr, 0},
           {"a kind beyond 32 bits", Message(4294967297, en), nullptr, 0},
           {"a ttl when exp is 0", Message(1, en, R"("start":1799999900,"exp":0,"ttl":3600)"), "marketing",
            1799999900 + 3600},
           {"exp wins over ttl", Message(1, en, R"("start":1799999900,"exp":1800000000,"ttl":3600)"), "marketing",
            1800000000},
           {"neither exp nor ttl", Message(1, en, R"("start":1799999900)"), nullptr, 0},
           {"a negative ttl", Message(1, en, R"("start":1799999900,"ttl":-5)"), nullptr, 0},
           {"no id", Message(1, en, kWindow, 0), nullptr, 0},
           {"no texts", Message(1, ""), nullptr, 0},
           {"an entry without a language", Message(1, en + R"(,{"text":"x"})"), nullptr, 0},
           {"an entry without a text", Message(1, en + R"(,{"language":"de"})"), nullptr, 0},
           {"an entry that is no object is passed over", Message(1, en + R"(,"x",7)"), "marketing", 1800000900},
       }) {
    const std::shared_ptr<EventNotification> made = CreateMarketingNotification(Json(c.message));
    ASSERT_EQ(made != nullptr, c.type != nullptr) << c.name;
    if (!made) continue;
    EXPECT_EQ(made->GetType(), c.type) << c.name;
    const auto* message = dynamic_cast<const BaseMarketingEventNotification*>(made.get());
    ASSERT_NE(message, nullptr) << c.name;
    EXPECT_EQ(message->GetExp(), c.exp) << c.name;
    EXPECT_EQ(message->GetMessageId(), 31) << c.name;
    EXPECT_EQ(made->GetTtl(), c.exp) << c.name << ": a message lives until its window closes";
    EXPECT_EQ(made->GetDate(), kNotificationTestNow) << c.name << ": the later of now and the start";
  }
}

TEST_F(MarketingNotificationTest, KindsAreSharedOrLocalAndOnlyKindOneCountsAsUnread) {
  for (int type = 1; type <= 5; ++type) {
    const std::shared_ptr<EventNotification> made = CreateMarketingNotification(Json(Message(type, kEnglish)));
    ASSERT_NE(made, nullptr) << type;
    EXPECT_EQ(made->GetScope(), type == 5 ? NotificationScope::kLocal : NotificationScope::kShared) << type;
    EXPECT_EQ(made->CountsAsUnread(), type == 1) << type;
  }
}

TEST_F(MarketingNotificationTest, AStartInTheFutureDatesTheNotification) {
  const auto made =
      CreateMarketingNotification(Json(Message(1, kEnglish, R"("start":1800000500,"exp":1800000900)")));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetDate(), 1800000500);
  EXPECT_FALSE(made->IsActive()) << "its window has not opened";
  clock_.Set(1800000500);
  EXPECT_TRUE(made->IsActive());
  clock_.Set(1800000900);
  EXPECT_TRUE(made->IsActive()) << "the last second of the window";
  EXPECT_FALSE(made->IsExpired());
  clock_.Set(1800000901);
  EXPECT_FALSE(made->IsActive());
  EXPECT_TRUE(made->IsExpired());

  clock_.Set(1800000600);
  made->MarkUsed();
  EXPECT_FALSE(made->IsActive()) << "used";
}

TEST_F(MarketingNotificationTest, TheTextsOfTheInterfaceLanguageElseEnglish) {
  struct Case {
    const char* name;
    const char* language;
    std::string texts;
    int status;
    const char* text;  // the "text" shown
  };
  const std::string en = kEnglish;
  const std::string de = kGerman;
  for (const Case& c : std::vector<Case>{
           {"French interface, German and English texts", "fr", de + "," + en, 0, "Hello"},
           {"French interface, German texts only", "fr", de, kNotificationNotShown, nullptr},
           {"German interface", "de", en + "," + de, 0, "Hallo"},
           {"a language given twice keeps its first entry", "de",
            de + R"(,{"language":"de","text":"Zweite"})", 0, "Hallo"},
       }) {
    LocalizedTextTable::Set(kLanguageCodeRow, c.language);
    const auto made = CreateMarketingNotification(Json(Message(1, c.texts)));
    ASSERT_NE(made, nullptr) << c.name;
    BencodedDict out;
    EXPECT_EQ(made->Serialize(out), c.status) << c.name;
    EXPECT_EQ(out.GetString("type"), "marketing") << c.name;
    EXPECT_EQ(out.GetString("id"), made->GetId()) << c.name;
    const BencodedDict* data = out.GetDictConst("data");
    ASSERT_NE(data, nullptr) << c.name;
    EXPECT_EQ(data->GetInt64("id"), 31) << c.name;
    if (c.text) {
      EXPECT_EQ(data->GetString("text"), c.text) << c.name;
    } else {
      EXPECT_EQ(data->Find("text"), nullptr) << c.name;
    }
  }
}

TEST_F(MarketingNotificationTest, EachKindShowsItsOwnKeys) {
  struct Case {
    int type;
    const char* data;
  };
  for (const Case& c : std::vector<Case>{
           {1, R"({"action":"open","benchId":"b-en","exp":1800000900,"id":31,"marketingType":1,"start":1799999900,)"
               R"("text":"Hello","theme":"dark"})"},
           {2, R"({"action":"open","benchId":"b-en","button":"B","exp":1800000900,"id":31,"image":"I",)"
               R"("marketingType":2,"start":1799999900,"subtitle":"S","text":"Hello","theme":"dark","title":"T",)"
               R"("windowTitle":"W"})"},
           {3, R"({"action":"open","benchId":"b-en","exp":1800000900,"id":31,"marketingType":3,"start":1799999900,)"
               R"("text":"Hello","theme":"dark"})"},
           {4, R"({"action":"open","benchId":"b-en","button":"B","exp":1800000900,"id":31,"marketingType":4,)"
               R"("start":1799999900,"text":"Hello","theme":"dark"})"},
           {5, R"({"action":"open","benchId":"b-en","button":"B","exp":1800000900,"id":31,"marketingType":5,)"
               R"("start":1799999900,"text":"Hello","theme":"dark","title":"T"})"},
       }) {
    const auto made = CreateMarketingNotification(Json(Message(c.type, kEnglish)));
    ASSERT_NE(made, nullptr) << c.type;
    EXPECT_EQ(Shown(*made), c.data) << c.type;
  }
}

TEST_F(MarketingNotificationTest, ASharedOneIsReadBackFromItsRecord) {
  const auto made = std::dynamic_pointer_cast<MarketingEventNotification>(
      CreateMarketingNotification(Json(Message(2, std::string(kGerman) + "," + kEnglish))));
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsDirty()) << "a new message is written for the other devices";
  // The record holds an earlier save's id, which the save replaces.
  BencodedDict record;
  record.SetInt64("messageId", 99);
  ASSERT_EQ(made->Save(&record), 0);
  EXPECT_EQ(record.GetInt64("messageId"), 31);
  EXPECT_EQ(record.GetString("md_type"), "marketing");
  ASSERT_NE(record.GetListConst("notification"), nullptr);
  EXPECT_EQ(record.GetListConst("notification")->Size(), 2u);
  EXPECT_EQ(record.GetListConst("notification")->GetDictConst(0)->GetString("benchId"), "b-de");

  const std::shared_ptr<EventNotification> read = EventNotification::CreateFromDict(record);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetId(), made->GetId());
  EXPECT_EQ(read->GetTtl(), made->GetTtl());
  BencodedDict shown_made;
  BencodedDict shown_read;
  made->Serialize(shown_made);
  read->Serialize(shown_read);
  EXPECT_EQ(shown_read.ToJson(), shown_made.ToJson());
  const auto* shared = dynamic_cast<const MdSharedNotification*>(read.get());
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(made->IsSame(*shared)) << "the same message";

  // A record without the message's keys reads with the defaults.
  BencodedDict bare;
  bare.SetStringObj("md_type", "marketing");
  bare.SetStringObj("md_id", "12");
  const auto defaults =
      std::dynamic_pointer_cast<MarketingEventNotification>(EventNotification::CreateFromDict(bare));
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->GetMessageId(), 0);
  EXPECT_EQ(defaults->GetMarketingType(), 1);
  EXPECT_TRUE(defaults->GetTexts().empty());
  EXPECT_FALSE(made->IsSame(*defaults)) << "another message id";
}

TEST_F(MarketingNotificationTest, LocalOnesAreTheSameByMessageId) {
  const auto first = std::dynamic_pointer_cast<LocalMarketingEventNotification>(
      CreateMarketingNotification(Json(Message(5, kEnglish))));
  const auto again = std::dynamic_pointer_cast<LocalMarketingEventNotification>(
      CreateMarketingNotification(Json(Message(5, kGerman))));
  const auto other = std::dynamic_pointer_cast<LocalMarketingEventNotification>(
      CreateMarketingNotification(Json(Message(5, kEnglish, kWindow, 32))));
  ASSERT_TRUE(first && again && other);
  EXPECT_NE(first->GetId(), again->GetId());
  EXPECT_TRUE(first->IsSame(*again));
  EXPECT_FALSE(first->IsSame(*other));
  EXPECT_FALSE(first->IsExpired());
  first->MarkUsed();
  EXPECT_TRUE(first->IsExpired()) << "a local one ends when used";
}

}  // namespace
}  // namespace zuza
