// The version 2 client routes called directly on a started manager: the
// loading answer of every client and settings route, the check of names,
// PUT against PATCH, the readings of booleans, the client's record, the
// language, the default sync level, the history window, the suggested
// folder path, the two routes that need a connection and the log lines that
// readers share.

#include "api/api_v2_client_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/api_v2_handler_fixture.h"
#include "api/api_v2_settings_routes.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "history/vavo_log_controller.h"
#include "history/vavo_log_event.h"
#include "identity/peer_id.h"
#include "lang/language_id.h"
#include "logging/zklog.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "support/temp_dir.h"
#include "webui/auto_updater.h"
#include "webui/rori_dodcess_webui_action_message.h"

namespace zuza {
namespace {

using api_test::ApiV2HandlerTest;
using api_test::CallV2;
using api_test::JsonBool;
using api_test::JsonInt;
using api_test::JsonText;
using api_test::Params;
using api_test::V2Answer;
using api_test::V2Params;

constexpr auto kUserPause = static_cast<int32_t>(SuspendState::Source::kUser);

BencodedDict Text(const char* key, const std::string& text) {
  return Params({{key, JsonText(text)}});
}

TEST(ApiV2LoadingTest, EveryClientAndSettingsRouteAnswersThatTheApplicationLoads) {
  const ApiRouteHandler handlers[] = {
      &getToken,
      &getClient,
      &updateClient,
      &postClientUpdate,
      &postClientShutdown,
      &getClientDefaultsynclevel,
      &updateClientDefaultsynclevel,
      &getClientHistory,
      &postClientSuggestedFolderPath,
      &getDebugLog,
      &getDebugLogJson,
      &getClientSettings,
      &updateClientSettings,
      &getClientSettingsProxy,
      &updateClientSettingsProxy,
      &getClientSettingsAdvanced,
      &updateClientSettingsAdvanced,
  };
  for (ApiRouteHandler handler : handlers) {
    // Neither the bad parameter nor the missing ones are looked at.
    BencodedDict params = V2Params("PUT", "/api/v2/client", Text("foo", "1"));
    const V2Answer answer = CallV2(handler, std::move(params));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(answer.body, R"({"message":"The application is currently loading.","method":"PUT",)"
                           R"("path":"/api/v2/client","status":1})");
  }
}

class ApiV2ClientRoutesTest : public ApiV2HandlerTest {
 protected:
  bool Paused() const { return manager_->GetPauseSources().Has(kUserPause); }
};

TEST_F(ApiV2ClientRoutesTest, AnUnknownParameterIsRefusedByNameAndTheTokenNever) {
  BencodedDict params = Text("foo", "1");
  params.SetStringObj("token", "anything");
  const V2Answer refused = Call(&getClient, "GET", "/api/v2/client", std::move(params));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":1,"message":"invalid parameter 'foo' submitted","method":"GET",)"
                          R"("path":"/api/v2/client","status":2})");

  const V2Answer taken = Call(&getClient, "GET", "/api/v2/client", Text("token", "anything"));
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.Reply().GetInt64("status", -1), 0);
}

TEST_F(ApiV2ClientRoutesTest, APutNeedsEveryParameterWhileAPatchChangesWhatItGives) {
  const V2Answer put = Call(&updateClient, "PUT", "/api/v2/client", Params({{"paused", JsonBool(true)}}));
  EXPECT_EQ(put.status, 400);
  EXPECT_EQ(put.Error(), 7);
  EXPECT_EQ(put.Message(), "command requires 'language' parameter");
  EXPECT_FALSE(Paused());

  const V2Answer patch = Call(&updateClient, "PATCH", "/api/v2/client", Params({{"paused", JsonBool(true)}}));
  EXPECT_EQ(patch.status, 200);
  EXPECT_EQ(patch.body, R"({"method":"PATCH","path":"/api/v2/client","status":0})");
  EXPECT_TRUE(Paused());
  EXPECT_TRUE(Call(&getClient, "GET", "/api/v2/client").Data().GetBool("paused"));

  EXPECT_EQ(Call(&updateClient, "PATCH", "/api/v2/client", Text("paused", "false")).status, 200);
  EXPECT_FALSE(Paused());
}

