// The web server's listening socket: a port already listened on is refused
// without leaving a socket behind, IPv6 loopback is served too, and a
// process out of descriptors pauses accepting rather than spinning on the
// pending connection, and serves it once descriptors are back.

#include "http/http_listen_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "http_test_server.h"
#include "net/socket_table.h"
#include "support/capture_log.h"
#include "support/descriptor_shortage.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::kServed;
using http_test::TestServer;

HttpListenConnection* FindListener() {
  SocketTable& table = SocketTable::Get();
  for (size_t i = 0; i < table.size(); ++i) {
    if (auto* listener = dynamic_cast<HttpListenConnection*>(table.at(i))) return listener;
  }
  return nullptr;
}

TEST(HttpListenConnectionTest, PortInUseGivesNoListenerAndNoSocketLeft) {
  TestServer server;
  NetworkLockGuard lock;
  const size_t sockets = SocketTable::Get().size();
  SockAddr address;
  address.SetIPv4(INADDR_LOOPBACK, server.port());
  EXPECT_EQ(CreateListenSocket(address), nullptr);
  EXPECT_EQ(SocketTable::Get().size(), sockets);
}

TEST(HttpListenConnectionTest, ServesIpv6Loopback) {
  TestServer server;
  SockAddr address;
  uint8_t loopback[16] = {};
  loopback[15] = 1;
  address.family = SockAddr::kFamilyIPv6;
  address.SetIPv6(loopback, 0);
  uint16_t port = 0;
  {
    NetworkLockGuard lock;
    HttpListenConnection* listener = CreateListenSocket(address);
    if (!listener) GTEST_SKIP() << "no IPv6 loopback";
    port = static_cast<uint16_t>(listener->GetLocalPort());
  }
  UniqueFd fd(socket(AF_INET6, SOCK_STREAM, 0));
  timeval limit{20, 0};
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in6 target{};
  target.sin6_family = AF_INET6;
  target.sin6_port = htons(port);
  target.sin6_addr = in6addr_loopback;
  ASSERT_EQ(connect(fd.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  const std::string request = "GET /gui/ HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char chunk[1024];
  ssize_t n;
  while ((n = recv(fd.Get(), chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(answer, kServed);
}

TEST(HttpListenConnectionTest, OutOfDescriptorsPausesAcceptingAndServesOnceTheyAreBack) {
  TestServer server;
  CaptureLog log;
  // What runs short of descriptors runs first with them: the sanitizers
  // check a type the first time they see it through a pipe of their own.
  // The connection stays open, so that the server frees no descriptor.
  Client warm_up(server.port());
  warm_up.Send("GET /gui/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(warm_up.ReadResponse(), kServed);
  LogLine("HTTP: test: the server is up");
  server.RunIterations(2);
  DescriptorShortage shortage;
  ASSERT_TRUE(shortage.ok());
  // Its connection waits in the listener's queue: the server has no
  // descriptor to take it with.
  Client client(server.port());
  client.Send("GET /gui/ HTTP/1.1\r\n\r\n");
  auto watching = [] {
    HttpListenConnection* listener = FindListener();
    return listener && (listener->registered_mask() & Socket::kWantRead) != 0;
  };
  // The listener stops watching, so that the loop waits instead of failing
  // the accept on every pass; the clock does not move, so it stays so.
  ASSERT_TRUE(server.WaitOnNetworkThread([&] { return !watching(); }));
  server.RunIterations(20);
  EXPECT_TRUE(server.WaitOnNetworkThread([&] { return !watching(); }));
  EXPECT_FALSE(client.HasBytes());
  EXPECT_EQ(log.CountLines("HTTP: cannot accept connections (error 24)"), 1u);

  shortage.Release();
  server.clock().AdvanceMilliseconds(kAcceptPauseMs);
  Network_Wakeup(true);
  EXPECT_EQ(client.ReadResponse(), kServed);
  EXPECT_TRUE(server.WaitOnNetworkThread(watching));
}

}  // namespace
}  // namespace zuza
