// Proxy handshakes of TcpSocket against loopback stand-ins that record the
// requests and answer from a script; nothing connects onward.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket_table.h"
#include "net/tcp_socket.h"
#include "netconfig/network_config.h"
#include "support/capture_log.h"
#include "tcp_test_support.h"

namespace zuza {
namespace {

using tcp_test::Bytes;
using tcp_test::LoopbackPeer;
using tcp_test::Outcome;
using tcp_test::Probe;
using tcp_test::PumpUntil;
using tcp_test::V4;
using tcp_test::V6;

class TcpProxyTest : public tcp_test::SocketTableTest {
 protected:
  void UseProxy(uint32_t type, const LoopbackPeer& stand_in, bool auth = false, bool resolve = false) {
    config_->proxy_type = type;
    config_->proxy_host = "127.0.0.1";
    config_->proxy_port = stand_in.address().port;
    config_->proxy_auth = auth;
    config_->proxy_resolve = resolve;
    config_->proxy_username = "alice";
    config_->proxy_password = "secret";
    config_.Apply();
  }
};

// One exchange with the stand-in: the bytes it must receive, then its answer.
struct Exchange {
  std::string expect;
  std::string answer;
};

struct HandshakeCase {
  const char* name;
  uint32_t type;
  bool auth;
  bool resolve;
  SockAddr destination;
  std::string host_name;
  std::vector<Exchange> script;
  // kProxyHandshakeDone, or the failing result.
  int result;
  // Bytes the stand-in sends after the handshake, which reach the owner.
  std::string after = "";
};

const SockAddr kPublic = V4("198.51.100.7", 6881);
const std::string kPublicBytes = Bytes({0x1A, 0xE1, 198, 51, 100, 7});  // port, address
const std::string kSocks5V4Ok = Bytes({5, 0, 0, 1, 203, 0, 113, 9, 0x1A, 0xE1});

std::vector<HandshakeCase> HandshakeCases() {
  const std::string name = "peer.example";
  const std::string v6_reply = Bytes({5, 0, 0, 4}) + std::string(16, '\x01') + Bytes({0, 80});
  return {
      {"Socks4", 1, false, false, kPublic, "",
       {{Bytes({4, 1}) + kPublicBytes + Bytes({0}), Bytes({0, 90, 0, 0, 0, 0, 0, 0})}},
       TcpSocket::kProxyHandshakeDone, "after"},
      {"Socks4User", 1, true, false, kPublic, "",
       {{Bytes({4, 1}) + kPublicBytes + "alice" + Bytes({0}), Bytes({0, 90, 0, 0, 0, 0, 0, 0})}},
       TcpSocket::kProxyHandshakeDone},
      {"Socks4aSendsTheName", 1, false, true, kPublic, name,
       {{Bytes({4, 1, 0x1A, 0xE1, 0, 0, 0, 1, 0}) + name + Bytes({0}), Bytes({0, 90, 0, 0, 0, 0, 0, 0})}},
       TcpSocket::kProxyHandshakeDone},
      {"Socks4Rejected", 1, false, false, kPublic, "",
       {{Bytes({4, 1}) + kPublicBytes + Bytes({0}), Bytes({0, 91, 0, 0, 0, 0, 0, 0})}}, -2},
      {"Socks4BadFirstByte", 1, false, false, kPublic, "",
       {{Bytes({4, 1}) + kPublicBytes + Bytes({0}), Bytes({4, 90, 0, 0, 0, 0, 0, 0})}}, -1},
      {"Socks4IPv6SendsNothing", 1, false, false, V6("2001:db8::7", 6881), "", {}, -13},
      {"Socks5", 2, false, false, kPublic, "",
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 198, 51, 100, 7, 0x1A, 0xE1}), kSocks5V4Ok}},
       TcpSocket::kProxyHandshakeDone, "after"},
      {"Socks5UserPassword", 2, true, false, kPublic, "",
       {{Bytes({5, 2, 0, 2}), Bytes({5, 2})},
        {Bytes({1, 5}) + "alice" + Bytes({6}) + "secret", Bytes({1, 0})},
        {Bytes({5, 1, 0, 1, 198, 51, 100, 7, 0x1A, 0xE1}), v6_reply}},
       TcpSocket::kProxyHandshakeDone, "x"},
      {"Socks5NameThroughProxy", 2, false, true, kPublic, name,
       {{Bytes({5, 1, 0}), Bytes({5, 0})},
        {Bytes({5, 1, 0, 3, 12}) + name + Bytes({0x1A, 0xE1}), Bytes({5, 0, 0, 3, 3}) + "abc" + Bytes({0, 1})}},
       TcpSocket::kProxyHandshakeDone, "y"},
      {"Socks5IPv6", 2, false, false, V6("2001:db8::7", 443), "",
       {{Bytes({5, 1, 0}), Bytes({5, 0})},
        {Bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 1, 0xBB}), kSocks5V4Ok}},
       TcpSocket::kProxyHandshakeDone},
      {"Socks5AuthWantedButNotConfigured", 2, false, false, kPublic, "", {{Bytes({5, 1, 0}), Bytes({5, 2})}}, -5},
      {"Socks5NoAcceptableMethod", 2, true, false, kPublic, "", {{Bytes({5, 2, 0, 2}), Bytes({5, 0xFF})}}, -5},
      {"Socks5WrongVersion", 2, false, false, kPublic, "", {{Bytes({5, 1, 0}), Bytes({4, 0})}}, -6},
      {"Socks5BadPassword", 2, true, false, kPublic, "",
       {{Bytes({5, 2, 0, 2}), Bytes({5, 2})}, {Bytes({1, 5}) + "alice" + Bytes({6}) + "secret", Bytes({1, 1})}}, -4},
      {"Socks5Refused", 2, false, false, kPublic, "",
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 198, 51, 100, 7, 0x1A, 0xE1}), Bytes({5, 5})}}, -7},
      {"Socks5GeneralError", 2, false, false, kPublic, "",
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 198, 51, 100, 7, 0x1A, 0xE1}), Bytes({5, 1})}}, -11},
      {"Socks5OtherError", 2, false, false, kPublic, "",
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 198, 51, 100, 7, 0x1A, 0xE1}), Bytes({5, 9})}}, -12},
      {"HttpConnect", 3, false, false, kPublic, "",
       {{"CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 Connection established\r\nProxy-Agent: stand-in\r\n\r\n"}},
       TcpSocket::kProxyHandshakeDone, "payload\r\n\r\nmore"},
      {"HttpConnectBasicAuth", 3, true, false, kPublic, "",
       {{"CONNECT 198.51.100.7:6881 HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n",
         "HTTP/1.1 200 OK\r\n\r\n"}},
       TcpSocket::kProxyHandshakeDone},
      {"HttpConnectName", 3, false, true, kPublic, name,
       {{"CONNECT peer.example:6881 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"}}, TcpSocket::kProxyHandshakeDone},
      {"HttpConnectIPv6", 3, false, false, V6("2001:db8::7", 443), "",
       {{"CONNECT [2001:db8::7]:443 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"}}, TcpSocket::kProxyHandshakeDone},
      {"Http407", 3, false, false, kPublic, "",
       {{"CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n", "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"}}, -407},
      {"HttpGarbage", 3, false, false, kPublic, "",
       {{"CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n", "SSH-2.0-OpenSSH_9.0\r\n"}}, -3},
      {"HttpShortStatusLine", 3, false, false, kPublic, "",
       {{"CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n", "HTTP/1.0 200\r\n"}}, -3},
      // A reply line that never ends is refused, not buffered without bound.
      {"HttpEndlessStatusLine", 3, false, false, kPublic, "",
       {{"CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n", std::string(20000, 'H')}}, -3},
      {"HttpEndlessHeaderLine", 3, false, false, kPublic, "",
       {{"CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n" + std::string(20000, 'x')}}, -3},
  };
}

