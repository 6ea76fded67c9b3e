#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "net/bandwidth_channel.h"
#include "net/net_stats.h"
#include "net/socket_stats.h"
#include "net/socket_table.h"
#include "netconfig/network_config.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "tcp_test_support.h"

namespace zuza {
namespace {

using tcp_test::LoopbackPeer;
using tcp_test::Outcome;
using tcp_test::Probe;
using tcp_test::PumpUntil;
using tcp_test::V4;
using tcp_test::V6;

class TcpSocketTest : public tcp_test::SocketTableTest {
 protected:
  // A probe connected to a fresh loopback peer.
  Probe* Connected(std::shared_ptr<Outcome> outcome, LoopbackPeer* peer, BandwidthChannel* channel = nullptr) {
    auto* probe = new Probe(outcome, channel);
    probe->ConnectTo(peer->address());
    EXPECT_TRUE(PumpUntil([&] {
      peer->Poll();
      return peer->accepted() && probe->state() == TcpState::kConnected;
    }));
    return probe;
  }
};

TEST_F(TcpSocketTest, NewSocketIsAnIdleTcpStream) {
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  EXPECT_EQ(probe->state(), TcpState::kIdle);
  EXPECT_EQ(probe->state_flags(), Socket::kCheckPending | Socket::kTcpStream);
  EXPECT_EQ(probe->GetEventMask(), 0x807u);
  EXPECT_FALSE(IsSpecifiedAddress(probe->remote_address()));
  EXPECT_EQ(probe->fd(), -1);
  DeleteSocket(probe);
  EXPECT_TRUE(outcome.destroyed);
}

TEST_F(TcpSocketTest, InvalidAddressesFailBeforeASocketExists) {
  const SockAddr cases[] = {V4("127.0.0.1", 0), V4("0.0.0.0", 80), V6("::", 80), V6("::1", 0)};
  for (const SockAddr& address : cases) {
    auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
    auto* probe = new Probe(outcome_holder);
    probe->ConnectTo(address);
    EXPECT_EQ(probe->fd(), -1);
    EXPECT_EQ(probe->error_code(), 103);
    ASSERT_NE(probe->error_text(), nullptr);
    EXPECT_STREQ(probe->error_text(), "invalid address");
    EXPECT_TRUE(probe->outgoing());
    ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
    EXPECT_EQ(outcome.error_text, "invalid address");
  }
}

TEST_F(TcpSocketTest, ConnectInClosingStateDoesNothing) {
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  probe->AddRef();  // keeps it from being deleted while the test looks
  probe->Close();
  LoopbackPeer peer;
  probe->ConnectTo(peer.address());
  probe->connect("127.0.0.1", peer.address().port);
  EXPECT_EQ(probe->fd(), -1);
  EXPECT_EQ(probe->state(), TcpState::kClosing);
  EXPECT_FALSE(probe->outgoing());
  SocketTable::Get().Sweep(false);
  EXPECT_FALSE(outcome.destroyed) << "outside references hold a closed socket";
  probe->ReleaseRef();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

// With a proxy and no_local_dns, names are not looked up here, except the
// proxy's own name while the proxy resolves the others. (Without the network
// thread a lookup fails at once with code 1.)
TEST_F(TcpSocketTest, NoLocalDnsRefusesLookupsBehindAProxy) {
  struct Case {
    const char* name;
    uint32_t proxy_type;
    bool resolve;
    const char* host;
    int error;
  } cases[] = {
      {"NoProxy", 0, false, "peer.example", 1},
      {"ProxiedName", 2, false, "peer.example", 103},
      {"ProxiedNameWithResolve", 2, true, "peer.example", 103},
      {"ProxyOwnNameWithResolve", 2, true, "proxy.example", 1},
      {"ProxyOwnNameWithoutResolve", 2, false, "proxy.example", 103},
  };
  settings_.no_local_dns.store(1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    config_->proxy_type = test.proxy_type;
    config_->proxy_resolve = test.resolve;
    config_->proxy_host = "proxy.example";
    config_.Apply();
    auto outcome_holder = std::make_shared<Outcome>();
    auto* probe = new Probe(outcome_holder);
    probe->connect(test.host, 80);
    EXPECT_EQ(probe->fd(), -1);
    EXPECT_EQ(probe->error_code(), test.error);
    EXPECT_EQ(probe->error_text(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return outcome_holder->destroyed; }));
  }
  settings_.no_local_dns.store(0);
}

TEST_F(TcpSocketTest, RefusedConnectReportsTheSystemError) {
  UniqueFd unused(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(unused.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(unused.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  probe->ConnectTo(V4("127.0.0.1", ntohs(address.sin_port)));
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  EXPECT_EQ(outcome.error_code, 111);
  EXPECT_EQ(outcome.error_text, "Connection refused");
  EXPECT_FALSE(outcome.connected);
  EXPECT_TRUE(log.Contains("TcpSocket::set_error["));
  EXPECT_TRUE(log.Contains("] 111 (Connection refused)"));
}

TEST_F(TcpSocketTest, ConnectsAndExchangesBytesBothWays) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  EXPECT_TRUE(outcome.connected);
  EXPECT_TRUE(probe->outgoing());
  EXPECT_TRUE(probe->remote_address().Equals(peer.address()));
  EXPECT_GE(probe->connect_duration_us(), 1u);

  ASSERT_TRUE(probe->Write("hello", 5));
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got() == "hello";
  }));
  peer.Send("world");
  ASSERT_TRUE(PumpUntil([&] { return outcome.received == "world"; }));

