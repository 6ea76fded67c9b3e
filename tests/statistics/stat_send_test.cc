// The usage statistics on the wire: events reach a stand-in statistics
// server on loopback under the host names the collector makes, inside a
// network and mount namespace of the test's own whose /etc/hosts (a file of
// the test's, bound over it) gives those names 127.0.0.1. Also the e-mail
// subscription request.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "http/client_loopback.h"
#include "http/held_server.h"
#include "logging/debug_options.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "statistics/email_collection.h"
#include "statistics/stat.h"
#include "statistics/stat_common_query.h"
#include "statistics/stat_test_host.h"
#include "statistics/statistics_hosts.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/global_settings_defaults.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using http_client_test::HeldServer;
using http_client_test::ScriptedServer;

// Entered before the threads of the test start, so that they are born in
// both namespaces; left after they have stopped.
class StatisticsHostsNamespace {
 protected:
  ~StatisticsHostsNamespace() {
    if (!hosts_) return;
    EXPECT_TRUE(hosts_->Leave()) << "a thread of the test still shares the private namespace";
  }
  bool ready() const { return hosts_ && hosts_->bound(); }

 private:
  ScopedNetworkNamespace network_;
  std::optional<PrivateHostsFile> hosts_ = network_.entered() ? std::make_optional<PrivateHostsFile>() : std::nullopt;
};

BencodedDict ParseJson(const std::string& text) {
  BencJson json;
  EXPECT_EQ(json.Parse(text.data(), static_cast<ptrdiff_t>(text.size())), kJsonOk) << text;
  EXPECT_EQ(json.Parse(nullptr), kJsonOk) << text;
  const BencEntity* root = json.Root().At(0);
  return root && root->IsDict() ? *root->AsDict() : BencodedDict();
}

// The top-level keys of a JSON object in the order the text has them.
std::vector<std::string> KeysInTextOrder(const std::string& text, const BencodedDict& dict) {
  std::vector<std::pair<size_t, std::string>> found;
  for (const auto& [key, value] : dict) found.emplace_back(text.find("\"" + key + "\":"), key);
  std::sort(found.begin(), found.end());
  std::vector<std::string> keys;
  for (const auto& entry : found) keys.push_back(entry.second);
  return keys;
}

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class StatSendTest : public StatisticsHostsNamespace, public http_client_test::ClientLoopbackTest {
 protected:
  void SetUp() override {
    if (!ready()) GTEST_SKIP() << "no network and mount namespace with a private /etc/hosts can be made here";
    ClientLoopbackTest::SetUp();
    started_ = true;
    host_.run_context = context_;
    // What other tests of the process left in the settings is not this
    // test's: the events carry several of them.
    ResetGlobalSettingsToDefaults();
    g_main_settings.computer_id.Set(std::string("c0mputer-id"));
    g_main_settings.send_statistics.store(1);
    OnCore([&] {
      CoreLock lock;
      guard_.emplace(&host_);
      StatTestGuard::LoadCounters();
    });
  }
  void TearDown() override {
    if (!started_) return;
    OnCore([&] {
      CoreLock lock;
      guard_.reset();
    });
    if (DebugOptions* options = GetDebugOptions()) options->Parse("{}");
    g_main_settings.send_statistics.store(saved_send_);
    g_main_settings.is_email_set.store(saved_email_set_);
    ClientLoopbackTest::TearDown();
  }

  // The statistics domain names the stand-in's port; the update server is
  // the stand-in itself.
  static void UseServer(uint16_t port) {
    const std::string text = "{\"statistics_domain\": \"stats.test:" + std::to_string(port) +
                             "\", \"update_server\": \"http://127.0.0.1:" + std::to_string(port) + "\"}";
    CreateDebugOptions()->Parse(text);
  }
  void Tick() {
    OnCore([] {
      CoreLock lock;
      GetStat().Tick();
    });
  }
  size_t Pending() {
    size_t count = 0;
    OnCore([&] {
      CoreLock lock;
      count = GetStat().GetPendingCount();
    });
    return count;
  }
  bool WaitForNoPending() {
    return WaitOnCore([] {
      CoreLock lock;
      return GetStat().GetPendingCount() == 0;
    });
  }

  FakeSessionStatHost host_;
  std::optional<StatTestGuard> guard_;
  bool started_ = false;
  const uint8_t saved_send_ = g_main_settings.send_statistics.load();
  const uint8_t saved_email_set_ = g_main_settings.is_email_set.load();
};

