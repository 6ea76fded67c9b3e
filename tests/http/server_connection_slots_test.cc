// The web server's connection slots on real loopback connections (other
// hosts are other 127.x addresses): the share of one address, the oldest
// idle connection closed for a newcomer when the server is full, busy
// connections closed for one only when its host holds less than a fair
// share, and then those of the hosts holding most, and parked long polls
// held apart in a bounded share of their own.

#include "http/server_connection_slots.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "http/http_connection.h"
#include "http_test_server.h"
#include "netconfig/network_lock.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::kOtherHost;
using http_test::kServed;
using http_test::Parked;
using http_test::TestServer;

constexpr char kRequest[] = "GET /gui/ HTTP/1.1\r\n\r\n";
constexpr char kPoll[] = "GET /gui/poll HTTP/1.1\r\n\r\n";
// A head that never ends: the connection stays busy.
constexpr char kSlowHead[] = "GET /gu";

using Clients = std::vector<std::unique_ptr<Client>>;

class ServerConnectionSlotsTest : public ::testing::Test {
 protected:
  // Connections from the address, each sending `opening` (nothing: idle);
  // returns once the server has read every opening.
  Clients Open(size_t count, uint32_t source, const std::string& opening = "") {
    Clients clients;
    for (size_t i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<Client>(server_.port(), source));
      if (!opening.empty()) clients.back()->Send(opening);
    }
    return clients;
  }

  // Until the server holds that many ordinary and parked connections.
  bool WaitForSlots(size_t ordinary, size_t polls) {
    return server_.WaitOnNetworkThread([&] {
      return CountServerConnections() == ordinary && CountLongPollConnections() == polls &&
             Parked().size() == polls;
    });
  }

  // Until every busy connection has buffered its opening.
  bool WaitForBusy(size_t count) {
    return server_.WaitOnNetworkThread([&] {
      size_t busy = 0;
      TestServer::AnyConnection([&](HttpConnection& c) {
        if (!c.WaitingForRequest() && !c.long_poll()) ++busy;
        return false;
      });
      return busy == count;
    });
  }

  // The client's port, as the server sees it.
  static uint16_t LocalPort(const Client& client) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

  // A poll parked from the address; returns once the server holds it.
  std::unique_ptr<Client> ParkPoll(uint32_t source) {
    auto client = std::make_unique<Client>(server_.port(), source);
    client->Send(kPoll);
    const uint16_t port = LocalPort(*client);
    EXPECT_TRUE(server_.WaitOnNetworkThread([&] {
      return std::any_of(Parked().begin(), Parked().end(), [&](const HttpConnection* c) {
        return c->remote_address().port == port && c->long_poll() && c->error_code() == 0;
      });
    }));
    return client;
  }
  Clients ParkPolls(size_t count, uint32_t source) {
    Clients polls;
    for (size_t i = 0; i < count; ++i) polls.push_back(ParkPoll(source));
    return polls;
  }

  // The first `closed` clients were closed by the server, the others not.
  static void ExpectOldestClosed(const Clients& clients, size_t closed) {
    for (size_t i = 0; i < clients.size(); ++i) {
      SCOPED_TRACE(i);
      if (i < closed) {
        EXPECT_EQ(clients[i]->ReadUntilClosed(), std::optional<std::string>(""));
      } else {
        EXPECT_FALSE(clients[i]->ClosedNow());
      }
    }
  }

  // A request answered on the newest client of the list: the server has
  // accepted every client of it (it accepts in order).
  static void ExpectServed(Client& client) {
    client.Send(kRequest);
    EXPECT_EQ(client.ReadResponse(), kServed);
  }

  TestServer server_;
};

TEST(HttpPeerTest, AnIpv4AddressOrAnIpv6Slash64IsOnePeer) {
  auto v4 = [](const char* text) { return SockAddr::Parse(text); };
  EXPECT_TRUE(IsSameHttpPeer(v4("127.0.0.2:1"), v4("127.0.0.2:2")));
  EXPECT_FALSE(IsSameHttpPeer(v4("127.0.0.2:1"), v4("127.0.0.3:1")));
  EXPECT_TRUE(IsSameHttpPeer(v4("[2001:db8:1:2::1]:1"), v4("[2001:db8:1:2:ffff::9]:2")));
  EXPECT_FALSE(IsSameHttpPeer(v4("[2001:db8:1:2::1]:1"), v4("[2001:db8:1:3::1]:1")));
  // A mapped address is the IPv4 peer, not the IPv6 /64 it sits in.
  EXPECT_TRUE(IsSameHttpPeer(v4("[::ffff:10.0.0.1]:1"), v4("10.0.0.1:2")));
  EXPECT_FALSE(IsSameHttpPeer(v4("[::ffff:10.0.0.1]:1"), v4("[::5]:1")));
}

