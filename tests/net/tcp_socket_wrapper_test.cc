// How a TCP stack's socket reaches its destination when a proxy is
// configured: the handshake with a loopback stand-in for each proxy type
// (the stand-in records the request and never connects onward), its
// failures as the pipe sees them, and the destinations that skip the proxy.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "net/dns_resolver.h"
#include "net/network_thread.h"
#include "net/outgoing_connection_builder.h"
#include "net/tcp_socket_pipe.h"
#include "net/tcp_socket_wrapper.h"
#include "net/tcp_stack_fixture.h"
#include "netconfig/network_config.h"
#include "platform/thread_record.h"

namespace zuza {
namespace tcp_socket_wrapper_test {

// 198.51.100.7:6881, a public address no test ever reaches.
constexpr uint32_t kPublicHost = 0xC6336407;
constexpr uint16_t kPublicPort = 6881;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

struct Exchange {
  std::string expect;  // the request the stand-in must read
  std::string reply;
};

struct ProxyCase {
  const char* name;
  uint32_t type;
  std::vector<Exchange> exchanges;
  bool connects;  // else the stack closes with the proxy failure
};

void SetProxy(uint32_t type, uint16_t port, bool resolve = false) {
  NetworkConfig config = Network_GetConfig();
  config.proxy_type = type;
  config.proxy_host = "127.0.0.1";
  config.proxy_port = port;
  config.proxy_resolve = resolve;
  config.proxy_auth = false;
  Network_SetConfig(config);
}

bool HasPendingConnection(int listener) {
  pollfd ready{listener, POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
}

using TcpSocketWrapperTest = TcpStackTest;

TEST_F(TcpSocketWrapperTest, ProxyHandshakes) {
  const std::string socks4_request = Bytes({4, 1, 0x1a, 0xe1, 198, 51, 100, 7, 0});
  const std::string socks5_greeting = Bytes({5, 1, 0});
  const std::string socks5_request = Bytes({5, 1, 0, 1, 198, 51, 100, 7, 0x1a, 0xe1});
  const std::string http_request = "CONNECT 198.51.100.7:6881 HTTP/1.0\r\n\r\n";
  // Each final reply carries the first bytes of the connection with it: they
  // are the peer's, not the proxy's.
  const ProxyCase cases[] = {
      {"socks4", 1, {{socks4_request, Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "hello"}}, true},
      {"socks5", 2, {{socks5_greeting, Bytes({5, 0})}, {socks5_request, Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + "hello"}}, true},
      {"http connect", 3, {{http_request, "HTTP/1.0 200 Connection established\r\nProxy-Agent: stand-in\r\n\r\nhello"}}, true},
      {"socks4 rejected", 1, {{socks4_request, Bytes({0, 91, 0, 0, 0, 0, 0, 0})}}, false},
      {"socks5 wants a password", 2, {{socks5_greeting, Bytes({5, 2})}}, false},
      {"http 407", 3, {{http_request, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"}}, false},
      // No request form for TCP: fails without reaching the proxy.
      {"http without connect", 4, {}, false},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd stand_in = PlainListener();
    SetProxy(c.type, LocalPort(stand_in.Get()));
    WatchingTop* top =
        Build([](OutgoingConnectionBuilder& b) { b.SetAddress(Loopback(kPublicPort, kPublicHost), TRANSPORT::TCP); });

    UniqueFd proxied;
    if (!c.exchanges.empty()) {
      proxied = AcceptWithin(stand_in.Get());
      ASSERT_TRUE(proxied.IsValid());
      timeval patience{static_cast<time_t>(kPatience.count()), 0};
      setsockopt(proxied.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    for (const Exchange& exchange : c.exchanges) {
      EXPECT_EQ(ReadBytes(proxied.Get(), exchange.expect.size()), exchange.expect);
      ASSERT_TRUE(SendAll(proxied.Get(), exchange.reply));
    }

    if (c.connects) {
      ASSERT_TRUE(top->WaitForBytes(5));
      EXPECT_EQ(top->received(), "hello");
      EXPECT_EQ(top->states(), std::vector<int>{1});
      WriteFromCore(top, "through");
      EXPECT_EQ(ReadBytes(proxied.Get(), 7), "through");
    } else {
      ASSERT_TRUE(top->WaitForState(3));
      EXPECT_EQ(top->states(), std::vector<int>{3});
      const DataPipeError error = top->last_error();
      EXPECT_EQ(error.code, VAVO_ERROR::SE_NET_TCP_ERROR);
          EXPECT_EQ(error.message, "Connection refused(111)");
      EXPECT_TRUE(top->received().empty());
    }
    EXPECT_FALSE(HasPendingConnection(stand_in.Get()));
  }
}

// A local destination goes straight to the peer whatever the proxy type.
TEST_F(TcpSocketWrapperTest, LocalDestinationSkipsTheProxy) {
  constexpr uint32_t kOtherLoopback = 0x7F000002;  // 127.0.0.2
  UniqueFd peer_listener = PlainListener(kOtherLoopback);
  const uint16_t peer_port = LocalPort(peer_listener.Get());
  for (uint32_t type : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(type);
    UniqueFd stand_in = PlainListener();
    SetProxy(type, LocalPort(stand_in.Get()));
    WatchingTop* top =
        Build([&](OutgoingConnectionBuilder& b) { b.SetAddress(Loopback(peer_port, kOtherLoopback), TRANSPORT::TCP); });
    ASSERT_TRUE(top->WaitForState(1));
    UniqueFd peer = AcceptWithin(peer_listener.Get());
    ASSERT_TRUE(peer.IsValid());
    EXPECT_TRUE(top->GetDstAddr().Equals(Loopback(peer_port, kOtherLoopback)));
    EXPECT_FALSE(HasPendingConnection(stand_in.Get()));
  }
}

// With the proxy resolving names, the name is still looked up here first: a
// local result goes direct.
TEST_F(TcpSocketWrapperTest, NameThatResolvesLocallySkipsTheProxy) {
  UniqueFd peer_listener = PlainListener();
  const uint16_t peer_port = LocalPort(peer_listener.Get());
  UniqueFd stand_in = PlainListener();
  SetProxy(2, LocalPort(stand_in.Get()), /*resolve=*/true);
  WatchingTop* top =
      Build([&](OutgoingConnectionBuilder& b) { b.SetDestination("localhost", peer_port, TRANSPORT::TCP); });
  ASSERT_TRUE(top->WaitForState(1));
  UniqueFd peer = AcceptWithin(peer_listener.Get());
  ASSERT_TRUE(peer.IsValid());
  EXPECT_TRUE(top->GetDstAddr().Equals(Loopback(peer_port)));
  EXPECT_FALSE(HasPendingConnection(stand_in.Get()));
}

// Below the TcpSocketPipe, on the network thread: the error as the wrapper
// hands it over.
class ErrorCatcher : public TcpSocketPipe {
 public:
  ErrorCatcher(TcpSocketWrapper* wrapper, std::promise<DataPipeError>* caught)
      : TcpSocketPipe(wrapper, SockAddr(), false), caught_(caught) {}
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    if (state > State::kConnected && caught_) std::exchange(caught_, nullptr)->set_value(error);
    TcpSocketPipe::DataPipeOnState(from, state, error);
  }

 private:
  std::promise<DataPipeError>* caught_;
};

// In a child process in a network namespace of its own (only loopback, up),
// where no lookup can reach a name server: a name that does not resolve
// fails the connection before anything is connected, the proxy included.
// The child's findings, one text.
std::string UnresolvableNameInNamespace() {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string out;
    if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) {
      out = "skip";
    } else {
      UniqueFd stand_in = PlainListener();
      SetProxy(2, LocalPort(stand_in.Get()), /*resolve=*/true);
      DnsResolver resolver;
      ThreadRecord record;
      Network_Initialize(&record, &resolver);
      std::promise<DataPipeError> caught;
      std::future<DataPipeError> error = caught.get_future();
      ErrorCatcher* pipe = nullptr;
      Network_PostTask([&] {
        auto* wrapper = new TcpSocketWrapper();
        pipe = new ErrorCatcher(wrapper, &caught);
        wrapper->Connect("no-such-host.invalid", 6881);
      });
      if (error.wait_for(kPatience) != std::future_status::ready) {
        out = "timeout";
      } else {
        const DataPipeError got = error.get();
        out = std::to_string(static_cast<int>(got.code)) + " " + got.context + " " + got.message;
        if (HasPendingConnection(stand_in.Get())) out += " and the proxy was reached";
      }
      Network_Stop(&record);
      delete pipe;
    }
    const ssize_t written = write(fds[1], out.data(), out.size());
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string findings;
  char buffer[512];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) findings.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return findings;
}

TEST(TcpSocketWrapperLookupTest, UnresolvableNameFailsBeforeAnyConnect) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const std::string findings = UnresolvableNameInNamespace();
  if (findings == "skip") GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(findings, "32773 TcpSocket failed to resolve DNS name(103)");
}

}  // namespace tcp_socket_wrapper_test
}  // namespace zuza