TEST_F(ApiV2ClientRoutesTest, BooleansReadFromNumbersAndTheirTextsOnly) {
  struct Case {
    BencEntity value;
    bool accepted;
  };
  const Case cases[] = {
      {JsonText("TRUE"), true}, {JsonText("1"), true}, {JsonInt(1), true},
      {JsonText("yes"), false}, {JsonText(""), false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value.ToJson();
    manager_->SetResumed(SuspendState::Source::kUser);
    const V2Answer answer = Call(&updateClient, "PATCH", "/api/v2/client", Params({{"paused", c.value}}));
    if (c.accepted) {
      EXPECT_EQ(answer.status, 200) << shown;
      EXPECT_TRUE(Paused()) << shown;
    } else {
      EXPECT_EQ(answer.status, 400) << shown;
      EXPECT_EQ(answer.Message(), "invalid value submitted for 'paused' parameter") << shown;
      EXPECT_FALSE(Paused()) << shown;
    }
  }
}

TEST_F(ApiV2ClientRoutesTest, ABadPausedLeavesTheLanguageUnsetAndAGoodOneSetsIt) {
  g_main_settings.language.store(0);
  BencodedDict bad = Text("language", "de");
  bad.SetStringObj("paused", "yes");
  EXPECT_EQ(Call(&updateClient, "PUT", "/api/v2/client", std::move(bad)).Error(), 8);
  EXPECT_EQ(g_main_settings.language.load(), 0);

  // A string reader takes no number.
  EXPECT_EQ(Call(&updateClient, "PATCH", "/api/v2/client", Params({{"language", JsonInt(7)}})).Message(),
            "invalid value submitted for 'language' parameter");

  struct Case {
    const char* text;
    int32_t id;
  };
  for (const Case& c : {Case{"de", LanguageCodeToId("de")}, Case{"de.utf8", LanguageCodeToId("de")},
                        Case{"7", 7}, Case{"0x10", 16}, Case{"7abc", 0}}) {
    EXPECT_EQ(Call(&updateClient, "PATCH", "/api/v2/client", Text("language", c.text)).status, 200) << c.text;
    EXPECT_EQ(g_main_settings.language.load(), c.id) << c.text;
  }
  g_main_settings.language.store(LanguageCodeToId("de"));
  EXPECT_EQ(Call(&getClient, "GET", "/api/v2/client").Data().GetString("isolang"), "de");
}

TEST_F(ApiV2ClientRoutesTest, TheClientRecordShowsTheVersionOnlyWithTheNewVersionDisplay) {
  g_main_settings.display_new_version.store(0);
  const V2Answer hidden = Call(&getClient, "GET", "/api/v2/client");
  EXPECT_EQ(hidden.status, 200);
  EXPECT_TRUE(hidden.body.starts_with(R"({"data":{"currentversion":"3.1.2.1076",)")) << hidden.body;
  const BencodedDict& data = hidden.Data();
  EXPECT_EQ(data.GetString("os"), "linux");
  EXPECT_EQ(data.GetString("language"), "en");
  EXPECT_EQ(data.GetString("peerid"), GetLocalPeerId().ToBase32());
  EXPECT_EQ(data.GetString("peerid").size(), 32u);
  EXPECT_FALSE(data.GetBool("paused", true));
  for (const char* key : {"isolang", "username", "hostname", "upspeed", "downspeed"})
    EXPECT_NE(data.Find(key), nullptr) << key;
  for (const char* key : {"version", "url", "versionmessage"}) EXPECT_EQ(data.Find(key), nullptr) << key;

  g_main_settings.display_new_version.store(1);
  const V2Answer answer = Call(&getClient, "GET", "/api/v2/client");
  const BencodedDict& shown = answer.Data();
  // No check has brought an answer: the address is the check's own.
  EXPECT_EQ(shown.GetInt64("version", -1), 0);
  EXPECT_EQ(shown.GetString("url"), GetUpdateCheckUrl());
  EXPECT_EQ(shown.GetString("versionmessage"), "");
  EXPECT_NE(shown.Find("versionmessage"), nullptr);
}

TEST_F(ApiV2ClientRoutesTest, WithoutAMyDevicesFolderTheDefaultSyncLevelIsStoredButShowsNone) {
  const V2Answer shown = Call(&getClientDefaultsynclevel, "GET", "/api/v2/client/defaultsynclevel");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.Data().GetInt64("synclevel"), -1);
  EXPECT_EQ(shown.Data().GetString("description"), "none");

  for (const char* level : {"-1", "3", "0x3", "2x"}) {
    for (const char* method : {"PUT", "PATCH"}) {
      const V2Answer refused = Call(&updateClientDefaultsynclevel, method, "/api/v2/client/defaultsynclevel",
                                    Text("synclevel", level));
      EXPECT_EQ(refused.status, 400) << level;
      EXPECT_EQ(refused.Message(), "invalid value submitted for 'synclevel' parameter") << level;
    }
  }
  EXPECT_EQ(g_main_settings.is_aod.load(), 1) << "a refused level changes nothing";
  EXPECT_EQ(g_main_settings.md_auto_add_folders.load(), 1);

  // The level is kept in the settings until a my-devices folder takes it
  // up; meanwhile it reads back as none, which a change reports as
  // disconnected.
  const struct {
    const char* level;
    int aod;
    int auto_add;
  } stored[] = {{"1", 0, 1}, {"0", 0, 0}, {"0x2", 1, 1}, {"1", 0, 1}, {"2", 1, 1}};
  for (const auto& s : stored) {
    for (const char* method : {"PUT", "PATCH"}) {
      const V2Answer changed = Call(&updateClientDefaultsynclevel, method, "/api/v2/client/defaultsynclevel",
                                    Text("synclevel", s.level));
      EXPECT_EQ(changed.status, 200) << s.level;
      EXPECT_EQ(changed.Data().GetInt64("synclevel", 0), -1) << s.level;
      EXPECT_EQ(changed.Data().GetString("description"), "disconnected") << s.level;
      EXPECT_EQ(g_main_settings.is_aod.load(), s.aod) << s.level;
      EXPECT_EQ(g_main_settings.md_auto_add_folders.load(), s.auto_add) << s.level;
    }
  }
  EXPECT_EQ(
      Call(&getClientDefaultsynclevel, "GET", "/api/v2/client/defaultsynclevel").Data().GetInt64("synclevel"),
      -1);
  const V2Answer missing = Call(&updateClientDefaultsynclevel, "PATCH", "/api/v2/client/defaultsynclevel");
  EXPECT_EQ(missing.Message(), "command requires 'synclevel' parameter");
}