TEST_F(ServerConnectionSlotsTest, OneAddressHoldsItsShareAndItsNewcomersCloseItsOldestIdle) {
  constexpr size_t kBeyond = 8;
  Clients clients = Open(kMaxConnectionsPerAddress + kBeyond, kOtherHost);
  ExpectServed(*clients.back());
  ASSERT_TRUE(WaitForSlots(kMaxConnectionsPerAddress, 0));
  ExpectOldestClosed(clients, kBeyond);
  // Another host is served beside the share, and closes none of it.
  Client other(server_.port());
  ExpectServed(other);
  EXPECT_FALSE(clients[kBeyond]->ClosedNow());
}

TEST_F(ServerConnectionSlotsTest, BusyConnectionsOfAnAddressRefuseItsNewcomers) {
  Clients busy = Open(kMaxConnectionsPerAddress, kOtherHost, kSlowHead);
  ASSERT_TRUE(WaitForBusy(kMaxConnectionsPerAddress));
  Client refused(server_.port(), kOtherHost);
  EXPECT_EQ(refused.ReadUntilClosed(), std::optional<std::string>(""));
  Client other(server_.port());
  ExpectServed(other);
  for (const auto& client : busy) EXPECT_FALSE(client->ClosedNow());
}

TEST_F(ServerConnectionSlotsTest, FullServerClosesItsOldestIdleConnectionForANewcomer) {
  constexpr size_t kHosts = kMaxServerConnections / kMaxConnectionsPerAddress;
  Clients clients;
  for (uint32_t host = 0; host < kHosts; ++host) {
    for (auto& client : Open(kMaxConnectionsPerAddress, kOtherHost + host)) clients.push_back(std::move(client));
  }
  ASSERT_TRUE(WaitForSlots(kMaxServerConnections, 0));
  Client newcomer(server_.port());
  ExpectServed(newcomer);
  EXPECT_EQ(clients.front()->ReadUntilClosed(), std::optional<std::string>(""));
  for (size_t i = 1; i < clients.size(); ++i) EXPECT_FALSE(clients[i]->ClosedNow()) << i;
  EXPECT_TRUE(WaitForSlots(kMaxServerConnections, 0));
}

TEST_F(ServerConnectionSlotsTest, FullServerOfBusyConnectionsClosesAnIdleOneBeforeABusyOne) {
  constexpr size_t kHosts = kMaxServerConnections / kMaxConnectionsPerAddress;
  Clients clients;
  for (uint32_t host = 0; host < kHosts; ++host) {
    for (auto& client : Open(kMaxConnectionsPerAddress, kOtherHost + host, kSlowHead))
      clients.push_back(std::move(client));
  }
  ASSERT_TRUE(WaitForBusy(kMaxServerConnections));
  // A host at its share gains nothing by connecting again.
  {
    Client refused(server_.port(), kOtherHost);
    EXPECT_EQ(refused.ReadUntilClosed(), std::optional<std::string>(""));
  }
  // One head ends and is answered: that connection waits for its next
  // request, and is the one a newcomer closes.
  Client& finished = *clients[40];
  finished.Send("i/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(finished.ReadResponse(), kServed);
  Client newcomer(server_.port());
  ExpectServed(newcomer);
  EXPECT_EQ(finished.ReadUntilClosed(), std::optional<std::string>(""));
  for (size_t i = 0; i < clients.size(); ++i) {
    if (i != 40) {
      EXPECT_FALSE(clients[i]->ClosedNow()) << i;
    }
  }
}

// Hosts that each send as many slow requests as their share allows, and
// keep connecting: another host is still answered every time. The clock
// stands still, so no deadline made the room.
class SlowHostsTest : public ServerConnectionSlotsTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // A slow request from the address; returns once the server has read it
  // or closed the connection.
  std::unique_ptr<Client> OpenSlow(uint32_t source) {
    auto client = std::make_unique<Client>(server_.port(), source);
    client->Send(kSlowHead);
    const uint16_t port = LocalPort(*client);
    EXPECT_TRUE(server_.WaitOnNetworkThread([&] {
      return client->ClosedNow() || TestServer::AnyConnection([&](HttpConnection& c) {
               return c.remote_address().port == port && !c.WaitingForRequest();
             });
    }));
    return client;
  }

  // The slots each of the hosts holds.
  std::vector<size_t> HeldByHosts(uint32_t hosts) {
    std::vector<size_t> held(hosts, 0);
    EXPECT_TRUE(server_.WaitOnNetworkThread([&] {
      for (uint32_t host = 0; host < hosts; ++host) {
        SockAddr address;
        address.SetIPv4(kOtherHost + host, 0);
        held[host] = 0;
        TestServer::AnyConnection([&](HttpConnection& c) {
          held[host] += c.error_code() == 0 && IsSameHttpPeer(c.remote_address(), address);
          return false;
        });
      }
      return true;
    }));
    return held;
  }
};