  peer.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  EXPECT_TRUE(outcome.saw_peer_closed);
}

TEST_F(TcpSocketTest, LargeWritesArriveWholeAndInOrder) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  std::string sent;
  std::mt19937 random(7);
  // Several chunks' worth, in pieces that straddle chunk boundaries.
  for (size_t piece : {size_t{1}, size_t{100000}, size_t{131071}, size_t{300000}, size_t{5}}) {
    std::string bytes(piece, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    ASSERT_TRUE(probe->Write(bytes.data(), bytes.size()));
    sent += bytes;
  }
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got().size() == sent.size();
  }));
  EXPECT_TRUE(peer.got() == sent);
  EXPECT_EQ(probe->send_queued(), 0u);

  std::string back(400000, '\0');
  for (char& c : back) c = static_cast<char>(random());
  peer.Send(back);
  ASSERT_TRUE(PumpUntil([&] { return outcome.received.size() == back.size(); }));
  EXPECT_TRUE(outcome.received == back);
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

// Bytes that are already waiting when the connect completes (a server's
// greeting) are read without any further event from the peer.
TEST_F(TcpSocketTest, DataWaitingAtConnectCompletionIsRead) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
  auto* probe = new Probe(outcome_holder);
  probe->ConnectTo(peer.address());
  for (int attempt = 0; attempt < 1000 && !peer.accepted(); ++attempt) peer.Poll();
  ASSERT_TRUE(peer.accepted());
  peer.Send("greeting");
  ASSERT_TRUE(PumpUntil([&] { return outcome_holder->received == "greeting"; }));
  EXPECT_TRUE(outcome_holder->connected);
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome_holder->destroyed; }));
}

// More queued buffers than one gathered write takes go out in order.
TEST_F(TcpSocketTest, ManySmallBuffersAreSentInOrder) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
  Probe* probe = Connected(outcome_holder, &peer);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string text = std::to_string(i) + ",";
    probe->QueueOwnedBuffer(std::vector<uint8_t>(text.begin(), text.end()));
    expected += text;
  }
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got().size() >= expected.size();
  }));
  EXPECT_EQ(peer.got(), expected);
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome_holder->destroyed; }));
}

TEST_F(TcpSocketTest, WriteRefusesEmptyDataAndClosedStates) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  probe->AddRef();
  EXPECT_FALSE(probe->Write("x", 0));
  EXPECT_EQ(probe->send_queued(), 0u);

  peer.ShutdownWrite();
  probe->close_on_end = false;
  ASSERT_TRUE(PumpUntil([&] { return probe->state() == TcpState::kPeerClosed; }));
  EXPECT_FALSE(probe->Write("x", 1));
  EXPECT_EQ(probe->send_queued(), 0u);

  probe->Close();
  EXPECT_FALSE(probe->Write("x", 1));
  EXPECT_EQ(probe->send_queued(), 0u);
  // A handed-over buffer is queued whatever the state.
  probe->QueueOwnedBuffer({'a', 'b'});
  EXPECT_EQ(probe->send_queued(), 2u);
  probe->ReleaseRef();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