TEST_F(ApiV2ClientRoutesTest, TheHistoryIsReadNewestFirstWithinItsWindow) {
  VavoLogController& history = manager_->GetHistory();
  std::vector<uint64_t> ids;
  for (int i = 0; i < 8; ++i) {
    history.Record("event " + std::to_string(i), HIST_STATUS_INFO, nullptr, nullptr);
    history.ForEachEvent(&ids, [](void* context, const VavoLogEvent& event) {
      static_cast<std::vector<uint64_t>*>(context)->push_back(event.id);
      return false;
    });
  }
  const auto messages = [](const V2Answer& answer) {
    std::vector<std::string> texts;
    const BencodedList* list = answer.Data().GetListConst("history");
    for (size_t i = 0; list && i < list->Size(); ++i)
      texts.push_back(list->GetDictConst(i)->GetString("msg"));
    return texts;
  };

  const V2Answer five = Call(&getClientHistory, "GET", "/api/v2/client/history", Text("length", "5"));
  EXPECT_EQ(five.status, 200);
  EXPECT_EQ(messages(five),
            (std::vector<std::string>{"event 7", "event 6", "event 5", "event 4", "event 3"}));
  const BencodedDict* newest = five.Data().GetListConst("history")->GetDictConst(0);
  EXPECT_EQ(newest->GetInt64("id"), static_cast<int64_t>(ids[7]));
  EXPECT_GT(newest->GetInt64("time"), 0);
  EXPECT_EQ(newest->Size(), 3u);

  BencodedDict from_id = Text("startid", std::to_string(ids[6]));
  from_id.SetStringObj("length", "0");
  EXPECT_EQ(messages(Call(&getClientHistory, "GET", "/api/v2/client/history", std::move(from_id))),
            (std::vector<std::string>{"event 7", "event 6"}));
  const std::string later = std::to_string(CachedWallClockSeconds + 3600);
  const V2Answer none = Call(&getClientHistory, "GET", "/api/v2/client/history", Text("start", later));
  EXPECT_EQ(none.status, 200);
  EXPECT_NE(none.body.find(R"("history":[])"), std::string::npos) << none.body;
  // With the top bit set the length is negative: one event.
  EXPECT_EQ(messages(Call(&getClientHistory, "GET", "/api/v2/client/history",
                          Text("length", "0xFFFFFFFFFFFFFFFF"))),
            (std::vector<std::string>{"event 7"}));
  EXPECT_EQ(Call(&getClientHistory, "GET", "/api/v2/client/history", Text("length", "12abc")).Error(), 8);
}

