// NAT-PMP against a stand-in gateway: the test's thread sits in a network
// namespace whose veth end holds 192.168.77.20/24; the other end lies in a
// second namespace with 192.168.77.1 and 192.168.77.2, where the test's
// gateway sockets record the requests and send scripted replies. The test
// drives the ticks itself and lets the socket table dispatch the replies.
#include "port_mapping/nat_pmp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "net/socket.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "platform/unique_fd.h"
#include "port_mapping/port_mapping.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/veth_pair.h"

namespace zuza {

namespace nat_pmp_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLogPortMapping = 16;
constexpr uint32_t kOwnAddress = 0xC0A84D14;  // 192.168.77.20
constexpr uint32_t kGateway = 0xC0A84D01;     // 192.168.77.1
constexpr uint32_t kOtherHost = 0xC0A84D02;   // 192.168.77.2
constexpr uint16_t kNatPmpPort = 5351;
constexpr uint16_t kPort = 0xA1B2;

// The external addresses reported, in order.
std::vector<SockAddr>& ReportedAddresses() {
  static std::vector<SockAddr> reported;
  return reported;
}
void RecordAddress(const SockAddr& address) {
  ReportedAddresses().push_back(address);
}

UniqueFd BoundUdpSocket(uint32_t ip, uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(port);
  if (fd && bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return UniqueFd();
  return fd;
}

// This thread's namespace's count of UDP datagrams sent.
uint64_t UdpDatagramsSent() {
  std::ifstream snmp("/proc/thread-self/net/snmp");
  std::string names;
  std::string line;
  while (std::getline(snmp, line)) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (names.empty()) {
      names = line;
      continue;
    }
    std::istringstream name_words(names);
    std::istringstream value_words(line);
    std::string name;
    std::string value;
    while (name_words >> name && value_words >> value) {
      if (name == "OutDatagrams") return std::stoull(value);
    }
  }
  return 0;
}

Bytes Request(uint8_t opcode, uint16_t port, uint32_t lifetime) {
  return {0,
          opcode,
          0,
          0,
          static_cast<uint8_t>(port >> 8),
          static_cast<uint8_t>(port),
          static_cast<uint8_t>(port >> 8),
          static_cast<uint8_t>(port),
          static_cast<uint8_t>(lifetime >> 24),
          static_cast<uint8_t>(lifetime >> 16),
          static_cast<uint8_t>(lifetime >> 8),
          static_cast<uint8_t>(lifetime)};
}

// A reply header; the rest is appended by the caller.
Bytes Reply(uint8_t opcode, uint16_t result) {
  return {0, opcode, static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result), 0, 0, 0x12, 0x34};
}
Bytes AddressReply(uint32_t ip, size_t length = 12) {
  Bytes bytes = Reply(128, 0);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(ip >> shift));
  bytes.resize(length, 0);
  return bytes;
}
Bytes MappingReply(uint8_t opcode, uint16_t internal_port, uint16_t external_port, uint32_t lifetime) {
  Bytes bytes = Reply(opcode, 0);
  for (uint16_t port : {internal_port, external_port}) {
    bytes.push_back(static_cast<uint8_t>(port >> 8));
    bytes.push_back(static_cast<uint8_t>(port));
  }
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(lifetime >> shift));
  return bytes;
}

Bytes Resized(Bytes bytes, size_t length) {
  bytes.resize(length, 0);
  return bytes;
}

// A reply the handler refuses with "Unsupported Version".
Bytes Marker() {
  return Resized(Reply(128, 1), 12);
}

class NatPmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    veth_.emplace("ip addr add 192.168.77.20/24 dev %own",
                  "ip addr add 192.168.77.1/24 dev %far && ip addr add 192.168.77.2/24 dev %far", [this] {
                    gateway_ = BoundUdpSocket(kGateway, kNatPmpPort);
                    gateway_other_port_ = BoundUdpSocket(kGateway, kNatPmpPort + 1);
                    other_host_ = BoundUdpSocket(kOtherHost, kNatPmpPort);
                    return gateway_ && gateway_other_port_ && other_host_;
                  });
    if (!veth_->ready()) GTEST_SKIP() << "no veth pair in network namespaces can be made here";
    if (SocketTable::Get().epoll_fd() < 0) {
      ASSERT_TRUE(SocketTable::Get().OpenEpoll());
    }
    ReportedAddresses().clear();
    SetNatPmpExternalAddressHandler(&RecordAddress);
    ready_ = true;
  }

  void TearDown() override {
    if (!ready_) return;
    SetNatPmpExternalAddressHandler(nullptr);
    NetworkLockGuard lock;
    NatPmpCloseSocket();
    // The sweep deletes the closed sockets, as the loop's does.
    SocketTable::Get().Sweep(false);
    EXPECT_TRUE(SocketTable::Get().empty());
  }

  static void Tick(int times = 1) {
    NetworkLockGuard lock;
    for (int i = 0; i < times; ++i) NatPmpTick();
  }
  static void Start(uint32_t local, uint16_t port) {
    NetworkLockGuard lock;
    NatPmpStart(local, port);
  }
  static bool SocketOpen() {
    NetworkLockGuard lock;
    const SocketTable& table = SocketTable::Get();
    for (size_t i = 0; i < table.size(); ++i) {
      if (std::string(table.at(i)->GetClassName()) == "NatPmpUdpSocket" && table.at(i)->fd() >= 0)
        return true;
    }
    return false;
  }
  static uint16_t MappedPort(bool tcp) {
    NetworkLockGuard lock;
    return PortMapping::Instance().GetNatPmpPort(tcp);
  }

  // The next datagram the gateway gets; empty after 10 s without one.
  Bytes Received(sockaddr_in* source = nullptr) {
    pollfd readable{gateway_.Get(), POLLIN, 0};
    if (poll(&readable, 1, 10000) != 1) return {};
    Bytes bytes(64);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        recvfrom(gateway_.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (source) *source = from;
    return bytes;
  }
  bool NothingReceived() {
    Bytes bytes(64);
    return recv(gateway_.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }

  static void SendReply(const UniqueFd& from, const Bytes& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kOwnAddress);
    to.sin_port = htons(kNatPmpPort);
    ASSERT_EQ(
        sendto(from.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
  }

  // Dispatches the socket table's events until the log holds the text that
  // many times; false after a bounded number of waits.
  bool PumpUntilLogged(const std::string& text, size_t times = 1) {
    for (int pass = 0; pass < 400; ++pass) {
      if (Count(text) >= times) return true;
      if (SocketTable::Get().Wait(25) > 0) {
        NetworkLockGuard lock;
        SocketTable::Get().DispatchEvents();
      }
    }
    return Count(text) >= times;
  }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  // Sends the replies from the gateway, then one it refuses with "Unsupported
  // Version" as a marker: once the marker is logged every reply before it was
  // handled.
  void Answer(const std::vector<Bytes>& replies, const UniqueFd* from = nullptr) {
    for (const Bytes& reply : replies) SendReply(from ? *from : gateway_, reply);
    SendReply(gateway_, Marker());
    ASSERT_TRUE(PumpUntilLogged("NAT-PMP: error: Unsupported Version", ++markers_));
  }

  // Start and the two first ticks: the deletion, then the requests.
  void StartMapping() {
    Start(kOwnAddress, kPort);
    Tick(2);
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(Received().empty());
  }

  std::optional<VethPair> veth_;
  UniqueFd gateway_;
  UniqueFd gateway_other_port_;
  UniqueFd other_host_;
  bool ready_ = false;
  size_t markers_ = 0;
  ScopedLogMask mask_{kLogPortMapping};
  CaptureLog log_;
};

TEST_F(NatPmpTest, RequestsAndTheirTimes) {
  Start(kOwnAddress, kPort);
  Tick();
  sockaddr_in source{};
  EXPECT_EQ(Received(&source), Request(2, kPort, 0));
  EXPECT_EQ(ntohl(source.sin_addr.s_addr), kOwnAddress);
  EXPECT_EQ(ntohs(source.sin_port), kNatPmpPort);
  EXPECT_EQ(Received(), Request(1, kPort, 0));
  Tick();
  EXPECT_EQ(Received(), Request(2, kPort, 3600));
  EXPECT_EQ(Received(), Request(1, kPort, 3600));
  EXPECT_EQ(Received(), (Bytes{0, 0}));

  // Replies are awaited for ten ticks; the eleventh closes the socket.
  Tick(10);
  EXPECT_TRUE(SocketOpen());
  Tick();
  EXPECT_FALSE(SocketOpen());
  // Nothing goes out until 2521 ticks after the requests (the socket opens
  // only to send them).
  Tick(2520 - 11);
  EXPECT_FALSE(SocketOpen());
  EXPECT_TRUE(NothingReceived());
  Tick();
  EXPECT_TRUE(SocketOpen());
  EXPECT_EQ(Received(), Request(2, kPort, 3600));
  EXPECT_EQ(Received(), Request(1, kPort, 3600));
  EXPECT_EQ(Received(), (Bytes{0, 0}));
}

TEST_F(NatPmpTest, NoReplyIsReportedOnceElevenTicksAfterTheRequest) {
  const std::string failure = "NAT-PMP: Unable to map port with NAT-PMP.";
  StartMapping();
  {
    NetworkLockGuard lock;
    EXPECT_TRUE(PortMapping::Instance().IsNatPmpBusy());
  }
  Answer({Resized(Reply(130, 2), 16)});
  EXPECT_EQ(Count("NAT-PMP: error: Not Authorized/Refused (e.g. box supports mapping, but user has turned "
                  "feature off)"),
            1u);
  Tick(10);
  EXPECT_EQ(Count(failure), 0u);
  Tick();
  EXPECT_EQ(Count(failure), 1u);
  {
    NetworkLockGuard lock;
    EXPECT_FALSE(PortMapping::Instance().IsNatPmpBusy());
  }
  // Not again, neither while counting down nor after the next requests.
  Tick(2521 + 11);
  EXPECT_EQ(Count(failure), 1u);
}

TEST_F(NatPmpTest, RepliesAsRead) {
  StartMapping();
  struct Case {
    const char* what;
    Bytes reply;
    std::vector<std::string> lines;
    uint16_t tcp;
    uint16_t udp;
    std::optional<uint32_t> external;
  };
  const Case cases[] = {
      {"TCP mapped",
       MappingReply(130, kPort, 40001, 3600),
       {"NAT-PMP: Mapped TCP port 40001 -> 192.168.77.20:41394"},
       40001,
       0,
       std::nullopt},
      {"UDP mapped",
       MappingReply(129, kPort, 40002, 7200),
       {"NAT-PMP: Mapped UDP port 40002 -> 192.168.77.20:41394"},
       40001,
       40002,
       std::nullopt},
      {"UDP deleted: stored, no line", MappingReply(129, kPort, 0, 0), {}, 40001, 0, std::nullopt},
      {"mapping of 15 bytes", Resized(MappingReply(130, kPort, 1, 1), 15), {}, 40001, 0, std::nullopt},
      {"mapping of 17 bytes", Resized(MappingReply(130, kPort, 1, 1), 17), {}, 40001, 0, std::nullopt},
      {"address, 12 bytes",
       AddressReply(0xCB007107),
       {"NAT-PMP: Got external IP: 203.0.113.7"},
       40001,
       0,
       0xCB007107},
      {"address, 16 bytes",
       AddressReply(0xCB007108, 16),
       {"NAT-PMP: Got external IP: 203.0.113.8"},
       40001,
       0,
       0xCB007108},
      {"address, 13 bytes", AddressReply(0xCB007109, 13), {}, 40001, 0, std::nullopt},
      {"8 bytes", Reply(128, 0), {}, 40001, 0, std::nullopt},
      {"3 bytes", Bytes{0, 128, 0}, {}, 40001, 0, std::nullopt},
      {"result 9",
       Resized(Reply(130, 9), 16),
       {"NAT-PMP: error: Unknown result code (NAT-PMP protocol violation?)"},
       40001,
       0,
       std::nullopt},
      {"result 5",
       Resized(Reply(130, 5), 16),
       {"NAT-PMP: error: Unsupported opcode"},
       40001,
       0,
       std::nullopt},
      {"opcode 5",
       MappingReply(5, kPort, 1, 1),
       {"NAT-PMP: error: Invalid response op", "NAT-PMP: error: Unknown response op"},
       40001,
       0,
       std::nullopt},
      {"opcode 131",
       MappingReply(131, kPort, 1, 1),
       {"NAT-PMP: error: Unknown response op"},
       40001,
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    log_.Clear();
    ReportedAddresses().clear();
    markers_ = 0;
    Answer({c.reply});
    std::vector<std::string> lines;
    for (const std::string& line : log_.Lines()) {
      if (line.find("NAT-PMP") != std::string::npos &&
          line.find("Unsupported Version") == std::string::npos) {
        lines.push_back(line);
      }
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << c.what;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << c.what;
    EXPECT_EQ(MappedPort(true), c.tcp) << c.what;
    EXPECT_EQ(MappedPort(false), c.udp) << c.what;
    if (c.external) {
      ASSERT_EQ(ReportedAddresses().size(), 1u) << c.what;
      EXPECT_EQ(ReportedAddresses()[0].GetIPv4(), *c.external) << c.what;
      EXPECT_EQ(uint16_t{ReportedAddresses()[0].port}, 0) << c.what;
    } else {
      EXPECT_TRUE(ReportedAddresses().empty()) << c.what;
    }
  }
}

TEST_F(NatPmpTest, RepliesFromAnyoneButTheGatewayAreIgnored) {
  StartMapping();
  Answer({MappingReply(130, kPort, 40001, 3600), AddressReply(0xCB007107)}, &gateway_other_port_);
  Answer({MappingReply(129, kPort, 40002, 3600), AddressReply(0xCB007108), Resized(Reply(130, 2), 16)},
         &other_host_);
  EXPECT_EQ(MappedPort(true), 0);
  EXPECT_EQ(MappedPort(false), 0);
  EXPECT_TRUE(ReportedAddresses().empty());
  EXPECT_EQ(Count("NAT-PMP: Mapped"), 0u);
  EXPECT_EQ(Count("Not Authorized"), 0u);
}

TEST_F(NatPmpTest, AHostThatIsItsOwnGatewaySendsNothing) {
  ASSERT_EQ(system("ip addr flush dev zv0 && ip addr add 10.0.0.1/8 dev zv0"), 0);
  const uint64_t sent = UdpDatagramsSent();
  Start(0x0A000001, kPort);
  Tick(2);
  EXPECT_EQ(UdpDatagramsSent(), sent);
  EXPECT_TRUE(NothingReceived());
}

TEST_F(NatPmpTest, PortZeroDeletesTheMappingsAndMapsNothing) {
  StartMapping();
  Answer({MappingReply(130, kPort, 40001, 3600)});
  ASSERT_EQ(MappedPort(true), 40001);
  // The shutdown's start: deletions with port and lifetime 0, then nothing.
  Start(kOwnAddress, 0);
  Tick();
  EXPECT_EQ(Received(), Request(2, 0, 0));
  EXPECT_EQ(Received(), Request(1, 0, 0));
  EXPECT_EQ(MappedPort(true), 0);
  {
    NetworkLockGuard lock;
    EXPECT_TRUE(PortMapping::Instance().IsNatPmpBusy());
  }
  const uint64_t sent = UdpDatagramsSent();
  Tick(2600);
  EXPECT_EQ(UdpDatagramsSent(), sent);
  NetworkLockGuard lock;
  EXPECT_FALSE(PortMapping::Instance().IsNatPmpBusy());
}

TEST_F(NatPmpTest, ReleasingTheSocketsForgetsTheSocket) {
  // The table deletes the open socket (as Network_ReleaseSockets does):
  // the state must not keep its pointer, and the next request opens anew.
  StartMapping();
  {
    NetworkLockGuard lock;
    SocketTable& table = SocketTable::Get();
    while (!table.empty()) {
      Socket* socket = table.at(0);
      socket->Close(false);
      DeleteSocket(socket);
    }
  }
  EXPECT_FALSE(SocketOpen());
  Tick(2521);
  EXPECT_TRUE(SocketOpen());
  EXPECT_EQ(Received(), Request(2, kPort, 3600));
}

}  // namespace nat_pmp_test

}  // namespace zuza