TEST_F(TcpSocketTest, WriteFormattedQueuesTheText) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  SockAddr address = V4("10.0.0.1", 80);
  probe->WriteFormatted("GET %s HTTP/1.1\r\nHost: %A\r\n\r\n", "/x", &address);
  const std::string expected = "GET /x HTTP/1.1\r\nHost: 10.0.0.1:80\r\n\r\n";
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got().size() >= expected.size();
  }));
  EXPECT_EQ(peer.got(), expected);
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

// Loopback peers are exempt from the limits unless this is set.
struct RateLimitLocalPeers {
  explicit RateLimitLocalPeers(MainSettings& settings) : settings(settings) {
    settings.rate_limit_local_peers.store(1);
  }
  ~RateLimitLocalPeers() { settings.rate_limit_local_peers.store(0); }
  MainSettings& settings;
};

// The peer's close with data still queued and no upload allowance left: the
// close adds 64 KiB to the allowance and that much is flushed at once.
TEST_F(TcpSocketTest, PeerCloseFlushesWithExtraAllowance) {
  RateLimitLocalPeers limit_loopback(settings_);
  NetStatsSet stats;
  BandwidthChannel channel(stats);
  channel.SetLimits(1024, 0);
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer, &channel);
  tcp_test::ProbeGuard guard(probe, outcome_holder);
  probe->AddRef();
  probe->close_on_end = false;
  ASSERT_NE(probe->socket_stats(), nullptr);
  const std::string data(200000, 'd');
  ASSERT_TRUE(probe->Write(data.data(), data.size()));
  // The entry starts with 512 bytes of allowance.
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got().size() == 512;
  }));
  EXPECT_EQ(probe->send_queued(), data.size() - 512);
  // Held back with the kernel ready for more: the loop must come back for
  // it even once the sweep is done with it.
  probe->ClearStateFlags(Socket::kCheckPending);
  EXPECT_TRUE(probe->NeedsPromptVisit());

  peer.ShutdownWrite();
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got().size() == 512 + 65536;
  }));
  EXPECT_EQ(probe->state(), TcpState::kPeerClosed);
  EXPECT_EQ(probe->send_queued(), data.size() - 512 - 65536);
  EXPECT_EQ(probe->socket_stats()->UploadAllowance(1 << 20), 0);
  EXPECT_FALSE(outcome.destroyed) << "queued data keeps the socket";
  probe->ReleaseRef();
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  EXPECT_EQ(channel.socket_count(), 0u);
}

// Reading stops at a spent download allowance and resumes from the network
// loop's service once the allowance is above the threshold.
TEST_F(TcpSocketTest, ReadingBlocksOnTheAllowanceAndResumes) {
  RateLimitLocalPeers limit_loopback(settings_);
  NetStatsSet stats;
  BandwidthChannel channel(stats);
  channel.SetLimits(0, 1024);
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer, &channel);
  tcp_test::ProbeGuard guard(probe, outcome_holder);
  peer.Send(std::string(3000, 'r'));
  ASSERT_TRUE(PumpUntil([&] { return outcome.received.size() == 512; }));
  ASSERT_TRUE(PumpUntil([&] { return (probe->state_flags() & Socket::kReadBlocked) != 0; }));
  // No event will come for it: the loop must come back for it.
  probe->ClearStateFlags(Socket::kCheckPending);
  EXPECT_TRUE(probe->NeedsPromptVisit());

  SocketStats* entry = probe->socket_stats();
  entry->AddDownloadAllowance(400);  // 400 left: not above the threshold
  TcpSocket::ServiceThrottledSockets(500);
  EXPECT_NE(probe->state_flags() & Socket::kReadBlocked, 0);
  entry->AddDownloadAllowance(3000);
  TcpSocket::ServiceThrottledSockets(500);
  EXPECT_EQ(probe->state_flags() & Socket::kReadBlocked, 0);
  EXPECT_NE(probe->state_flags() & Socket::kCheckPending, 0);
  ASSERT_TRUE(PumpUntil([&] { return outcome.received.size() == 3000; }));
  // All read, nothing to send: only an event brings more.
  probe->ClearStateFlags(Socket::kCheckPending);
  EXPECT_FALSE(probe->NeedsPromptVisit());
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

TEST_F(TcpSocketTest, PeerCloseIgnoredByTheOwnerBecomesAnEofError) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  probe->close_on_end = false;
  peer.Send("last");
  peer.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  EXPECT_EQ(outcome.received, "last");
  EXPECT_EQ(outcome.error_code, 103);
  EXPECT_EQ(outcome.error_text, "EOF");
}