TEST_F(TcpProxyTest, HandshakesAgainstStandIns) {
  for (const HandshakeCase& test : HandshakeCases()) {
    SCOPED_TRACE(test.name);
    LoopbackPeer stand_in;
    UseProxy(test.type, stand_in, test.auth, test.resolve);
    auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
    auto* probe = new Probe(outcome_holder);
    probe->destination = test.destination;
    probe->host_name = test.host_name;
    probe->ConnectViaProxy(test.host_name);
    ASSERT_EQ(probe->proxy_handshake(), test.type);

    size_t expected = 0;
    for (const Exchange& exchange : test.script) {
      expected += exchange.expect.size();
      ASSERT_TRUE(PumpUntil([&] {
        stand_in.Poll();
        return stand_in.got().size() >= expected;
      }));
      EXPECT_EQ(stand_in.got(), [&] {
        std::string all;
        for (const Exchange& e : test.script) {
          all += e.expect;
          if (&e == &exchange) break;
        }
        return all;
      }());
      stand_in.Send(exchange.answer + (&exchange == &test.script.back() ? test.after : ""));
    }
    if (test.result == TcpSocket::kProxyHandshakeDone) {
      ASSERT_TRUE(PumpUntil([&] { return outcome.received.size() >= test.after.size() && outcome.handshake_done; }));
      EXPECT_EQ(outcome.received, test.after);
      EXPECT_EQ(outcome.error_code, 0);
      EXPECT_EQ(probe->proxy_handshake(), 0);
      probe->Close();
    } else {
      ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
      EXPECT_EQ(outcome.handshake_result, test.result);
      EXPECT_EQ(outcome.error_code, TcpSocket::kProxyFailedCode);
      EXPECT_EQ(outcome.error_text, "Connection refused");
      EXPECT_TRUE(PumpUntil([&] { return stand_in.Poll(); }));
    }
    stand_in.Poll();
    size_t all_expected = 0;
    for (const Exchange& exchange : test.script) all_expected += exchange.expect.size();
    EXPECT_EQ(stand_in.got().size(), all_expected) << "nothing beyond the script was sent";
    ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  }
}

