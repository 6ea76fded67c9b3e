// The agent on its own, without a console connection: its saved context,
// client tokens, what of a message reaches the log, shared preferences, the
// replies it waits for, what it makes of bad input and of the console's
// approval replies.
#include "support/json_dict.h"
#include "management_agent/managed_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/random_generator.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "config/vavo_config.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "management_agent/managed_client_context.h"
#include "management_agent/message_log_mask.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

// Writes the context as the manager writes the agent's part of vavo.dat and
// reads the dictionary back.
BencodedDict SavedForm(const ManagedClientContext& context) {
  VavoSerializer out;
  out.AppendRaw("d");
  context.Save(out);
  out.AppendRaw("e");
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  BencEntity parsed;
  EXPECT_TRUE(ParseBencodedWhole(bytes.data(), bytes.size(), &parsed));
  return parsed.AsDict() ? *parsed.AsDict() : BencodedDict();
}

TEST(ManagedClientContextTest, TheSavedFormKeepsWhatARestartNeedsAndForgetsTheRest) {
  ManagedClientContext context;
  context.server_address = "console.example:8444";
  context.server_fingerprint = std::make_shared<const ByteVector>(32, 0xab);
  context.client_token = "TOKEN";
  context.events_server_address = "https://events.example/";
  context.policy_id = 7;
  context.policy = JsonDict(R"({"id":7,"folders":{}})");
  context.tag_variables = {{"a", "b"}};
  context.last_status = JsonDict(R"({"m":"status"})");
  bool ok = false;
  context.last_server_address = SockAddr::Parse("10.1.2.3:8444", &ok);
  ASSERT_TRUE(ok);

  const BencodedDict saved = SavedForm(context);
  ManagedClientContext loaded;
  loaded.Load(saved);
  EXPECT_EQ(loaded.server_address, "console.example:8444");
  ASSERT_TRUE(loaded.server_fingerprint);
  EXPECT_EQ(*loaded.server_fingerprint, ByteVector(32, 0xab));
  EXPECT_EQ(loaded.client_token, "TOKEN");
  EXPECT_EQ(loaded.policy_id, 7);
  EXPECT_TRUE(loaded.policy.Equals(BencView(context.policy)));
  EXPECT_TRUE(loaded.last_server_address.Equals(context.last_server_address));
  EXPECT_EQ(loaded.last_server_address.port, 8444);
  // Learned for this process only.
  EXPECT_TRUE(loaded.events_server_address.empty());
  EXPECT_TRUE(loaded.tag_variables.empty());
  EXPECT_EQ(loaded.last_status.Size(), 0u);

  // Without a fingerprint the key is not written at all.
  context.server_fingerprint.reset();
  EXPECT_EQ(SavedForm(context).Find("fingerprint"), nullptr);
}

TEST(ManagedClientContextTest, LoadingTakesWhatIsUsableOfAnOddSavedForm) {
  BencodedDict saved;
  saved.SetStringObj("management_server_address", "console.example:8444");
  saved.SetString("last_server_addr", "xyz", 3);
  saved.SetInt64("policy", 5);
  saved.SetString("fingerprint", "", 0);
  ManagedClientContext loaded;
  loaded.Load(saved);
  EXPECT_EQ(loaded.server_address, "console.example:8444");
  // A saved context without "policy_id" held no policy of a later kind.
  EXPECT_EQ(loaded.policy_id, 0);
  EXPECT_TRUE(loaded.last_server_address.Equals(SockAddr()));
  EXPECT_EQ(loaded.policy.Size(), 0u);
  EXPECT_FALSE(loaded.server_fingerprint);
}

TEST(ManagedClientContextTest, ResetKeepsOnlyTheNewAddress) {
  ManagedClientContext context;
  context.server_address = "old:8444";
  context.server_fingerprint = std::make_shared<const ByteVector>(32, 1);
  context.client_token = "T";
  context.policy_id = 3;
  context.policy = JsonDict(R"({"id":3})");
  context.Reset("new:8444");
  EXPECT_EQ(context.server_address, "new:8444");
  EXPECT_FALSE(context.server_fingerprint);
  EXPECT_TRUE(context.client_token.empty());
  EXPECT_EQ(context.policy_id, -1);
  EXPECT_EQ(context.policy.Size(), 0u);
}