TEST_F(TcpSocketTest, CloseWhenSentDeliversTheQueueFirst) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  const std::string data(500000, 'q');
  ASSERT_TRUE(probe->Write(data.data(), data.size()));
  probe->CloseWhenSent();
  EXPECT_EQ(probe->state(), TcpState::kClosing);
  ASSERT_TRUE(PumpUntil([&] { return peer.Poll() && outcome.destroyed; }));
  EXPECT_EQ(peer.got().size(), data.size());
}

TEST_F(TcpSocketTest, TimeoutRecordsAnApplicationError) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  probe->set_timeout(1);
  SocketTable::Get().Sweep(true);
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  EXPECT_EQ(outcome.error_code, 103);
  EXPECT_EQ(outcome.error_text, "application protocol level timeout");
}

TEST_F(TcpSocketTest, AcceptedDescriptorBecomesAConnectedSocket) {
  LoopbackPeer listener;
  UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_storage storage;
  socklen_t length = ToSockaddr(listener.address(), &storage);
  ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&storage), length), 0);
  ASSERT_TRUE(PumpUntil([&] {
    listener.Poll();
    return listener.accepted();
  }));
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  probe->AttachAccepted(UniqueFd(dup(listener.connection())));
  listener.CloseConnection();
  EXPECT_EQ(probe->state(), TcpState::kConnected);
  EXPECT_FALSE(probe->outgoing());
  EXPECT_TRUE(IsSpecifiedAddress(probe->remote_address()));
  ASSERT_EQ(send(client.Get(), "in", 2, 0), 2);
  ASSERT_TRUE(PumpUntil([&] { return outcome.received == "in"; }));
  ASSERT_TRUE(probe->Write("out", 3));
  char buffer[8] = {};
  ASSERT_TRUE(PumpUntil([&] { return recv(client.Get(), buffer, sizeof buffer, MSG_DONTWAIT) == 3; }));
  EXPECT_STREQ(buffer, "out");
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

TEST_F(TcpSocketTest, TakeOverMovesALiveConnection) {
  LoopbackPeer peer;
  auto first_outcome_holder = std::make_shared<Outcome>();
    Outcome& first_outcome = *first_outcome_holder;
  Probe* first = Connected(first_outcome_holder, &peer);
  peer.Send("early");
  ASSERT_TRUE(PumpUntil([&] { return first_outcome.received == "early"; }));
  ASSERT_TRUE(first->Write("queued", 6));

  auto second_outcome_holder = std::make_shared<Outcome>();
    Outcome& second_outcome = *second_outcome_holder;
  auto* second = new Probe(second_outcome_holder);
  second->TakeOver(first, true);
  EXPECT_EQ(first->fd(), -1);
  EXPECT_EQ(first->state(), TcpState::kClosing);
  EXPECT_EQ(first->state_flags(), Socket::kTcpStream);
  EXPECT_EQ(first->send_queued(), 0u);
  EXPECT_EQ(second->state(), TcpState::kConnected);
  EXPECT_TRUE(second->outgoing());
  EXPECT_EQ(second->send_queued(), 6u);
  EXPECT_TRUE(second->remote_address().Equals(peer.address()));
  // The old object goes on the next sweep that looks at it.
  first->SetStateFlags(Socket::kCheckPending);
  ASSERT_TRUE(PumpUntil([&] { return first_outcome.destroyed; }));

  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got() == "queued";
  }));
  peer.Send("late");
  ASSERT_TRUE(PumpUntil([&] { return second_outcome.received == "late"; }));
  second->Close();
  ASSERT_TRUE(PumpUntil([&] { return second_outcome.destroyed; }));
}

// Outgoing local ports: a busy port moves on to the next one up to and
// including the last port of the range; beyond it, or below the first port,
// the failure is reported.
class OutgoingPortTest : public TcpSocketTest {
 protected:
  // Finds `count` consecutive free ports and holds all but the last `free`
  // of them with plain bound sockets; the first port.
  uint16_t HoldPorts(int count, int free) {
    std::mt19937 random(static_cast<uint32_t>(getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
      const uint16_t base = static_cast<uint16_t>(20000 + random() % 30000);
      std::vector<UniqueFd> held;
      bool ok = true;
      for (int i = 0; i < count && ok; ++i) {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(base + i));
        ok = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        held.push_back(std::move(fd));
      }
      if (!ok) continue;
      held.resize(static_cast<size_t>(count - free));
      held_ = std::move(held);
      return base;
    }
    ADD_FAILURE() << "no free port range";
    return 0;
  }