// A reply that trickles in byte by byte completes the same way.
TEST_F(TcpProxyTest, RepliesSplitAcrossReadsWait) {
  LoopbackPeer stand_in;
  UseProxy(TcpSocket::kProxySocks5, stand_in);
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  probe->destination = kPublic;
  probe->ConnectViaProxy("");
  ASSERT_TRUE(PumpUntil([&] {
    stand_in.Poll();
    return stand_in.got().size() == 3;
  }));
  const std::string reply = Bytes({5, 0});
  for (char c : reply) {
    stand_in.Send(std::string(1, c));
    ASSERT_TRUE(PumpUntil([&] { return probe->read_buffered() == 0; }));
  }
  ASSERT_TRUE(PumpUntil([&] {
    stand_in.Poll();
    return stand_in.got().size() == 13;
  }));
  const std::string connect_reply = Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 1}) + "tail";
  for (char c : connect_reply) {
    stand_in.Send(std::string(1, c));
    ASSERT_TRUE(PumpUntil([&] { return outcome.handshake_done || probe->read_buffered() > 0; }));
  }
  ASSERT_TRUE(PumpUntil([&] { return outcome.received == "tail"; }));
  EXPECT_TRUE(outcome.handshake_done);
  probe->Close();
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
}

TEST_F(TcpProxyTest, LocalDestinationsBypassTheProxy) {
  struct Case {
    uint32_t type;
    SockAddr destination;
    bool proxied;
  } cases[] = {
      {0, kPublic, false},
      {1, kPublic, true},
      {2, kPublic, true},
      {3, kPublic, true},
      {4, kPublic, true},
      {1, V4("127.0.0.2", 80), false},
      {2, V4("192.168.1.10", 80), false},
      {3, V4("10.1.2.3", 80), false},
      {4, V4("127.0.0.2", 80), false},
      {3, V6("fe80::1", 80), false},
      {3, V6("2001:db8::1", 80), true},
  };
  for (const Case& test : cases) {
    NetworkConfig config;
    config.proxy_type = test.type;
    EXPECT_EQ(TcpSocket::GoesThroughProxy(config, test.destination), test.proxied) << test.type;
  }

  // Through sockets: the local destination is reached directly, the public
  // one only as the request the stand-in records.
  LoopbackPeer stand_in;
  LoopbackPeer local("127.0.0.2");
  UseProxy(TcpSocket::kProxyHttpConnect, stand_in);
  {
    auto outcome_holder = std::make_shared<Outcome>();
    auto* probe = new Probe(outcome_holder);
    probe->destination = local.address();
    ASSERT_FALSE(TcpSocket::GoesThroughProxy(Network_GetConfig(), local.address()));
    probe->ConnectTo(local.address());
    probe->Write("ping", 4);
    probe->CloseWhenSent();
    ASSERT_TRUE(PumpUntil([&] { return local.Poll() && outcome_holder->destroyed; }));
    EXPECT_EQ(local.got(), "ping");
  }
  {
    auto outcome_holder = std::make_shared<Outcome>();
    auto* probe = new Probe(outcome_holder);
    probe->destination = kPublic;
    ASSERT_TRUE(TcpSocket::GoesThroughProxy(Network_GetConfig(), kPublic));
    probe->ConnectViaProxy("");
    const std::string request = "CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n";
    ASSERT_TRUE(PumpUntil([&] {
      stand_in.Poll();
      return stand_in.got().size() >= request.size();
    }));
    EXPECT_EQ(stand_in.got(), request);
    probe->Close();
    ASSERT_TRUE(PumpUntil([&] { return outcome_holder->destroyed; }));
  }
  EXPECT_EQ(stand_in.got().find("ping"), std::string::npos);
}