TEST_F(ApiV2ClientRoutesTest, TheSuggestedPathIsTheFirstNameNoDirectoryHas) {
  TempDir storage;
  g_main_settings.folders_storage_path.Set(storage.path());
  storage.MakeDirs("photos");
  storage.MakeDirs("photos (1)");
  storage.WriteFile("notes", "a file is no folder");
  struct Case {
    const char* name;
    std::string path;
  };
  for (const Case& c : {Case{"photos", storage.Path("photos (2)")}, Case{"music", storage.Path("music")},
                        Case{"notes", storage.Path("notes")}}) {
    const V2Answer answer = Call(&postClientSuggestedFolderPath, "POST", "/api/v2/client/suggestedfolderpath",
                                 Text("foldername", c.name));
    EXPECT_EQ(answer.status, 201) << c.name;
    EXPECT_EQ(answer.Data().GetString("path"), c.path) << c.name;
  }

  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                                  std::string("a/b"), std::string("a\0b", 3)}) {
    BencodedDict params;
    params.SetString("foldername", name.data(), static_cast<ptrdiff_t>(name.size()));
    const V2Answer refused =
        Call(&postClientSuggestedFolderPath, "POST", "/api/v2/client/suggestedfolderpath", std::move(params));
    EXPECT_EQ(refused.status, 400) << name;
    EXPECT_EQ(refused.Message(), "invalid value submitted for 'foldername' parameter") << name;
  }
  EXPECT_EQ(Call(&postClientSuggestedFolderPath, "POST", "/api/v2/client/suggestedfolderpath").Error(), 7);
}

TEST_F(ApiV2ClientRoutesTest, TheTokenAndTheLogDownloadNeedAConnection) {
  for (ApiRouteHandler handler : {&getToken, &getDebugLog}) {
    const V2Answer refused = Call(handler, "GET", "/api/v2/token");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.Error(), 2);
    EXPECT_EQ(refused.Message(), "events function only available through a web connection.");
  }
}

TEST_F(ApiV2ClientRoutesTest, EveryLogLineGoesToOneReaderOnly) {
  const auto lines = [](const BencodedDict& data) {
    std::string text;
    const BencodedList* list = data.GetListConst("lines");
    for (size_t i = 0; list && i < list->Size(); ++i) text += list->GetString(i) + "\n";
    return text;
  };
  // What earlier lines are left goes first.
  Call(&getDebugLogJson, "GET", "/api/v2/debug/log.json");
  GetLogger()->WriteLogLine("the first marker", -1);
  const V2Answer first = Call(&getDebugLogJson, "GET", "/api/v2/debug/log.json");
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(lines(first.Data()).find("]  the first marker\n"), std::string::npos) << first.body;
  EXPECT_EQ(lines(Call(&getDebugLogJson, "GET", "/api/v2/debug/log.json").Data()).find("marker"),
            std::string::npos);

  // The web UI's reader shares the position.
  GetLogger()->WriteLogLine("the second marker", -1);
  BencodedDict webui;
  ListNewLogLines(webui);
  EXPECT_NE(lines(webui).find("the second marker"), std::string::npos);
  EXPECT_EQ(lines(Call(&getDebugLogJson, "GET", "/api/v2/debug/log.json").Data()).find("marker"),
            std::string::npos);
}

TEST_F(ApiV2ClientRoutesTest, TheUpdateCheckIsOnlyAskedFor) {
  const V2Answer answer = Call(&postClientUpdate, "POST", "/api/v2/client/update");
  EXPECT_EQ(answer.status, 202);
  EXPECT_EQ(answer.body, R"({"method":"POST","path":"/api/v2/client/update","status":0})");
}

}  // namespace
}  // namespace zuza