  void UseRange(uint16_t first, uint16_t last) {
    config_->outgoing_address.InitAny(false);
    config_->outgoing_address.port = first;
    config_->outgoing_max_port = last;
    config_.Apply();
  }

  std::vector<UniqueFd> held_;
};

TEST_F(OutgoingPortTest, BusyPortsRetryUpToTheLastPort) {
  const uint16_t base = HoldPorts(3, 1);
  UseRange(base, base + 2);
  CaptureLog log;
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  probe->ConnectTo(peer.address());
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.accepted() && probe->state() == TcpState::kConnected;
  }));
  EXPECT_EQ(probe->local_port(), base + 2);
  EXPECT_TRUE(log.Contains("Can't bind connecting socket"));
  EXPECT_TRUE(log.Contains(":" + std::to_string(base + 1) + " - 98 "));
  EXPECT_EQ(probe->GetLocalPort(), base + 2);
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

TEST_F(OutgoingPortTest, FailuresOutsideTheRangeAreReported) {
  struct Case {
    const char* name;
    int held;          // ports held from the base
    int range_first;   // offsets from the base
    int range_last;
    int local_port;    // -1: the default (the first port)
  } cases[] = {
      {"EveryPortOfTheRangeBusy", 3, 0, 2, -1},
      {"NoRangeBeyondTheFirstPort", 1, 0, 0, -1},
      {"ExplicitPortBelowTheRange", 2, 1, 3, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CaptureLog log;
    const uint16_t base = HoldPorts(4, 4 - test.held);
    UseRange(static_cast<uint16_t>(base + test.range_first),
             test.range_last == 0 ? 0 : static_cast<uint16_t>(base + test.range_last));
    LoopbackPeer peer;
    auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
    auto* probe = new Probe(outcome_holder);
    if (test.local_port < 0) {
      probe->ConnectTo(peer.address());
    } else {
      probe->ConnectTo(peer.address(), static_cast<uint16_t>(base + test.local_port));
    }
    ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
    EXPECT_EQ(outcome.error_code, EADDRINUSE);
    EXPECT_FALSE(outcome.connected);
    peer.Poll();
    EXPECT_FALSE(peer.accepted());
  }
}

// A restricted socket binds to the outgoing address whatever the remote
// family, so a connection of the other family fails at the bind.
TEST_F(TcpSocketTest, RestrictedSocketsBindTheOutgoingAddress) {
  struct Case {
    const char* name;
    bool restricted;
    const char* peer;
    bool connects;
    const char* local;
  } cases[] = {
      {"RestrictedSameFamily", true, "127.0.0.1", true, "127.0.0.1"},
      {"RestrictedOtherFamily", true, "::1", false, nullptr},
      {"UnrestrictedOtherFamily", false, "::1", true, "::1"},
  };
  config_->outgoing_address = V4("127.0.0.1", 0);
  config_.Apply();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CaptureLog log;
    LoopbackPeer peer(test.peer);
    auto outcome_holder = std::make_shared<Outcome>();
    auto* probe = new Probe(outcome_holder);
    if (!test.restricted) probe->ClearOptions(Socket::kRestricted);
    probe->ConnectTo(peer.address());
    if (test.connects) {
      ASSERT_TRUE(PumpUntil([&] { return outcome_holder->connected; }));
      SockAddr local = probe->GetLocalAddress();
      local.port = 0;
      EXPECT_TRUE(local.Equals(strchr(test.local, ':') ? V6(test.local, 0) : V4(test.local, 0)));
      probe->Close();
    } else {
      EXPECT_NE(probe->error_code(), 0);
      EXPECT_TRUE(log.Contains("Can't bind connecting socket"));
    }
    ASSERT_TRUE(PumpUntil([&] { return outcome_holder->destroyed; }));
    EXPECT_EQ(outcome_holder->connected, test.connects);
  }
}

