// The console's network speed test between two daemons run whole, each
// managed by a stand-in console of its own: both consoles start a test of
// one secret, the tests find each other by LAN discovery and measure, and
// every status line reaches the console as a progress reply up to the one
// final reply. A cancel in the middle of a test ends it for good: the peer's
// test loses its stream and ends long before its duration.
//
// The LAN is a veth pair between a network namespace of the test's own (a,
// at 10.77.0.1) and a far one (b, at 10.77.0.2), each with its console on
// its own loopback; nothing else is reachable, so no tracker, relay or port
// mapping is ever asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "daemon/daemon_node.h"
#include "management_agent/console_actions_fixture.h"
#include "management_agent/console_stand_in.h"
#include "support/background_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/veth_pair.h"

namespace zuza {
namespace console_speed_test_pair_test {

using daemon_pair::DaemonNode;
using daemon_pair::FreeLoopbackPort;

constexpr char kSecret[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";
// Two daemons started, finding each other and testing, in a sanitizer build
// on a busy machine.
constexpr std::chrono::seconds kTestBound(120);

bool HasFinal(const std::vector<BencodedDict>& replies) {
  for (const BencodedDict& reply : replies) {
    if (reply.GetInt("complete") == 1) return true;
  }
  return false;
}

// A reply's "info" starts with the prefix and holds the part.
bool AnyInfoHas(const std::vector<BencodedDict>& replies, const std::string& prefix,
                const std::string& part) {
  for (const BencodedDict& reply : replies) {
    const std::string info = reply.GetString("info");
    if (info.rfind(prefix, 0) == 0 && info.find(part) != std::string::npos) return true;
  }
  return false;
}

// The downloader's rate of the last second, such as "1.2 MB/s".
bool IsRate(const BencodedDict& reply) {
  const std::string info = reply.GetString("info");
  return info.size() > 2 && info.compare(info.size() - 2, 2, "/s") == 0;
}

std::string AllOf(const std::vector<BencodedDict>& replies) {
  std::string text;
  for (const BencodedDict& reply : replies) text += reply.ToJson() + "\n";
  return text;
}

// Every reply is a progress reply: an "info" text and a "complete" flag, no
// error; the final one (complete 1) comes at most once and last.
void ExpectProgressReplies(const std::vector<BencodedDict>& replies) {
  for (size_t i = 0; i < replies.size(); ++i) {
    const BencodedDict& reply = replies[i];
    EXPECT_EQ(reply.Find("error"), nullptr) << reply.ToJson();
    EXPECT_NE(reply.Find("info"), nullptr) << reply.ToJson();
    const int64_t complete = reply.GetInt("complete", -1);
    if (i + 1 < replies.size()) {
      EXPECT_EQ(complete, 0) << i << ": " << reply.ToJson();
    } else {
      EXPECT_TRUE(complete == 0 || complete == 1) << reply.ToJson();
    }
  }
}

std::string SpeedRequest(const std::string& token, int direction, int duration) {
  return R"({"m":"action","action":"testNetworkSpeed","token":")" + token + R"(","secret":")" + kSecret +
         R"(","direction":)" + std::to_string(direction) + R"(,"duration":)" + std::to_string(duration) +
         R"(,"connectTimeout":60,"packetSize":65536,"bufferSize":4194304})";
}

// One daemon with its console, both in the namespace of the thread that
// made them.
struct ManagedNode {
  ManagedNode(const TempDir& dir, const std::string& name) : port(FreeLoopbackPort()) {
    // The speed test is uTP3 only, and the daemon's datagram transports
    // read the switch once, as they start.
    node = std::make_unique<DaemonNode>(dir, name, kSecret, port, port,
                                        "  \"management_server\": {\"host\": \"" + console.address() +
                                            "\"},\n  \"net.enable_utp3\": true,\n"
                                            "  \"folder_defaults.use_tracker\": false,\n"
                                            "  \"folder_defaults.use_relay\": false,\n");
    node->SetNoConfiguredFolders();
  }

  // Started, introduced to its console and approved.
  bool Start() {
    return node->Start() && console.WaitForMessages(1) &&
           console.Send(R"({"m":"status","subsystem":"auth","status":"approved"})");
  }

  // The console has answered every request sent before: the cancel of a
  // token nobody uses is answered in turn.
  bool Barrier(const std::string& token) {
    return console.Send(R"({"m":"action_cancel","token":")" + token + R"("})") &&
           console.WaitFor([&] { return CancelReplies(token).size() == 1; });
  }

  std::vector<BencodedDict> CancelReplies(const std::string& token) const {
    return ConsoleRepliesFor(console, token, "action_cancel");
  }

  const int port;
  ConsoleStandIn console;
  std::unique_ptr<DaemonNode> node;
};

class ConsoleSpeedTestPairTest : public testing::Test {
 protected:
  void SetUp() override {
    bool b_started = false;
    pair_ =
        std::make_unique<VethPair>("ip addr add 10.77.0.1/24 dev %own && ip route add default dev %own",
                                   "ip addr add 10.77.0.2/24 dev %far && ip route add default dev %far", [&] {
                                     b_ = std::make_unique<ManagedNode>(dir_, "b");
                                     b_started = b_->Start();
                                     return b_started;
                                   });
    if (!pair_->ready()) {
      if (b_ && !b_started) GTEST_FAIL() << "b did not start:\n" << b_->node->Log();
      GTEST_SKIP() << "no pair of network namespaces can be made here";
    }
    a_ = std::make_unique<ManagedNode>(dir_, "a");
    ASSERT_TRUE(a_->Start()) << a_->node->Log();
  }

