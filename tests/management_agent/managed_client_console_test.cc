// The agent of a running manager against a stand-in console on loopback, in
// the test's network namespace: the first connection and approval with the
// pinning of the console's certificate, the console's other answers, lost
// connections and their reconnects, confirmations, bad input, silence and a
// network reload.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/number_text.h"
#include "codec/benc_dict.h"
#include "config/management_server_address.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "management_agent/agent_console_fixture.h"
#include "support/json_dict.h"
#include "management_agent/managed_client.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/file_checks.h"

namespace zuza {
namespace {

TEST_F(AgentConsoleTest, AFirstTimeAgentWaitsForApprovalThenPinsTheConsole) {
  StartWithConsole(NormalizeServerAddress(console_.address()));
  ASSERT_TRUE(console_.WaitForMessages(1));
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  EXPECT_TRUE(DirectoryExists(managed_root_.c_str())) << "the managed folders root is made at start";

  // The introduction: keys in byte order, no spaces, the time, a new token
  // and no bootstrap token.
  const std::string id_text = console_.received()[0].json;
  const BencodedDict id = JsonDict(id_text);
  EXPECT_EQ(id.ToJson(), id_text);
  EXPECT_EQ(id.GetString("m"), "id");
  EXPECT_GT(id.GetInt64("ts"), 0);
  EXPECT_EQ(id.GetString("client_token").size(), 52u);
  EXPECT_EQ(id.Find("bootstrap_token"), nullptr);
  EXPECT_EQ(id.GetString("storage"), managed_root_);
  EXPECT_EQ(id.GetString("peer").size(), 32u);
  EXPECT_NE(id.GetDictConst("macros"), nullptr);
  {
    CoreLock lock;
    ASSERT_GE(states_.states.size(), 2u);
    EXPECT_EQ(states_.states[states_.states.size() - 2].first, State::CONNECTING);
    EXPECT_EQ(states_.states.back().first, State::PENDING_APPROVAL);
  }

  // Awaiting approval only "id" and "ping" leave.
  std::shared_ptr<ManagedClient> client = Client();
  OnCore([&] {
    for (const char* type : {"pings", "status", "ping"}) {
      BencodedDict message;
      message.SetTextCStr("m", type);
      client->SendMessage(message, false);
    }
  });
  ASSERT_TRUE(console_.WaitForMessages(2));
  EXPECT_EQ(Received(1).ToJson().find(R"("m":"ping")") != std::string::npos, true) << console_.received()[1].json;

  Approve();
  EXPECT_TRUE(log_.Contains("VYX[0x"));
  EXPECT_TRUE(log_.Contains("]: Auth req approved"));
  EXPECT_EQ(console_.received().size(), 2u) << "nothing else left while waiting";
  const BencodedDict context = SavedAgentContext();
  EXPECT_EQ(context.GetBytes("fingerprint"), console_.fingerprint());
  EXPECT_EQ(context.GetString("management_server_address"), console_.address());
  EXPECT_EQ(context.GetString("client_token"), id.GetString("client_token"));

  // After a restart the agent trusts only that certificate.
  const uint16_t port = console_.port();
  DestroyVavoManager();
  console_.Stop();
  ConsoleStandIn impostor(1, port);
  ASSERT_NE(impostor.fingerprint(), console_.fingerprint());
  StartWithConsole(NormalizeServerAddress(impostor.address()));
  ASSERT_TRUE(impostor.WaitFor([&] { return impostor.attempts() >= 1; }));
  client = Client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(WaitUnderLock([&] {
    return client->state() == State::NOT_CONNECTED && !client->state_detail().empty();
  }));
  EXPECT_EQ(impostor.connections(), 0u) << "no handshake finished with another certificate";
  EXPECT_TRUE(client->context().server_fingerprint);
}

// The pinned fingerprint comes from the configuration file; the console
// presents another certificate. The TCP connection is made every time, but
// the agent is never connected: not for a moment, and nothing leaves it.
TEST_F(AgentConsoleTest, AConsoleWhoseCertificateFailsTheCheckIsNeverConnected) {
  ByteVector pinned;
  {
    ConsoleStandIn other(1);
    pinned = other.fingerprint();
  }
  ASSERT_NE(pinned, console_.fingerprint());
  StartWithConsole(console_.address(), "",
                   R"(, "management_server": {"cert_authority_fingerprint": ")" + HexEncodeLower(pinned) + R"("})");
  const std::shared_ptr<ManagedClient> client = Client();
  ASSERT_TRUE(client);
  // The first two losses reconnect at once; the third waits for a timer the
  // fake clock never fires.
  ASSERT_TRUE(WaitUnderLock([&] {
    return client->connection_count() == 3 && client->state() == State::NOT_CONNECTED &&
           !client->state_detail().empty();
  }));
  ASSERT_TRUE(console_.WaitFor([&] { return console_.attempts() == 3; }));
  EXPECT_EQ(console_.connections(), 0u);
  EXPECT_TRUE(console_.received().empty());
  EXPECT_FALSE(log_.Contains("established outbound connection"));
  CoreLock lock;
  size_t connecting = 0;
  for (const auto& [state, detail] : states_.states) {
    EXPECT_NE(state, State::CONNECTED) << detail;
    EXPECT_NE(state, State::PENDING_APPROVAL) << detail;
    if (state == State::CONNECTING) ++connecting;
  }
  EXPECT_EQ(connecting, 3u);
}

TEST_F(AgentConsoleTest, PendingShowsTheConsolesTextAndADeclineForgetsTheToken) {
  StartWithConsole(console_.address());
  ASSERT_TRUE(console_.WaitForConnections(1));
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"pending","message":"Ask your admin"})"));
  const std::shared_ptr<ManagedClient> client = Client();
  ASSERT_TRUE(WaitUnderLock([&] { return client->state_detail() == "Ask your admin"; }));
  {
    CoreLock lock;
    EXPECT_EQ(states_.states.back(), std::make_pair(State::PENDING_APPROVAL, std::string("Ask your admin")));
  }
  // The "id" leaves once the handshake is done, as the state changes: the
  // console may have it only after the agent has the console's answer.
  ASSERT_TRUE(console_.WaitForMessages(1));
  const std::string first_token = Received(0).GetString("client_token");

  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"declined","message":"no"})"));
  ASSERT_TRUE(WaitForState(State::DECLINED));
  ASSERT_TRUE(console_.WaitForClosed(0));
  {
    CoreLock lock;
    EXPECT_TRUE(client->context().client_token.empty());
  }
  // Ticks leave a declined agent alone.
  Advance(120);
  OnCore([&] {
    client->OnSecondsTick(0);
    EXPECT_EQ(client->state(), State::DECLINED);
  });
  EXPECT_EQ(console_.attempts(), 1u);

  // The same address again starts over with a new token.
  OnCore([&] { EXPECT_TRUE(client->SetServerAddress(client->GetServerAddress())); });
  ASSERT_TRUE(console_.WaitForMessages(2));
  const std::string second_token = Received(1).GetString("client_token");
  EXPECT_EQ(second_token.size(), 52u);
  EXPECT_NE(second_token, first_token);
}