TEST_P(SlowHostsTest, AnotherHostIsAnsweredWhileTheyHoldEverySlot) {
  const uint32_t hosts = GetParam();
  std::vector<Clients> slow(hosts);
  for (uint32_t host = 0; host < hosts; ++host) {
    for (size_t i = 0; i < kMaxConnectionsPerAddress; ++i) slow[host].push_back(OpenSlow(kOtherHost + host));
  }
  // The slots are shared out evenly.
  EXPECT_EQ(HeldByHosts(hosts), std::vector<size_t>(hosts, kMaxServerConnections / hosts));

  for (int answer = 0; answer < 3; ++answer) {
    SCOPED_TRACE(answer);
    Client other(server_.port(), INADDR_LOOPBACK);
    ExpectServed(other);
    // The slow hosts connect again for each request they lost.
    for (uint32_t host = 0; host < hosts; ++host) {
      for (auto& client : slow[host]) {
        if (client->ClosedNow()) client = OpenSlow(kOtherHost + host);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FourAndEightHosts, SlowHostsTest, ::testing::Values(4u, 8u));

TEST_F(ServerConnectionSlotsTest, LongPollsOfOneAddressHoldAtMostTheirShareTheOldestGoing) {
  constexpr size_t kBeyond = 4;
  Clients polls = ParkPolls(kMaxLongPollsPerAddress + kBeyond, kOtherHost);
  // Parked polls hold no ordinary slot.
  ASSERT_TRUE(WaitForSlots(0, kMaxLongPollsPerAddress));
  ExpectOldestClosed(polls, kBeyond);
}

TEST_F(ServerConnectionSlotsTest, LongPollsAreNeverClosedAsIdleAndComeBackWhenAnswered) {
  Clients polls = ParkPolls(kMaxLongPollsPerAddress, kOtherHost);
  ASSERT_TRUE(WaitForSlots(0, kMaxLongPollsPerAddress));
  // The address's ordinary share is whole beside its polls; newcomers
  // beyond it close its idle connections, never a poll.
  Clients idle = Open(kMaxConnectionsPerAddress + 2, kOtherHost);
  ExpectServed(*idle.back());
  ASSERT_TRUE(WaitForSlots(kMaxConnectionsPerAddress, kMaxLongPollsPerAddress));
  EXPECT_EQ(idle[0]->ReadUntilClosed(), std::optional<std::string>(""));
  for (const auto& poll : polls) EXPECT_FALSE(poll->ClosedNow());

  // An answered poll is an ordinary connection again, waiting for its next
  // request; so it is the newest idle one and not the first to go.
  {
    NetworkLockGuard lock;
    Parked().front()->AnswerPoll();
  }
  Network_Wakeup(true);
  EXPECT_EQ(polls.front()->ReadResponse(), kServed);
  ASSERT_TRUE(WaitForSlots(kMaxConnectionsPerAddress + 1, kMaxLongPollsPerAddress - 1));
  Client newcomer(server_.port(), kOtherHost);
  ExpectServed(newcomer);
  EXPECT_FALSE(polls.front()->ClosedNow());
  ExpectServed(*polls.front());
}

TEST_F(ServerConnectionSlotsTest, TheLongPollShareIsBoundedOverAllAddresses) {
  constexpr uint32_t kHosts = kMaxLongPollConnections / kMaxLongPollsPerAddress;
  Clients polls;
  for (uint32_t host = 0; host < kHosts; ++host) {
    for (auto& poll : ParkPolls(kMaxLongPollsPerAddress, kOtherHost + host)) polls.push_back(std::move(poll));
  }
  ASSERT_TRUE(WaitForSlots(0, kMaxLongPollConnections));
  std::unique_ptr<Client> another = ParkPoll(kOtherHost + kHosts);
  ASSERT_TRUE(WaitForSlots(0, kMaxLongPollConnections));
  EXPECT_EQ(polls.front()->ReadUntilClosed(), std::optional<std::string>(""));
  for (size_t i = 1; i < polls.size(); ++i) EXPECT_FALSE(polls[i]->ClosedNow()) << i;
  EXPECT_FALSE(another->ClosedNow());
  // Ordinary requests are served beside a full long-poll share.
  Client other(server_.port());
  ExpectServed(other);
}

}  // namespace
}  // namespace zuza