TEST_F(StatSendTest, TheFirstEligibleTickSendsTheQueueWithoutSnapshotThenStartup) {
  HeldServer server(kOk);
  UseServer(server.port());
  OnCore([] {
    CoreLock lock;
    BencodedDict fields;
    fields.SetStringObj("way", "os-menu");
    fields.SetStringObj("action", "the caller's");  // a caller's field wins
    GetStat().AddEvent("VavoShareFile", "send", &fields, true, Stat::kEventId);
  });
  Tick();
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  const std::string authority = "i-2000.b-3-1-2.stats.test:" + std::to_string(server.port());
  const std::set<std::string> common = {"action", "b", "cc", "cid", "cv", "eventName", "pl", "ssb", "sysver", "ts"};
  const int64_t since_start = CachedWallNow() - GetStartWallClockTime();

  // Two connections: either may arrive first.
  const bool queued_first = StatEventJson(ParseStatRequest(requests[0].head).path).find("VavoShareFile") !=
                            std::string::npos;
  const StatRequest queued = ParseStatRequest(requests[queued_first ? 0 : 1].head);
  EXPECT_EQ(queued.host, authority);
  EXPECT_TRUE(queued.path.starts_with("/e?i=2000&e=")) << queued.path;
  const std::string queued_json = StatEventJson(queued.path);
  const BencodedDict queued_event = ParseJson(queued_json);
  std::vector<std::string> keys(common.begin(), common.end());
  keys.push_back("way");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(KeysInTextOrder(queued_json, queued_event), keys) << "bytewise, and no snapshot: " << queued_json;
  EXPECT_EQ(queued_event.GetString("eventName"), "VavoShareFile");
  EXPECT_EQ(queued_event.GetString("action"), "the caller's");
  EXPECT_EQ(queued_event.GetString("way"), "os-menu");
  EXPECT_EQ(queued_event.GetString("b"), "vavo");
  EXPECT_EQ(queued_event.GetString("cv"), "3.1.2");
  EXPECT_EQ(queued_event.GetString("pl"), "linux");
  EXPECT_EQ(queued_event.GetString("cid"), GetStatComputerId(context_->main_settings()));
  EXPECT_FALSE(GetStatComputerId(context_->main_settings()).empty());
  EXPECT_NEAR(static_cast<double>(queued_event.GetInt64("ts")), static_cast<double>(CachedWallNow()), 60);
  EXPECT_NEAR(static_cast<double>(queued_event.GetInt64("ssb")), static_cast<double>(since_start), 60);

  const StatRequest startup = ParseStatRequest(requests[queued_first ? 1 : 0].head);
  EXPECT_EQ(startup.host, authority);
  const std::string startup_json = StatEventJson(startup.path);
  const BencodedDict startup_event = ParseJson(startup_json);
  EXPECT_EQ(startup_event.GetString("eventName"), "vavoBasic");
  EXPECT_EQ(startup_event.GetString("action"), "startup");
  // Whatever the snapshot holds comes beside the common keys.
  for (const std::string& key : common) EXPECT_NE(startup_event.Find(key), nullptr) << key;
  EXPECT_TRUE(startup_json.starts_with(R"({"action":"startup","b":"vavo","cc":0,"cid":")")) << startup_json;

  EXPECT_TRUE(WaitForNoPending());
  // Every later event goes out at once; a share-link event under its own id.
  OnCore([] {
    CoreLock lock;
    Stat::ShareLinkReport report;
    report.link_id = "REPORTED3";
    GetStat().ReportShareLink(report);
  });
  const std::vector<HeldServer::Request> more = server.WaitForRequests(3);
  ASSERT_EQ(more.size(), 3u);
  const StatRequest link = ParseStatRequest(more[2].head);
  EXPECT_EQ(link.host, "i-2002.b-3-1-2.stats.test:" + std::to_string(server.port()));
  EXPECT_TRUE(link.path.starts_with("/e?i=2002&e=")) << link.path;
  EXPECT_EQ(ParseJson(StatEventJson(link.path)).GetInt64("lid"), GetLinkStatId("REPORTED3"));
  EXPECT_TRUE(WaitForNoPending());
}

// "ssb" counts from the start's own wall-clock time: the wall clock's
// second may come before the monotonic clock's, and a queued event made at
// the start still counts 0, the start-up report made a second later 1.
TEST_F(StatSendTest, SecondsSinceTheStartCountFromTheStartsWallClockTime) {
  HeldServer server(kOk);
  UseServer(server.port());
  const int64_t previous_start = GetStartTime();
  {
    FakeClock clock;
    RefreshClockCache();
    SetStartTime(CachedNowSeconds.load());
    const int64_t started = CachedWallClockSeconds.load();
    OnCore([] {
      CoreLock lock;
      GetStat().AddEvent("vavoMD", "connect", Stat::Fields{});
    });
    clock.SetWallClockSeconds(started + 1);
    RefreshClockCache();
    Tick();
    const std::vector<HeldServer::Request> requests = server.WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    std::map<std::string, int64_t> since_start;
    for (const HeldServer::Request& request : requests) {
      const BencodedDict event = ParseJson(StatEventJson(ParseStatRequest(request.head).path));
      since_start[event.GetString("action")] = event.GetInt64("ssb", -9);
      EXPECT_EQ(event.GetInt64("ts", -9) - since_start[event.GetString("action")], started);
    }
    EXPECT_EQ(since_start, (std::map<std::string, int64_t>{{"connect", 0}, {"startup", 1}}));
    EXPECT_TRUE(WaitForNoPending());
  }
  // After the fake clock, so that its wall-clock twin is read off the real
  // clocks.
  SetStartTime(previous_start);
}

// The user identity's number goes beside the computer id (the event above,
// made without an identity, has no "uid" among its keys).
TEST_F(StatSendTest, AnEventCarriesTheUserIdentitysNumber) {
  HeldServer server(kOk);
  UseServer(server.port());
  host_.user_id = 0x0102030405060708u;
  Tick();
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  const BencodedDict startup = ParseJson(StatEventJson(ParseStatRequest(requests[0].head).path));
  EXPECT_EQ(startup.GetString("action"), "startup");
  EXPECT_EQ(startup.GetString("uid"), "72623859790382856");
  EXPECT_TRUE(WaitForNoPending());
}

TEST_F(StatSendTest, WithSendingOffNothingLeavesQueuedOrNot) {
  HeldServer server(kOk);
  UseServer(server.port());
  OnCore([] {
    CoreLock lock;
    GetStat().AddEvent("vavoMD", "connect", Stat::Fields{});
    g_main_settings.send_statistics.store(0);
    GetStat().Tick();  // the queue flushed into nothing, "startup" too
    GetStat().AddEvent("vavoMD", "disconnect", Stat::Fields{});
    GetStat().ReportShutdown();
    EXPECT_EQ(GetStat().GetPendingCount(), 0u);
    EXPECT_TRUE(GetStat().IsDone());
    g_main_settings.send_statistics.store(1);
    GetStat().AddEvent("vavoMD", "dFolderAdded", Stat::Fields{});
  });
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u) << "only the event made after sending was on again";
  EXPECT_EQ(ParseJson(StatEventJson(ParseStatRequest(requests[0].head).path)).GetString("action"), "dFolderAdded");
  EXPECT_TRUE(WaitForNoPending());
}