TEST_F(AgentConsoleTest, TheFirstTwoLossesReconnectAtOnceLaterOnesWait) {
  StartWithConsole(console_.address());
  for (size_t loss = 1; loss <= 2; ++loss) {
    ASSERT_TRUE(console_.WaitForConnections(loss));
    console_.CloseAll();
    ASSERT_TRUE(console_.WaitForConnections(loss + 1)) << "loss " << loss;
  }
  // The third loss waits: the next tick arms the timer, which counts from
  // the last attempt.
  log_.Clear();
  console_.CloseAll();
  ASSERT_TRUE(console_.WaitForClosed(2));
  ASSERT_TRUE(WaitForState(State::NOT_CONNECTED));
  Advance(1);
  ASSERT_TRUE(log_.WaitFor("connection will be rechecked in 30 seconds"));
  EXPECT_EQ(console_.attempts(), 3u);
  Advance(29);
  ASSERT_TRUE(console_.WaitForConnections(4));

  // A server error: forgotten token, a random delay.
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  log_.Clear();
  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"error","error":7})"));
  ASSERT_TRUE(console_.WaitForClosed(3));
  ASSERT_TRUE(WaitForState(State::NOT_CONNECTED));
  Advance(1);
  ASSERT_TRUE(log_.WaitFor("connection will be rechecked in"));
  std::smatch match;
  bool found = false;
  for (const std::string& line : log_.Lines()) {
    static const std::regex pattern("connection will be rechecked in ([0-9]+) seconds");
    if (std::regex_search(line, match, pattern)) {
      const long delay = std::stol(match[1]);
      EXPECT_GE(delay, 0);
      EXPECT_LE(delay, 899);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(AgentConsoleTest, ConfirmationsReachTheirCallbacks) {
  StartWithConsole(console_.address());
  Approve();
  const std::shared_ptr<ManagedClient> client = Client();
  // The manager's shutdown gives up what is still awaited, after this body.
  auto calls_made = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& calls = *calls_made;
  auto send = [&](const char* name) {
    OnCore([&, name] {
      BencodedDict message;
      message.SetTextCStr("m", "events");
      client->SendWithConfirmation(
          message,
          [calls_made, name](const BencodedDict* data) {
            calls_made->push_back(std::string(name) + (data ? " " + data->ToJson() : " null"));
          },
          [calls_made, name] { calls_made->push_back(std::string(name) + " timeout"); });
    });
  };
  send("first");
  send("second");
  ASSERT_TRUE(console_.WaitForMessages(3));
  const std::string first_id = Received(1).GetString("confirmId");
  const std::string second_id = Received(2).GetString("confirmId");
  ASSERT_FALSE(first_id.empty());
  ASSERT_NE(first_id, second_id);
  ASSERT_TRUE(console_.Send(R"({"m":"confirm","id":")" + second_id + R"("})"));
  ASSERT_TRUE(console_.Send(R"({"m":"confirm","id":")" + first_id + R"(","data":{"delay":5}})"));
  ASSERT_TRUE(WaitUnderLock([&] { return calls.size() == 2; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"second null", "first {\"delay\":5}"}));
  // A second confirmation of the same id finds nothing waiting.
  ASSERT_TRUE(console_.Send(R"({"m":"confirm","id":")" + first_id + R"("})"));
  ASSERT_TRUE(log_.WaitFor("Delivery confirmation handler not found"));
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(AgentConsoleTest, BadInputLeavesTheLinkUpAndAnOversizedLengthReconnects) {
  StartWithConsole(console_.address());
  Approve();
  for (const char* bad : {"no json", "[1,2]", R"({"type":"x"})", R"({"m":"Ping"})"}) {
    ASSERT_TRUE(console_.Send(bad));
  }
  ASSERT_TRUE(log_.WaitFor("unsupported \"Ping\" message type"));
  EXPECT_TRUE(log_.Contains("skip received data: message could not be parsed"));
  EXPECT_TRUE(log_.Contains("received invalid message"));
  EXPECT_TRUE(console_.IsOpen(0));
  EXPECT_EQ(Client()->state(), State::CONNECTED);

  // A length the agent will not hold closes the connection; it is the
  // first loss, so the agent is back at once.
  const uint64_t too_long = VavoMessageSocket::MaxFrameLength(SettingsView(g_main_settings)) + 1;
  const std::string length{static_cast<char>(too_long >> 24), static_cast<char>(too_long >> 16),
                           static_cast<char>(too_long >> 8), static_cast<char>(too_long)};
  ASSERT_TRUE(console_.SendRaw(length));
  ASSERT_TRUE(console_.WaitForClosed(0));
  ASSERT_TRUE(log_.WaitFor("received packet with invalid size"));
  ASSERT_TRUE(console_.WaitForConnections(2));
}

TEST_F(AgentConsoleTest, SilenceClosesTheConnectionAndAReloadStopsTheAgentUntilItEnds) {
  StartWithConsole(console_.address());
  ASSERT_TRUE(console_.WaitForConnections(1));
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  Advance(ManagedClient::kConnectTimeoutSeconds);
  ASSERT_TRUE(console_.WaitForClosed(0));
  ASSERT_TRUE(log_.WaitFor("reached EOF"));
  EXPECT_TRUE(log_.Contains("timeout"));
  ASSERT_TRUE(console_.WaitForConnections(2)) << "the first loss reconnects at once";

  // After a message the console has three ping intervals from then.
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  Advance(600);
  ASSERT_TRUE(console_.Send(R"({"m":"ping"})"));
  ASSERT_TRUE(log_.WaitFor("Received ping message"));
  Advance(600);
  OnCore([] {});
  EXPECT_TRUE(console_.IsOpen(1)) << "900 s after the connection, 600 s after the message";
  Advance(3 * ManagedClient::kDefaultPingInterval - 600);
  ASSERT_TRUE(console_.WaitForClosed(1));
  ASSERT_TRUE(console_.WaitForConnections(3)) << "the second loss reconnects at once";

  // A network reload: no connection until it has ended.
  ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
  {
    CoreLock lock;
    states_.states.clear();
    ASSERT_TRUE(GetVavoManager()->ChangeNetwork(NetworkState::ConnectionType::WIRED_NETWORK));
    EXPECT_EQ(Client()->state(), State::STOPPED);
  }
  ASSERT_TRUE(console_.WaitForClosed(2));
  ASSERT_TRUE(console_.WaitForConnections(4));
  CoreLock lock;
  ASSERT_GE(states_.states.size(), 3u);
  EXPECT_EQ(states_.states[0].first, State::STOPPED);
  EXPECT_EQ(states_.states[1].first, State::NOT_CONNECTED);
  EXPECT_EQ(states_.states[2].first, State::CONNECTING);
}

TEST_F(AgentConsoleTest, WithoutAServerThereIsNoAgentAndNothingOfIt) {
  StartWithConsole("");
  EXPECT_EQ(Client(), nullptr);
  OnCore([] { ASSERT_TRUE(GetVavoManager()->SaveState()); });
  EXPECT_EQ(ContentsOf(StatePath()).find("3:VYX"), std::string::npos);
  EXPECT_FALSE(DirectoryExists(managed_root_.c_str()));
}

}  // namespace
}  // namespace zuza