// Read-queue helpers over data that spans chunks.
TEST_F(TcpSocketTest, ReadHelpersWorkAcrossChunks) {
  class Reader : public Probe {
   public:
    using Probe::Probe;
    std::function<bool(Reader&)> consume;

   protected:
    bool OnData() override { return consume && consume(*this); }
  };
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* reader = new Reader(outcome_holder);
  reader->consume = [](Reader&) { return false; };
  reader->ConnectTo(peer.address());
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.accepted() && reader->state() == TcpState::kConnected;
  }));

  const size_t first_chunk = TcpBufferQueue::kChunkSize;
  std::string data = "Http/1.1 200 OK\r\nA: b\n";
  data += std::string(first_chunk - data.size() - 3, 'x');
  data += "SPAN";  // starts 3 bytes before the chunk ends
  data += "line across\r\n";
  peer.Send(data);
  ASSERT_TRUE(PumpUntil([&] { return reader->read_buffered() == data.size(); }));

  EXPECT_TRUE(reader->StartsWithNoCase("HTTP/1.1 200"));
  EXPECT_FALSE(reader->StartsWithNoCase("HTTP/1.0"));
  EXPECT_EQ(reader->ReadLine(), "Http/1.1 200 OK");
  EXPECT_EQ(reader->ReadLine(), "A: b");
  const size_t filler = first_chunk - 22 - 3;
  const uint8_t* direct = reader->ReadContiguous(filler);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(direct), filler), std::string(filler, 'x'));
  uint8_t peeked[4];
  EXPECT_EQ(reader->Peek(peeked), 4u);
  EXPECT_EQ(std::string(peeked, peeked + 4), "SPAN");
  const uint8_t* spanning = reader->ReadContiguous(4);
  ASSERT_NE(spanning, nullptr);
  EXPECT_EQ(std::string(spanning, spanning + 4), "SPAN");
  EXPECT_EQ(reader->ReadLine(), "line across");
  EXPECT_EQ(reader->ReadLine(), std::nullopt);
  EXPECT_EQ(reader->ReadContiguous(1), nullptr);
  uint8_t one[1];
  EXPECT_FALSE(reader->Read(one));

  peer.Send("no end");
  ASSERT_TRUE(PumpUntil([&] { return reader->read_buffered() == 6; }));
  EXPECT_EQ(reader->ReadLine(), std::nullopt);
  EXPECT_EQ(reader->read_buffered(), 6u);
  reader->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

TEST_F(TcpSocketTest, StatisticsFollowTheRemoteAddress) {
  NetStatsSet stats;
  BandwidthChannel channel(stats);
  struct Case {
    bool exempt;
    bool rate_limit_local;
    bool expect_exempt;
  } cases[] = {
      {false, false, true},  // loopback without rate_limit_local_peers
      {false, true, false},
      {true, true, true},
  };
  for (const Case& test : cases) {
    settings_.rate_limit_local_peers.store(test.rate_limit_local ? 1 : 0);
    LoopbackPeer peer;
    auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
    auto* probe = new Probe(outcome_holder, &channel, test.exempt);
    tcp_test::ProbeGuard guard(probe, outcome_holder);
    probe->ConnectTo(peer.address());
    ASSERT_NE(probe->socket_stats(), nullptr);
    EXPECT_EQ(probe->socket_stats()->exempt(), test.expect_exempt);
    EXPECT_FALSE(probe->socket_stats()->internet());
    EXPECT_TRUE(probe->socket_stats()->peer_connection());
    EXPECT_EQ(channel.socket_count(), 1u);
    probe->AttachSocketStats();
    EXPECT_EQ(channel.socket_count(), 1u) << "a new entry replaces the old one";
    probe->Close();
    ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
    EXPECT_EQ(channel.socket_count(), 0u);
  }
  settings_.rate_limit_local_peers.store(0);
}

TEST_F(TcpSocketTest, ReleasingCachedBuffersEmptiesThePool) {
  LoopbackPeer peer;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  Probe* probe = Connected(outcome_holder, &peer);
  const std::string piece(TcpBufferQueue::kChunkSize, 'p');
  std::string data;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(probe->Write(piece.data(), piece.size()));
    data += piece;
  }
  ASSERT_TRUE(PumpUntil([&] {
    peer.Poll();
    return peer.got().size() == data.size();
  }));
  EXPECT_GT(TcpBufferQueue::ChunksPooled(), 0u);
  TcpSocket::ReleaseCachedBuffers();
  EXPECT_EQ(TcpBufferQueue::ChunksPooled(), 0u);
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  TcpSocket::ReleaseCachedBuffers();
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), 0u);
}

}  // namespace
}  // namespace zuza