TEST_F(TcpProxyTest, HostNamesThatCouldAlterTheRequestAreRefusedUnsent) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"peer.example", true},
      {"a-b.c:d", true},
      {"2001:db8::1", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {"evil\r\nX-Injected: 1", false},
      {"evil\nHost: x", false},
      {std::string("cut\0here", 8), false},
      {"space here", false},
      {"under_score", false},
      {"", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(TcpSocket::IsProxyHostNameValid(test.name), test.valid) << test.name;
  }

  LoopbackPeer stand_in;
  for (uint32_t type : {TcpSocket::kProxySocks4, TcpSocket::kProxySocks5, TcpSocket::kProxyHttpConnect}) {
    UseProxy(type, stand_in, false, true);
    auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
    auto* probe = new Probe(outcome_holder);
    probe->destination = kPublic;
    probe->host_name = "evil\r\nX-Injected: 1";
    probe->ConnectViaProxy(probe->host_name);
    EXPECT_EQ(probe->fd(), -1) << "no socket for a refused name";
    EXPECT_EQ(probe->error_code(), 103);
    EXPECT_EQ(probe->proxy_handshake(), 0);
    ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  }
  EXPECT_FALSE(stand_in.Poll());
  EXPECT_FALSE(stand_in.accepted());
}

TEST_F(TcpProxyTest, HttpProxyWithoutConnectFailsPublicDestinations) {
  LoopbackPeer stand_in;
  UseProxy(TcpSocket::kProxyHttp, stand_in);
  CaptureLog log;
  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  probe->destination = kPublic;
  probe->ConnectViaProxy("");
  EXPECT_EQ(probe->fd(), -1);
  EXPECT_EQ(probe->error_code(), TcpSocket::kProxyFailedCode);
  EXPECT_TRUE(log.Contains("proxy type 4 has no handshake for TCP connections"));
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  EXPECT_EQ(outcome.error_code, TcpSocket::kProxyFailedCode);
  EXPECT_FALSE(stand_in.accepted());
}

TEST_F(TcpProxyTest, RefusedProxyReportsTheConnectError) {
  UniqueFd closed_port(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(closed_port.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(closed_port.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  config_->proxy_type = TcpSocket::kProxySocks5;
  config_->proxy_host = "127.0.0.1";
  config_->proxy_port = ntohs(address.sin_port);
  config_.Apply();

  auto outcome_holder = std::make_shared<Outcome>();
    Outcome& outcome = *outcome_holder;
  auto* probe = new Probe(outcome_holder);
  probe->destination = kPublic;
  probe->ConnectViaProxy("");
  ASSERT_TRUE(PumpUntil([&] { return outcome.destroyed; }));
  EXPECT_EQ(outcome.error_code, 111);
  EXPECT_EQ(outcome.error_text, "Connection refused");
  EXPECT_FALSE(outcome.handshake_result.has_value()) << "the error ends the handshake unrun";
}

}  // namespace
}  // namespace zuza