TEST(ManagedClientContextTest, ClientTokensAre52Base32CharactersAndNeverRepeat) {
  const std::string first = GenerateClientToken();
  const std::string second = GenerateClientToken();
  EXPECT_EQ(first.size(), 52u);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(AgentMessageLogTest, SecretsTokensAndCredentialsNeverReachTheLog) {
  const struct {
    const char* json;
    const char* logged;
  } cases[] = {
      {R"({"bootstrap_token":"B1","m":"id"})", R"({"bootstrap_token":"[bootstrap_token]","m":"id"})"},
      {R"({"a":{"bootstrap_token":"x"},"bootstrap_token":"y"})",
       R"({"a":{"bootstrap_token":"[bootstrap_token]"},"bootstrap_token":"[bootstrap_token]"})"},
      {R"({"client_token":"C","m":"id"})", R"({"client_token":"[token]","m":"id"})"},
      {R"({"storages":[{"accessID":"A","accessSecret":"S","key":"K"}]})",
       R"({"storages":[{"accessID":"A","accessSecret":"[secret]","key":"[key]"}]})"},
      {R"({"secret":"F","m":"policy"})", R"({"secret":"[secret]","m":"policy"})"},
      // A value cut off runs to the end of the text.
      {R"({"bootstrap_token":"cut)", R"({"bootstrap_token":"[bootstrap_token]")"},
      {R"({"m":"ping"})", R"({"m":"ping"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskAgentMessageForLog(c.json), c.logged) << c.json;
}

class ManagedClientAloneTest : public ::testing::Test {
 protected:
  // Records the state notifications the core listeners hear.
  class StateListener : public VavoCoreListener {
   public:
    void OnManagedClientStateChanged(int32_t state, std::string_view detail) override {
      seen.emplace_back(state, std::string(detail));
    }
    std::vector<std::pair<int32_t, std::string>> seen;
  };

  void SetUp() override {
    RefreshClockCache();
    RegisterCoreListener(CoreListenerEntry(&listener_, "StateListener"));
    client_ = std::make_shared<ManagedClient>(nullptr);
  }
  void TearDown() override {
    client_.reset();
    UnregisterCoreListener(&listener_);
  }

  // Initialises the client with no server configured: it stays
  // NOT_CONFIGURED and makes no connection. A bootstrap token means the
  // console has approved the device already.
  void Init(const std::string& bootstrap_token = "") {
    auto configuration = std::make_shared<VavoConfig::Vyx>();
    configuration->bootstrap_token = bootstrap_token;
    CoreLock lock;
    client_->Init(nullptr, configuration);
  }

  void Receive(const std::string& bytes) {
    CoreLock lock;
    client_->OnSocketMessage(nullptr, bytes);
  }

  FakeClock clock_;
  ScopedLogMask mask_{0xffffffffu};
  CaptureLog log_;
  StateListener listener_;
  std::shared_ptr<ManagedClient> client_;
};

TEST_F(ManagedClientAloneTest, BadInputFromTheConsoleIsLoggedAndDropped) {
  Init("BOOTSTRAP");
  const struct {
    const char* bytes;
    const char* logged;
  } cases[] = {
      {"not json", "skip received data: message could not be parsed"},
      {R"({"m":"status")", "skip received data: message could not be parsed"},
      {"[1,2]", "received invalid message"},
      {R"({"type":"ping"})", "received invalid message"},
      {R"({"m":"Ping"})", "unsupported \"Ping\" message type"},
      {R"({"m":"pings"})", "unsupported \"pings\" message type"},
      {R"({"m":"ping"})", "Received ping message"},
      {R"({"m":"confirm"})", "Got invalid delivery confirmation message"},
      {R"({"m":"confirm","id":"12"})", "Delivery confirmation handler not found"},
      {R"({"m":"status","subsystem":"auth","status":"odd"})", "Process \"auth\". Unknown status odd"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    Receive(c.bytes);
    EXPECT_TRUE(log_.Contains(c.logged)) << c.bytes;
  }
  EXPECT_EQ(client_->state(), ManagedClientState::NOT_CONFIGURED);
}

TEST_F(ManagedClientAloneTest, RepliesWaitThirtySecondsAndEndInExactlyOneCallback) {
  Init();
  std::vector<std::string> calls;
  auto send = [&](const std::string& name) {
    BencodedDict message;
    message.SetTextCStr("m", "events");
    CoreLock lock;
    client_->SendWithConfirmation(
        message, [&calls, name](const BencodedDict*) { calls.push_back(name + " reply"); },
        [&calls, name] { calls.push_back(name + " timeout"); });
  };
  // Nothing can be sent without a server: the first waits under the empty
  // id, and the second, taking that id, times it out at once.
  send("first");
  EXPECT_TRUE(calls.empty());
  send("second");
  EXPECT_EQ(calls, std::vector<std::string>{"first timeout"});
  clock_.AdvanceSeconds(29);
  RefreshClockCache();
  {
    CoreLock lock;
    client_->ExpirePendingReplies(false);
  }
  EXPECT_EQ(calls.size(), 1u);
  clock_.AdvanceSeconds(1);
  RefreshClockCache();
  {
    CoreLock lock;
    client_->ExpirePendingReplies(false);
    client_->ExpirePendingReplies(true);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"first timeout", "second timeout"}));

  // A state change gives up every reply still awaited.
  send("third");
  {
    CoreLock lock;
    client_->SetState(ManagedClientState::NOT_CONNECTED);
  }
  EXPECT_EQ(calls.back(), "third timeout");
  // A sender the agent outlived sends nothing and calls neither callback.
  ManagedClient::EventsSender sender;
  {
    CoreLock lock;
    sender = client_->GetEventsSenderFunc();
  }
  client_.reset();
  const size_t before = calls.size();
  sender(BencodedDict(), [&calls](const BencodedDict*) { calls.push_back("late reply"); },
         [&calls] { calls.push_back("late timeout"); });
  EXPECT_EQ(calls.size(), before);
}

TEST_F(ManagedClientAloneTest, TheSameStateAndDetailIsToldOnce) {
  Init();
  listener_.seen.clear();
  CoreLock lock;
  client_->SetState(ManagedClientState::NOT_CONNECTED, "a");
  client_->SetState(ManagedClientState::NOT_CONNECTED, "a");
  client_->SetState(ManagedClientState::NOT_CONNECTED, "b");
  const std::vector<std::pair<int32_t, std::string>> expected = {{1, "a"}, {1, "b"}};
  EXPECT_EQ(listener_.seen, expected);
}

TEST_F(ManagedClientAloneTest, TheConsolesApprovalRepliesMoveTheState) {
  Init();
  ASSERT_EQ(client_->state(), ManagedClientState::NOT_CONFIGURED);
  // Neither a bootstrap token nor a fingerprint: the first approval is
  // pending, and a token was made.
  EXPECT_TRUE(client_->IsFirstApprovalPending());
  EXPECT_EQ(client_->context().client_token.size(), 52u);

  listener_.seen.clear();
  Receive(R"({"m":"status","subsystem":"auth","status":"pending","message":"Waiting for the admin"})");
  EXPECT_EQ(client_->state(), ManagedClientState::PENDING_APPROVAL);
  EXPECT_EQ(client_->state_detail(), "Waiting for the admin");
  ASSERT_EQ(listener_.seen.size(), 1u);
  EXPECT_EQ(listener_.seen[0], std::make_pair(int32_t{4}, std::string("Waiting for the admin")));

  // Approval without a connection to read the server's certificate from
  // changes nothing.
  Receive(R"({"m":"status","subsystem":"auth","status":"approved"})");
  EXPECT_TRUE(log_.Contains("VYX[PENDING_APPROVAL][-1]: received \"status\" message"));
  EXPECT_TRUE(log_.Contains("Auth failed: can't get server fingerprint"));
  EXPECT_EQ(client_->state(), ManagedClientState::PENDING_APPROVAL);

  // A console of another subsystem, and the console's token taking the place
  // of the agent's own.
  Receive(R"({"m":"status","subsystem":"other","status":"declined"})");
  EXPECT_EQ(client_->state(), ManagedClientState::PENDING_APPROVAL);
  Receive(R"({"m":"status","subsystem":"auth","status":"pending","client_token":"GIVEN"})");
  EXPECT_EQ(client_->context().client_token, "GIVEN");

  Receive(R"({"m":"status","subsystem":"auth","status":"declined","message":"no"})");
  EXPECT_TRUE(log_.Contains("Auth req declined, server err: no"));
  EXPECT_EQ(client_->state(), ManagedClientState::DECLINED);
  EXPECT_TRUE(client_->context().client_token.empty());
  EXPECT_TRUE(client_->IsFirstApprovalPending());
  // The tick leaves a declined agent alone.
  {
    CoreLock lock;
    client_->OnSecondsTick(0);
  }
  EXPECT_EQ(client_->state(), ManagedClientState::DECLINED);
}

TEST_F(ManagedClientAloneTest, UntilTheFirstApprovalOnlyStatusConfirmAndPingAreTaken) {
  Init();
  ASSERT_TRUE(client_->IsFirstApprovalPending());
  for (const char* type : {"policy", "action", "action_cancel", "event", "vostrelCpu"}) {
    log_.Clear();
    Receive(std::string(R"({"m":")") + type + R"("})");
    EXPECT_TRUE(log_.Contains(std::string("skip \"") + type + "\" message before approval")) << type;
  }
}

TEST_F(ManagedClientAloneTest, SharedPreferencesReplaceTheirNamesUntilOneIsMissing) {
  BencodedDict policy = JsonDict(R"({"folders":{
      "preferences":{"fast":{"use_lan":1},"slow":{"use_lan":0}},
      "items":[{"id":"a","preferences":"fast"},
               {"id":"b","preferences":{"own":1}},
               {"id":"c"},
               {"id":"d","preferences":"slow"},
               {"id":"e","preferences":"missing"},
               {"id":"f","preferences":"fast"}]}})");
  CoreLock lock;
  client_->ResolveSharedPreferences(policy);
  const BencodedList& items = *policy.GetDict("folders")->GetListConst("items");
  auto preferences = [&](size_t i) { return BencView(*items.GetDictConst(i)).ToJson(); };
  EXPECT_EQ(preferences(0), R"({"id":"a","preferences":{"use_lan":1}})");
  EXPECT_EQ(preferences(1), R"({"id":"b","preferences":{"own":1}})");
  EXPECT_EQ(preferences(2), R"({"id":"c"})");
  EXPECT_EQ(preferences(3), R"({"id":"d","preferences":{"use_lan":0}})");
  EXPECT_EQ(preferences(4), R"({"id":"e","preferences":"missing"})");
  EXPECT_EQ(preferences(5), R"({"id":"f","preferences":"fast"})");
  EXPECT_TRUE(log_.Contains("shared preference missing not found"));

  // An element that is no dictionary ends the walk; no "items", nothing.
  BencodedDict odd = JsonDict(R"({"folders":{"preferences":{"p":{"x":1}},"items":[1,{"preferences":"p"}]}})");
  client_->ResolveSharedPreferences(odd);
  EXPECT_EQ(BencView(*odd.GetDict("folders")->GetListConst("items")->GetDictConst(1)).ToJson(),
            R"({"preferences":"p"})");
  BencodedDict none = JsonDict(R"({"folders":{"preferences":{}}})");
  client_->ResolveSharedPreferences(none);
  EXPECT_EQ(none.ToJson(), R"({"folders":{"preferences":{}}})");
}

TEST_F(ManagedClientAloneTest, TheManagementHostStandsForTheServersHostAndAnEventsServerIsDrawn) {
  struct Case {
    const char* server;
    const char* entry;
    const char* expanded;
  };
  const Case cases[] = {
      {"127.0.0.3:8443", "{MANAGEMENT_HOST}:3000", "127.0.0.3:3000"},
      {"127.0.0.3:8443", "a{MANAGEMENT_HOST}b{MANAGEMENT_HOST}", "a127.0.0.3b{MANAGEMENT_HOST}"},
      {"127.0.0.3:8443", "127.0.0.4:1", "127.0.0.4:1"},
      {"[::1]:8443", "{MANAGEMENT_HOST}:3000", "[::1]:3000"},
  };
  for (const Case& c : cases) {
    auto configuration = std::make_shared<VavoConfig::Vyx>();
    configuration->host = c.server;
    client_ = std::make_shared<ManagedClient>(nullptr);
    CoreLock lock;
    client_->Init(nullptr, configuration);
    EXPECT_EQ(client_->ExpandManagementHost(c.entry), c.expanded) << c.server << " " << c.entry;
  }

  // Each application draws again among the entries, the empty one after a
  // final ";" included; without lookups nothing waits and nothing is
  // installed.
  SeedRandomGeneratorWord(118);
  std::set<std::string> chosen;
  CoreLock lock;
  for (int i = 0; i < 200 && chosen.size() < 3; ++i) {
    const BencodedDict section = JsonDict(R"({"events_servers":"{MANAGEMENT_HOST}:1;127.0.0.5:2;"})");
    EXPECT_EQ(client_->ProcessConnectivitySettings(section, 1, 0, false), ManagedClient::kPolicyApplied);
    chosen.insert(client_->context().events_server_address);
  }
  EXPECT_EQ(chosen, (std::set<std::string>{"", "[::1]:1", "127.0.0.5:2"}));
  EXPECT_EQ(client_->folder_config(), nullptr);
}

}  // namespace
}  // namespace zuza