TEST_F(StatSendTest, WithoutADomainNothingIsSentAndThatIsLoggedOnce) {
  HeldServer server(kOk);
  CreateDebugOptions()->Parse("{}");
  CaptureLog log;
  OnCore([] {
    CoreLock lock;
    GetStat().AddEvent("vavoMD", "connect", Stat::Fields{});
    GetStat().Tick();
    GetStat().AddEvent("vavoMD", "disconnect", Stat::Fields{});
    EXPECT_EQ(GetStat().GetPendingCount(), 0u);
    EXPECT_TRUE(GetStat().IsDone());
  });
  EXPECT_EQ(server.accepted(), 0u);
  size_t said = 0;
  for (const std::string& line : log.Lines()) said += line.find("no statistics server is configured") != std::string::npos;
  EXPECT_LE(said, 1u);
}

TEST_F(StatSendTest, AShutdownReportHeldByTheServerIsDoneFiveSecondsLater) {
  HeldServer server;  // answers nothing
  UseServer(server.port());
  Tick();  // "startup", held
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);
  // The fake clock takes over from the real one where it stands: the held
  // start-up request was timed by the real clock, and a fake one ahead of it
  // (a machine up for less than the fake clock's default) would time it out.
  FakeClock clock(GetMonotonicMicroseconds() * 1000, GetWallClockSeconds());
  RefreshClockCache();
  OnCore([] {
    CoreLock lock;
    GetStat().ReportShutdown();
    EXPECT_FALSE(GetStat().IsDone());
  });
  const std::vector<HeldServer::Request> requests = server.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(ParseJson(StatEventJson(ParseStatRequest(requests[1].head).path)).GetString("action"), "shutdown");
  EXPECT_EQ(Pending(), 2u);
  AdvanceClock(clock, Stat::kShutdownWait);
  OnCore([] {
    CoreLock lock;
    EXPECT_FALSE(GetStat().IsDone()) << "not over five seconds yet";
  });
  AdvanceClock(clock, 1);
  OnCore([] {
    CoreLock lock;
    EXPECT_TRUE(GetStat().IsDone());
    GetStat().CloseConnections();
  });
  EXPECT_EQ(Pending(), 0u);
  EXPECT_TRUE(server.WaitForClosed(2));
}