  // Both daemons stop with status 0, before the namespaces go.
  void TearDown() override {
    for (std::unique_ptr<ManagedNode>* side : {&a_, &b_}) {
      if (!*side) continue;
      EXPECT_TRUE((*side)->node->Stop()) << (*side)->node->name() << ":\n" << (*side)->node->Log();
      side->reset();
    }
    pair_.reset();
  }

  std::string Logs() const { return "--- a:\n" + a_->node->Log() + "\n--- b:\n" + b_->node->Log(); }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.MakeDirs("home").c_str()};
  ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF"};
  ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};
  std::unique_ptr<VethPair> pair_;
  std::unique_ptr<ManagedNode> a_;
  std::unique_ptr<ManagedNode> b_;
};

TEST_F(ConsoleSpeedTestPairTest, ProgressRepliesReachTheConsoleUpToTheFinalOne) {
  ASSERT_TRUE(a_->console.Send(SpeedRequest("up", 2, 3)));
  ASSERT_TRUE(b_->console.Send(SpeedRequest("down", 1, 3)));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return HasFinal(ConsoleRepliesFor(a_->console, "up")) &&
               HasFinal(ConsoleRepliesFor(b_->console, "down"));
      },
      kTestBound))
      << Logs();
  // Nothing follows the final reply.
  ASSERT_TRUE(a_->Barrier("after-up"));
  ASSERT_TRUE(b_->Barrier("after-down"));
  const std::vector<BencodedDict> up = ConsoleRepliesFor(a_->console, "up");
  const std::vector<BencodedDict> down = ConsoleRepliesFor(b_->console, "down");
  SCOPED_TRACE("a:\n" + AllOf(up) + "b:\n" + AllOf(down));
  ExpectProgressReplies(up);
  ExpectProgressReplies(down);
  ASSERT_GE(up.size(), 3u);
  ASSERT_GE(down.size(), 3u);
  EXPECT_EQ(up.front().GetString("info"), "starting speed test, direction: upload");
  EXPECT_EQ(down.front().GetString("info"), "starting speed test, direction: download");
  // The uploader found the downloader on the LAN, over uTP3, and opened the
  // stream to it.
  EXPECT_TRUE(AnyInfoHas(up, "found peer [", "] 10.77.0.2:" + std::to_string(b_->port) + " transport:uTP3 "));
  EXPECT_TRUE(AnyInfoHas(up, "opening outgoing tunnel", ""));
  EXPECT_TRUE(AnyInfoHas(down, "got incoming connection from peer [", ""));
  // A measured test ends with an empty text, a failed one says so.
  EXPECT_EQ(up.back().GetString("info"), "");
  EXPECT_EQ(down.back().GetString("info"), "");
  EXPECT_TRUE(std::any_of(down.begin(), down.end(), IsRate));
  EXPECT_FALSE(std::any_of(up.begin(), up.end(), IsRate));
}

TEST_F(ConsoleSpeedTestPairTest, ACancelledTestEndsOnBothSidesWithNothingAfterIt) {
  // Both would run for ten minutes.
  ASSERT_TRUE(a_->console.Send(SpeedRequest("up", 2, 600)));
  ASSERT_TRUE(b_->console.Send(SpeedRequest("down", 1, 600)));
  // Data flows: the downloader reports a rate.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<BencodedDict> down = ConsoleRepliesFor(b_->console, "down");
        return std::any_of(down.begin(), down.end(), IsRate);
      },
      kTestBound))
      << Logs();
  ASSERT_TRUE(a_->console.Send(R"({"m":"action_cancel","token":"up"})"));
  ASSERT_TRUE(a_->console.WaitFor([&] { return !a_->CancelReplies("up").empty(); }));
  const BencodedDict cancel = a_->CancelReplies("up").front();
  EXPECT_EQ(cancel.Find("error"), nullptr) << cancel.ToJson();

  // The holder ends and takes the test with it: the token is free again,
  // a later cancel is not found ...
  size_t asked = 1;
  const bool ended = WaitUntil(
      [&] {
        const std::vector<BencodedDict> replies = a_->CancelReplies("up");
        if (replies.size() < asked) return false;
        if (replies.back().GetString("error") == "Not Found") return true;
        ++asked;
        return !a_->console.Send(R"({"m":"action_cancel","token":"up"})");
      },
      kTestBound);
  ASSERT_TRUE(ended && a_->CancelReplies("up").back().GetString("error") == "Not Found") << Logs();
  // ... and the peer's test loses its stream and ends.
  ASSERT_TRUE(WaitUntil([&] { return HasFinal(ConsoleRepliesFor(b_->console, "down")); }, kTestBound))
      << Logs();

  const size_t replies = ConsoleRepliesFor(a_->console, "up").size();
  ASSERT_TRUE(a_->Barrier("after-up"));
  const std::vector<BencodedDict> up = ConsoleRepliesFor(a_->console, "up");
  SCOPED_TRACE("a:\n" + AllOf(up));
  EXPECT_EQ(up.size(), replies);
  // The cancelled test never reached a final status.
  ExpectProgressReplies(up);
  EXPECT_FALSE(HasFinal(up));
  ExpectProgressReplies(ConsoleRepliesFor(b_->console, "down"));
}

}  // namespace console_speed_test_pair_test
}  // namespace zuza