// Answers are never read: whatever comes back (or nothing) ends the request
// and nothing is sent again.
TEST_F(StatSendTest, BadAnswersEndTheRequestAndAreNotRetried) {
  const ScriptedServer::Answer answers[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"},  // cut
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n!!!!!"},  // not Base64, not JSON
      {""},                                                    // closed unanswered
  };
  for (const ScriptedServer::Answer& answer : answers) {
    SCOPED_TRACE(answer.reply);
    // The queued event and "startup" take the first two answers; a third
    // waits for a retry that must not come.
    ScriptedServer server({answer, {kOk}, {kOk}});
    UseServer(server.port());
    OnCore([] {
      CoreLock lock;
      GetStat().AddEvent("vavoMD", "connect", Stat::Fields{});
      GetStat().Tick();
    });
    EXPECT_TRUE(WaitOnCore([&] { return server.requests().size() == 2 && GetStat().GetPendingCount() == 0; }));
    Tick();
    OnCore([] {});
    std::set<std::string> actions;
    for (const std::string& head : server.requests())
      actions.insert(ParseJson(StatEventJson(ParseStatRequest(head).path)).GetString("action"));
    EXPECT_EQ(actions, (std::set<std::string>{"connect", "startup"}));
    EXPECT_EQ(server.requests().size(), 2u);
    OnCore([] {
      CoreLock lock;
      EXPECT_FALSE(GetStat().IsQueueing());
      EXPECT_TRUE(GetStat().IsDone());
      // The next round starts from a queue again.
      GetStat().Reset();
      StatTestGuard::LoadCounters();
    });
  }
}

TEST_F(StatSendTest, TheSubscriptionCarriesTheAddressInBase64AndTheIdOnlyWhileStatisticsAreOn) {
  HeldServer server(kOk);
  UseServer(server.port());
  TempDir storage;
  SetStoragePath(storage.path());
  MarkSettingsLoaded();
  g_main_settings.is_email_set.store(0);
  OnCore([] {
    CoreLock lock;
    GetEmailCollection().SetEmail(g_main_settings, "someone@example.org", "t");
  });
  EXPECT_EQ(g_main_settings.is_email_set.load(), 1);
  std::ifstream saved(storage.path() + "/settings.dat", std::ios::binary);
  const std::string settings_file((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(settings_file.find("12:is_email_seti1e"), std::string::npos) << "saved at once";
  SetStoragePath("");
  std::vector<HeldServer::Request> requests = server.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ParseStatRequest(requests[0].head).line,
            "GET /subscribe.php?email=c29tZW9uZUBleGFtcGxlLm9yZw==&target=t&id=c0mputer-id HTTP/1.1");
  EXPECT_TRUE(WaitOnCore([] { return !GetEmailCollection().IsRequestPending(); }));

  g_main_settings.send_statistics.store(0);
  OnCore([] {
    CoreLock lock;
    GetEmailCollection().SetEmail(g_main_settings, "a@b", "page&x=1#top");
  });
  requests = server.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(ParseStatRequest(requests[1].head).line, "GET /subscribe.php?email=YUBi&target=page%26x%3D1%23top HTTP/1.1");
  EXPECT_TRUE(WaitOnCore([] { return !GetEmailCollection().IsRequestPending(); }));
}

}  // namespace

}  // namespace zuza
