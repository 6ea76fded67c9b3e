// UPnP against stand-in gateways: the test's thread sits in a network
// namespace whose veth end holds 10.78.0.2/24 with a multicast route; the
// other end lies in a second namespace with 10.78.0.1 and 10.78.0.3, where
// the test's sockets answer SSDP searches, serve descriptions and SOAP
// actions from scripts, and record every request. The test drives the
// ticks itself, serves the gateways and runs the socket table in turn.
#include "port_mapping/upnp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "platform/unique_fd.h"
#include "port_mapping/port_mapping.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/upnp_stand_in.h"
#include "support/veth_pair.h"

namespace zuza {

namespace upnp_test {

using namespace upnp_stand_in;

constexpr uint32_t kOwnAddress = 0x0A4E0002;     // 10.78.0.2
constexpr uint32_t kGateway = 0x0A4E0001;        // 10.78.0.1
constexpr uint32_t kSecondGateway = 0x0A4E0003;  // 10.78.0.3
constexpr uint16_t kSsdpPort = 1900;
constexpr uint16_t kPort = 6881;
constexpr const char* kLocation = "http://10.78.0.1:5000/rootDesc.xml";
constexpr const char* kSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST:upnp:rootdevice\r\nMAN:\"ssdp:discover\"\r\nMX:3\r\n\r\n";

std::string SoapBody(const std::string& service, const std::string& action, const std::string& arguments) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n<u:" +
         action + " xmlns:u=\"" + service + "\">" + arguments + "</u:" + action + ">\r\n</s:Body>\r\n</s:Envelope>\r\n";
}

std::string SoapRequest(const std::string& host, const std::string& path, const std::string& service,
                        const std::string& action, const std::string& arguments) {
  const std::string body = SoapBody(service, action, arguments);
  return "POST " + path + " HTTP/1.1\r\nHOST: " + host + "\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + service + "#" + action + "\"\r\n\r\n" +
         body;
}

std::string Get(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}


std::vector<SockAddr>& ReportedAddresses() {
  static std::vector<SockAddr> reported;
  return reported;
}
void RecordAddress(const SockAddr& address) { ReportedAddresses().push_back(address); }

class UpnpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    veth_.emplace("ip addr add 10.78.0.2/24 dev %own && ip route add 224.0.0.0/4 dev %own",
                  "ip addr add 10.78.0.1/24 dev %far && ip addr add 10.78.0.3/24 dev %far", [this] {
                    ssdp_ = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                    const int on = 1;
                    setsockopt(ssdp_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                    const sockaddr_in address = Ipv4(0, kSsdpPort);
                    ip_mreq group{};
                    group.imr_multiaddr.s_addr = htonl(0xEFFFFFFA);
                    group.imr_interface.s_addr = htonl(kGateway);
                    return ssdp_ &&
                           bind(ssdp_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           setsockopt(ssdp_.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0 &&
                           gateway_.Open(kGateway) && second_.Open(kSecondGateway);
                  });
    if (!veth_->ready()) GTEST_SKIP() << "no veth pair in network namespaces can be made here";
    if (SocketTable::Get().epoll_fd() < 0) {
      ASSERT_TRUE(SocketTable::Get().OpenEpoll());
    }
    {
      NetworkLockGuard lock;
      ResetUpnpForTest();
      SetUpnpSettings(&settings_);
    }
    ReportedAddresses().clear();
    SetUpnpExternalAddressHandler(&RecordAddress);
    ready_ = true;
  }

  void TearDown() override {
    if (!ready_) return;
    SetUpnpExternalAddressHandler(nullptr);
    NetworkLockGuard lock;
    SocketTable& table = SocketTable::Get();
    while (!table.empty()) {
      Socket* socket = table.at(0);
      socket->Close(false);
      DeleteSocket(socket);
    }
    ResetUpnpForTest();
  }

  static void Start(uint16_t port = kPort, bool tcp_only = false) {
    NetworkLockGuard lock;
    UpnpStart(kOwnAddress, port, tcp_only);
  }
  static void Tick(int times = 1) {
    NetworkLockGuard lock;
    for (int i = 0; i < times; ++i) UpnpTick();
  }
  static bool Active() {
    NetworkLockGuard lock;
    return UpnpIsActive();
  }

  // Serves the gateways and runs the socket table until done() holds;
  // false after a bounded number of rounds.
  bool Run(const std::function<bool()>& done) {
    for (int round = 0; round < 1000; ++round) {
      if (done()) return true;
      ServeSsdp();
      gateway_.Serve();
      second_.Serve();
      const int events = SocketTable::Get().Wait(5);
      NetworkLockGuard lock;
      if (events > 0) SocketTable::Get().DispatchEvents();
      SocketTable::Get().Sweep(false);
    }
    return done();
  }
  bool RunUntilLogged(const std::string& text, size_t times = 1) {
    return Run([&] { return Count(text) >= times; });
  }
  // Runs until no fetch is left.
  bool RunUntilIdle() {
    return Run([] {
      NetworkLockGuard lock;
      const SocketTable& table = SocketTable::Get();
      for (size_t i = 0; i < table.size(); ++i) {
        if (std::string(table.at(i)->GetClassName()) == "UpnpFetchSocket") return false;
      }
      return true;
    });
  }

  // Ends every exchange, as releasing the sockets does.
  static void DeleteFetches() {
    NetworkLockGuard lock;
    SocketTable& table = SocketTable::Get();
    for (size_t i = 0; i < table.size();) {
      Socket* socket = table.at(i);
      if (std::string(socket->GetClassName()) != "UpnpFetchSocket") {
        ++i;
        continue;
      }
      socket->Close(false);
      DeleteSocket(socket);
    }
  }

  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  void Notify(const std::string& message) {
    const sockaddr_in to = Ipv4(kOwnAddress, kSsdpPort);
    ASSERT_EQ(sendto(ssdp_.Get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(message.size()));
  }
  static std::string NotifyText(const std::string& location) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nLOCATION: " + location +
           "\r\nNTS: ssdp:alive\r\n\r\n";
  }
  // Announces the location and runs until its description was served.
  void Discover(const std::string& location = kLocation) {
    const size_t before = gateway_.requests.size() + second_.requests.size();
    Notify(NotifyText(location));
    ASSERT_TRUE(Run([&] { return gateway_.requests.size() + second_.requests.size() > before; }));
  }

  // Records the searches sent from the own address and answers each with
  // the search-answer location, when one is set.
  void ServeSsdp() {
    char buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          recvfrom(ssdp_.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) break;
      if (ntohl(from.sin_addr.s_addr) != kOwnAddress) continue;
      searches_.emplace_back(buffer, static_cast<size_t>(n));
      if (search_answer_location_.empty()) continue;
      const std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\nLocation:" +
                                 search_answer_location_ + "\r\n\r\n";
      sendto(ssdp_.Get(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
  }

  // A pass whose search is sent, the listener open.
  void StartPass() {
    Start();
    Tick(2);
  }

  std::optional<VethPair> veth_;
  UniqueFd ssdp_;
  std::vector<std::string> searches_;
  std::string search_answer_location_;
  StandInGateway gateway_;
  StandInGateway second_;
  bool ready_ = false;
  MainSettings settings_;  // what UPnP reads and reports to
  ScopedLogMask mask_{0x80000010};
  CaptureLog log_;
};

TEST_F(UpnpTest, SearchAndAnnouncements) {
  Start();
  EXPECT_EQ(Count("UPnP: Initialized on IP:[10.78.0.2] LOCALIP:[10.78.0.2] PORT:[6881]"), 1u);
  gateway_.device.raw = [](const std::string&) { return Answer{Http("200 OK", Description(""))}; };
  Tick();
  ASSERT_TRUE(Run([&] { return !searches_.empty(); }));
  EXPECT_EQ(searches_[0], kSearch);
  EXPECT_EQ(searches_[0].size(), 98u);

  // Five announcements of one location in a pass: one fetch.
  for (int i = 0; i < 5; ++i) Notify(NotifyText(kLocation));
  ASSERT_TRUE(RunUntilLogged("UPnP: Found location from upnp notify: http://10.78.0.1:5000/rootDesc.xml", 5));
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_EQ(gateway_.requests.size(), 1u);
  EXPECT_EQ(gateway_.requests[0], Get("/rootDesc.xml", "10.78.0.1:5000"));
  EXPECT_EQ(Count("UPnP: Discovered host: http://10.78.0.1:5000/rootDesc.xml"), 1u);

  // Another host's search is logged and fetches nothing.
  const size_t searches_seen = Count("DEBUG: UPnP: Got an m-search event");
  Notify("m-SEARCH * HTTP/1.1\r\nLOCATION: http://10.78.0.1:5000/other.xml\r\n\r\n");
  ASSERT_TRUE(RunUntilLogged("DEBUG: UPnP: Got an m-search event", searches_seen + 1));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(gateway_.requests.size(), 1u);

  // The next pass fetches the location again.
  Start();
  Tick();
  for (int i = 0; i < 5; ++i) Notify(NotifyText(kLocation));
  ASSERT_TRUE(RunUntilLogged("UPnP: Found location from upnp notify", 10));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(gateway_.Count("GET /rootDesc.xml"), 2u);
}

TEST_F(UpnpTest, Descriptions) {
  struct Case {
    const char* what;
    std::string location;
    std::function<Answer(const std::string&)> answer;
    // The request that follows the description; empty: none.
    std::string next;
    std::vector<std::string> lines;
  };
  const std::string listing_ip = SoapRequest("10.78.0.1:5000", "/ctl/IPConn", kIpService,
                                             "GetGenericPortMappingEntry", "<NewPortMappingIndex>0</NewPortMappingIndex>");
  const Case cases[] = {
      {"relative control URL",
       kLocation,
       [](const std::string&) { return Answer{Http("200 OK", Description(Service(kIpService, "/ctl/IPConn")))}; },
       listing_ip,
       {"UPnP: Discovered new device: \"Stand-in Router\" http://10.78.0.1:5000/ctl/IPConn"}},
      {"PPP only",
       "http://10.78.0.1:5000/ppp.xml",
       [](const std::string&) {
         return Answer{Http("200 OK", Description(Service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "/l3") +
                                                  Service(kPppService, "http://10.78.0.1:5000/ctl/PPP")))};
       },
       SoapRequest("10.78.0.1:5000", "/ctl/PPP", kPppService, "GetGenericPortMappingEntry",
                   "<NewPortMappingIndex>0</NewPortMappingIndex>"),
       {"UPnP: Discovered new device: \"Stand-in Router\" http://10.78.0.1:5000/ctl/PPP"}},
      {"no Content-Length: read at the close",
       "http://10.78.0.1:5000/close.xml",
       [](const std::string&) {
         return Answer{"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" +
                       Description(Service(kIpService, "/ctl/IPConn"))};
       },
       listing_ip,
       {"UPnP: Discovered new device"}},
      {"a printer",
       "http://10.78.0.1:5000/printer.xml",
       [](const std::string&) {
         return Answer{Http("200 OK", Description(Service("urn:schemas-upnp-org:service:PrintBasic:1", "/print"),
                                                  "Office Printer"))};
       },
       "",
       {"UPnP: The device \"Office Printer\" is not a UPnP router (http://10.78.0.1:5000/printer.xml)",
        "UPnP: Device error \"http://10.78.0.1:5000/printer.xml\": (-2) "}},
      {"a control URL naming another host",
       "http://10.78.0.1:5000/foreign.xml",
       [](const std::string&) {
         return Answer{Http("200 OK", Description(Service(kIpService, "http://10.78.0.3:5000/ctl/IPConn")))};
       },
       "",
       {"UPnP: Device error \"http://10.78.0.1:5000/foreign.xml\": (-4) "}},
      {"a control URL with a CR",
       "http://10.78.0.1:5000/cr.xml",
       [](const std::string&) {
         return Answer{Http("200 OK", Description(Service(kIpService, "/ctl/IPConn\rX-Injected: 1")))};
       },
       "",
       {"UPnP: Device error \"http://10.78.0.1:5000/cr.xml\": (-4) "}},
      {"Content-Length -5",
       "http://10.78.0.1:5000/negative.xml",
       [](const std::string&) { return Answer{"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n<root/>"}; },
       "",
       {"UPnP: Device error \"http://10.78.0.1:5000/negative.xml\": (103) "}},
      {"a 17 KiB header",
       "http://10.78.0.1:5000/header.xml",
       [](const std::string&) {
         return Answer{"HTTP/1.1 200 OK\r\nX-Filler: " + std::string(17 * 1024, 'a') + "\r\n\r\n<root/>"};
       },
       "",
       {"UPnP: Device error \"http://10.78.0.1:5000/header.xml\": (103) "}},
  };
  StartPass();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_.requests.clear();
    log_.Clear();
    gateway_.device.raw = [&c](const std::string& request) {
      if (request.rfind("GET ", 0) == 0) return c.answer(request);
      return Answer{std::nullopt, true};
    };
    Discover(c.location);
    for (const std::string& line : c.lines) ASSERT_TRUE(RunUntilLogged(line)) << line;
    if (c.next.empty()) {
      ASSERT_TRUE(RunUntilIdle());
      EXPECT_EQ(gateway_.requests.size(), 1u);
    } else {
      ASSERT_TRUE(Run([&] { return gateway_.requests.size() == 2; }));
      EXPECT_EQ(gateway_.requests[1], c.next);
    }
    DeleteFetches();
  }
}

TEST_F(UpnpTest, LocationsThatAreNotFetched) {
  StartPass();
  const std::string locations[] = {
      "http://10.0.0.1:5000/rootDesc.xml",
      "http://router.lan:5000/rootDesc.xml",
      "https://10.78.0.1:5000/rootDesc.xml",
      "http://10.78.0.1:5000/root\x7f" "Desc.xml",
      "http://10.78.0.1:5000/root\rX-Injected: 1",
      "http://10.78.0.1:5000/root Desc.xml",
  };
  for (const std::string& location : locations) Notify(NotifyText(location));
  Notify(NotifyText("http://10.78.0.1:5000/last.xml"));
  ASSERT_TRUE(Run([&] { return gateway_.requests.size() == 1; }));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(gateway_.requests[0], Get("/last.xml", "10.78.0.1:5000"));
  EXPECT_EQ(Count("DEBUG: UPnP: Found host at 10.0.0.1, but that is not on the local network "
                  "(10.78.0.2:255.255.255.0)"),
            1u);
}

TEST_F(UpnpTest, MappingAnotherClientsPortAndTheNextRun) {
  gateway_.device.entries = {Entry("10.78.0.9", 6881, 6881, "TCP")};
  StartPass();
  Discover();
  ASSERT_TRUE(Run([] { return !Active(); }));
  const std::string host = "10.78.0.1:5000";
  const std::vector<std::string> expected = {
      Get("/rootDesc.xml", host),
      SoapRequest(host, "/ctl/IPConn", kIpService, "GetGenericPortMappingEntry",
                  "<NewPortMappingIndex>0</NewPortMappingIndex>"),
      SoapRequest(host, "/ctl/IPConn", kIpService, "GetGenericPortMappingEntry",
                  "<NewPortMappingIndex>1</NewPortMappingIndex>"),
      SoapRequest(host, "/ctl/IPConn", kIpService, "AddPortMapping",
                  "<NewRemoteHost></NewRemoteHost><NewExternalPort>6882</NewExternalPort><NewProtocol>TCP</"
                  "NewProtocol><NewInternalPort>6881</NewInternalPort><NewInternalClient>10.78.0.2</"
                  "NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Quorvik Zuza "
                  "(TCP)</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"),
      SoapRequest(host, "/ctl/IPConn", kIpService, "AddPortMapping",
                  "<NewRemoteHost></NewRemoteHost><NewExternalPort>6882</NewExternalPort><NewProtocol>UDP</"
                  "NewProtocol><NewInternalPort>6881</NewInternalPort><NewInternalClient>10.78.0.2</"
                  "NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>Quorvik Zuza "
                  "(UDP)</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"),
      SoapRequest(host, "/ctl/IPConn", kIpService, "GetExternalIPAddress", ""),
  };
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(gateway_.requests, expected);
  EXPECT_EQ(Count("UPnP: Mapped TCP port 6882 -> 10.78.0.2:6881"), 1u);
  EXPECT_EQ(Count("UPnP: UDP port 6882 -> 10.78.0.2:6881 mapped successfully."), 1u);
  EXPECT_EQ(Count("UPnP: Got external IP: 203.0.113.7"), 1u);
  ASSERT_EQ(ReportedAddresses().size(), 1u);
  EXPECT_EQ(ReportedAddresses()[0].GetIPv4(), 0xCB007107u);
  EXPECT_EQ(uint16_t{ReportedAddresses()[0].port}, 0);
  {
    NetworkLockGuard lock;
    EXPECT_EQ(PortMapping::Instance().GetUpnpPort(true), 6882);
    EXPECT_EQ(PortMapping::Instance().GetUpnpPort(false), 6882);
    EXPECT_FALSE(PortMapping::Instance().IsUpnpBusy());
  }
  EXPECT_EQ(settings_.upnp_external_tcp_port.load(), 6882);
  EXPECT_EQ(settings_.upnp_external_udp_port.load(), 6882);
  EXPECT_EQ(settings_.upnp_external_ip.Get(), "203.0.113.7");
  EXPECT_EQ(settings_.upnp_cached_host.Get(), kLocation);

  // The next run finds its own mappings listed and maps nothing. The cached
  // device was handled in the last pass: the search answer reaches it.
  search_answer_location_ = kLocation;
  gateway_.requests.clear();
  gateway_.device.entries.push_back(Entry("10.78.0.2", 6882, 6881, "TCP"));
  gateway_.device.entries.push_back(Entry("10.78.0.2", 6882, 6881, "UDP"));
  Start();
  Tick(2);
  EXPECT_EQ(Count("UPnP: Queueing cached host http://10.78.0.1:5000/rootDesc.xml"), 1u);
  ASSERT_TRUE(Run([] { return !Active(); }));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(gateway_.Count("#AddPortMapping"), 0u);
  EXPECT_EQ(Count("UPnP: TCP port 6882 -> 10.78.0.2:6881 is already mapped. Not re-mapping."), 1u);
  EXPECT_EQ(Count("UPnP: UDP port 6882 -> 10.78.0.2:6881 is already mapped. Not re-mapping."), 1u);
  EXPECT_EQ(gateway_.Count("#GetExternalIPAddress"), 1u);
}

TEST_F(UpnpTest, AGatewayRepeatingOneEntryEndsTheListingAtTheThirdAnswer) {
  gateway_.device.raw = [](const std::string& request) {
    if (request.find("#GetGenericPortMappingEntry\"") != std::string::npos) {
      return Answer{Entry("10.78.0.9", 6881, 6881, "TCP")};
    }
    return Device().Respond(request);
  };
  StartPass();
  Discover();
  ASSERT_TRUE(Run([] { return !Active(); }));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(gateway_.Count("#GetGenericPortMappingEntry"), 3u);
  // The two listed copies still move the TCP port on.
  EXPECT_EQ(gateway_.Count("<NewExternalPort>6882</NewExternalPort><NewProtocol>TCP</NewProtocol>"), 1u);
}

TEST_F(UpnpTest, PortZeroDeletesWhatWasMappedAndStops) {
  StartPass();
  Discover();
  ASSERT_TRUE(Run([] { return !Active(); }));
  ASSERT_TRUE(RunUntilIdle());
  gateway_.requests.clear();
  Start(0);
  EXPECT_TRUE(Active());
  Tick();
  EXPECT_EQ(settings_.upnp_external_tcp_port.load(), 0);
  EXPECT_EQ(settings_.upnp_external_ip.Get(), "");
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_EQ(gateway_.requests.size(), 2u);
  EXPECT_EQ(Element(gateway_.requests[0], "NewProtocol"), "TCP");
  EXPECT_EQ(Element(gateway_.requests[1], "NewProtocol"), "UDP");
  EXPECT_FALSE(Active());
  Tick(10);
  EXPECT_EQ(gateway_.requests.size(), 2u);
}

TEST_F(UpnpTest, ACachedHostOutsideTheSubnetIsIgnored) {
  settings_.upnp_cached_host.Set(std::string("http://10.0.0.1:5000/rootDesc.xml"));
  Start();
  Tick();
  EXPECT_EQ(Count("UPnP: Cached host http://10.0.0.1:5000/rootDesc.xml (10.0.0.1) is not part of our subnet "
                  "10.78.0.2/255.255.255.0.  Ignoring."),
            1u);
  settings_.upnp_cached_host.Set(std::string("http://router.lan/rootDesc.xml"));
  Start();
  Tick();
  EXPECT_EQ(Count("UPnP: Queueing cached host"), 0u);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(gateway_.requests.empty());
}

TEST_F(UpnpTest, AddAnswers) {
  struct Case {
    const char* what;
    bool tcp_only;
    std::deque<int> add_errors;
    std::string external_address;
    size_t adds;
    size_t deletes;
    std::vector<std::string> lines;
  };
  const std::string ok_address =
      SoapOk("GetExternalIPAddress", "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
  const std::string mapping = "TCP port 6881 -> 10.78.0.2:6881";
  const Case cases[] = {
      {"TCP only", true, {}, ok_address, 1, 0, {"UPnP: Host 'http://10.78.0.1:5000/rootDesc.xml' added to cache."}},
      {"718 twice",
       false,
       {718, 718},
       ok_address,
       2,
       1,
       {"UPnP: ERROR mapping " + mapping + ". Deleting mapping and trying again: (718) The port mapping entry "
        "specified conflicts with a mapping assigned previously to another client",
        "UPnP: Removed TCP port 6881",
        "UPnP: ERROR mapping " + mapping + ": (718) The port mapping entry specified conflicts with a mapping "
        "assigned previously to another client"}},
      {"an answer without a Body",
       true,
       {},
       Http("200 OK", "<s:Envelope/>"),
       1,
       0,
       {"UPnP: Unable to get external IP."}},
      {"an add without a Body",
       true,
       {-1},
       ok_address,
       2,
       1,
       {"UPnP: ERROR mapping " + mapping + ": (-1) Unknown result code (UPnP protocol violation?)"}},
      {"0.0.0.0",
       true,
       {},
       SoapOk("GetExternalIPAddress", "<NewExternalIPAddress>0.0.0.0</NewExternalIPAddress>"),
       1,
       0,
       {"UPnP: Unable to get external IP."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      NetworkLockGuard lock;
      ResetUpnpForTest();
    }
    log_.Clear();
    ReportedAddresses().clear();
    settings_.upnp_cached_host.Set(std::string());
    gateway_.requests.clear();
    gateway_.device = Device();
    gateway_.device.add_errors = c.add_errors;
    gateway_.device.external_address = c.external_address;
    if (c.add_errors == std::deque<int>{-1}) {
      gateway_.device.raw = [](const std::string& request) {
        if (request.find("#AddPortMapping\"") != std::string::npos) return Answer{Http("200 OK", "<nobody/>")};
        return Device().Respond(request);
      };
    }
    Start(kPort, c.tcp_only);
    Tick(2);
    Discover();
    ASSERT_TRUE(Run([] { return !Active(); }));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(gateway_.Count("#AddPortMapping"), c.adds);
    EXPECT_EQ(gateway_.Count("#DeletePortMapping"), c.deletes);
    EXPECT_EQ(gateway_.Count("<NewProtocol>UDP</NewProtocol>"), 0u);
    for (const std::string& line : c.lines) EXPECT_EQ(Count(line), 1u) << line;
  }
}

TEST_F(UpnpTest, PassesWithoutAnswerAreRetriedThenReported) {
  const std::string retry = "UPnP: Could not map UPnP Port on this pass, retrying.";
  const std::string failure = "UPnP: Unable to map port 10.78.0.2:6881 with UPnP.";
  Start();
  for (int i = 0; i < 40 && Active(); ++i) Tick();
  EXPECT_FALSE(Active());
  EXPECT_EQ(Count(retry), 3u);
  EXPECT_EQ(Count(failure), 1u);
  // Start, pass (3 ticks down), then a reset and 4 ticks per retry.
  Tick(20);
  EXPECT_EQ(Count(failure), 1u);
}

TEST_F(UpnpTest, ALiveFetchFreezesThePassAndAStallIsADeviceError) {
  settings_.upnp_cached_host.Set(std::string(kLocation));
  gateway_.device.raw = [](const std::string&) { return Answer{std::nullopt, true}; };
  StartPass();
  ASSERT_TRUE(Run([&] { return gateway_.requests.size() == 1; }));
  Tick(10);
  EXPECT_EQ(Count("UPnP: Could not map UPnP Port"), 0u);
  {
    NetworkLockGuard lock;
    for (int second = 0; second < 19; ++second) SocketTable::Get().Sweep(true);
  }
  EXPECT_EQ(Count("UPnP: Device error"), 0u);
  {
    NetworkLockGuard lock;
    SocketTable::Get().Sweep(true);
  }
  ASSERT_TRUE(RunUntilLogged("UPnP: Device error \"http://10.78.0.1:5000/rootDesc.xml\": (103) "));
  EXPECT_EQ(settings_.upnp_cached_host.Get(), "");
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_TRUE(Active());
  Tick(3);
  EXPECT_EQ(Count("UPnP: Could not map UPnP Port on this pass, retrying."), 1u);
}

TEST_F(UpnpTest, ShutdownDeletesOnEveryGatewayThenCallsBack) {
  StartPass();
  Discover(kLocation);
  Discover("http://10.78.0.3:5000/rootDesc.xml");
  ASSERT_TRUE(Run([] { return !Active(); }));
  ASSERT_TRUE(RunUntilIdle());
  ASSERT_EQ(gateway_.Count("#AddPortMapping"), 2u);
  ASSERT_EQ(second_.Count("#AddPortMapping"), 2u);
  gateway_.requests.clear();
  second_.requests.clear();

  int calls = 0;
  {
    NetworkLockGuard lock;
    UpnpShutdown([&calls] { ++calls; });
    EXPECT_EQ(UpnpGetMappedPort(true), 0);
  }
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(calls, 1);
  for (const StandInGateway* gateway : {&gateway_, &second_}) {
    ASSERT_EQ(gateway->requests.size(), 2u);
    EXPECT_EQ(Element(gateway->requests[0], "NewProtocol"), "TCP");
    EXPECT_EQ(Element(gateway->requests[1], "NewProtocol"), "UDP");
    EXPECT_EQ(Element(gateway->requests[1], "NewExternalPort"), "6881");
  }
  {
    NetworkLockGuard lock;
    for (size_t i = 0; i < SocketTable::Get().size(); ++i) {
      EXPECT_LT(SocketTable::Get().at(i)->fd(), 0) << SocketTable::Get().at(i)->GetClassName();
    }
  }

  // Nothing mapped any more: the next shutdown completes at once.
  NetworkLockGuard lock;
  UpnpShutdown([&calls] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST_F(UpnpTest, ReleasingAFetchMidDeletionCompletesTheShutdown) {
  StartPass();
  Discover();
  ASSERT_TRUE(Run([] { return !Active(); }));
  ASSERT_TRUE(RunUntilIdle());
  gateway_.device.raw = [](const std::string&) { return Answer{std::nullopt, true}; };
  int calls = 0;
  {
    NetworkLockGuard lock;
    UpnpShutdown([&calls] { ++calls; });
  }
  ASSERT_TRUE(Run([&] { return gateway_.Count("#DeletePortMapping") == 1; }));
  EXPECT_EQ(calls, 0);
  // As Network_ReleaseSockets does: every socket closed and deleted.
  NetworkLockGuard lock;
  SocketTable& table = SocketTable::Get();
  while (!table.empty()) {
    Socket* socket = table.at(0);
    socket->Close(false);
    DeleteSocket(socket);
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(UpnpTest, BoundsOnWhatDevicesSend) {
  gateway_.device.raw = [](const std::string&) { return Answer{Http("200 OK", Description(""))}; };
  StartPass();
  // Announced locations: at most 64 devices.
  for (int i = 0; i < 10000; ++i) {
    Notify(NotifyText("http://10.78.0.1:5000/d" + std::to_string(i) + ".xml"));
    if (i % 100 == 99) {
      ASSERT_TRUE(RunUntilLogged("UPnP: Found location from upnp notify", static_cast<size_t>(i + 1)));
    }
  }
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(gateway_.Count("GET /d"), 64u);
  EXPECT_EQ(Count("UPnP: Too many devices; ignoring http://10.78.0.1:5000/d64.xml"), 1u);
  EXPECT_EQ(Count("UPnP: Too many devices"), 1u);

  // A body announced at 10^9 bytes: 16383 kept, the connection closed.
  {
    NetworkLockGuard lock;
    ResetUpnpForTest();
  }
  StartPass();
  log_.Clear();
  gateway_.device.raw = [](const std::string&) {
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + std::string(40000, 'x'), true};
  };
  Discover("http://10.78.0.1:5000/huge.xml");
  ASSERT_TRUE(RunUntilLogged("UPnP: Got Reply: "));
  ASSERT_TRUE(RunUntilIdle());
  for (const std::string& line : log_.Lines()) {
    const size_t at = line.find("UPnP: Got Reply: ");
    if (at == std::string::npos) continue;
    EXPECT_EQ(line.find_first_not_of('x', at + 17), line.find_first_of("\r\n", at + 17));
    EXPECT_EQ(std::count(line.begin(), line.end(), 'x'), 16383);
  }
}

// The readers, without a network.

TEST(UpnpReaders, HttpUrls) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://10.78.0.1:5000/rootDesc.xml", "10.78.0.1", 5000, "/rootDesc.xml"},
      {"HTTP://10.78.0.1/a:b", "10.78.0.1", 80, "/a:b"},
      {"http://10.78.0.1", "10.78.0.1", 80, "/"},
      {"http://10.78.0.1:8080", "10.78.0.1", 8080, "/"},
      {"https://10.78.0.1/", std::nullopt, 0, ""},
      {"http://10.78.0.1:0/", std::nullopt, 0, ""},
      {"http://10.78.0.1:70000/", std::nullopt, 0, ""},
      {"http:///x", std::nullopt, 0, ""},
      {"http://10.78.0.1/a b", std::nullopt, 0, ""},
      {"http://10.78.0.1/a\r\nHost: x", std::nullopt, 0, ""},
      {"http://10.78.0.1/\x7f", std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<UpnpHttpUrl> url = ParseUpnpHttpUrl(c.url);
    ASSERT_EQ(url.has_value(), c.host.has_value()) << c.url;
    if (!url) continue;
    EXPECT_EQ(url->host, *c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->path, c.path) << c.url;
  }
  EXPECT_FALSE(ParseUpnpHttpUrl("http://" + std::string(128, 'a') + "/"));
  EXPECT_TRUE(ParseUpnpHttpUrl("http://" + std::string(127, 'a') + "/"));
}

TEST(UpnpReaders, HeaderLinesAndControlUrls) {
  struct Case {
    const char* line;
    bool content_length_line;
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {"Content-Length: 120", true, 120},
      {"CONTENT-LENGTH:0", true, 0},
      {"content-length: 1000000000", true, kMaxUpnpContentLength},
      {"Content-Length: -5", true, std::nullopt},
      {"Content-Length: 12 ", true, std::nullopt},
      {"Content-Length:  12", true, std::nullopt},
      {"Content-Length: ", true, std::nullopt},
      {"Content-Length-X: 12", false, std::nullopt},
      {"HTTP/1.1 200 OK", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const UpnpHeaderLine header = ReadUpnpHeaderLine(c.line);
    EXPECT_EQ(header.content_length_line, c.content_length_line) << c.line;
    EXPECT_EQ(header.content_length, c.length) << c.line;
  }
  const UpnpHttpUrl description{"10.78.0.1", 5000, "/rootDesc.xml"};
  EXPECT_EQ(ResolveUpnpControlUrl(description, "/ctl/IPConn"), "http://10.78.0.1:5000/ctl/IPConn");
  EXPECT_EQ(ResolveUpnpControlUrl(description, "ctl/IPConn"), "http://10.78.0.1:5000/ctl/IPConn");
  EXPECT_EQ(ResolveUpnpControlUrl(description, "HTTP://10.78.0.3/x"), "HTTP://10.78.0.3/x");
  EXPECT_EQ(ParseDottedIPv4("10.78.0.1"), 0x0A4E0001u);
  EXPECT_EQ(ParseDottedIPv4(std::string_view("10.78.0.1\0x", 11)), std::nullopt);
  EXPECT_EQ(ParseDottedIPv4("10.78.0.1 "), std::nullopt);
  EXPECT_EQ(ParseDottedIPv4("router.lan"), std::nullopt);
}

TEST(UpnpReaders, SsdpMessages) {
  EXPECT_TRUE(ParseSsdpMessage("M-SEARCH * HTTP/1.1\r\nLOCATION: http://x/\r\n").search);
  EXPECT_TRUE(ParseSsdpMessage("m-").search);
  EXPECT_EQ(ParseSsdpMessage("NOTIFY * HTTP/1.1\r\nLOCATION: http://10.78.0.1/a\r\n").location, "http://10.78.0.1/a");
  EXPECT_EQ(ParseSsdpMessage("HTTP/1.1 200 OK\nlocation:\t http://a/b\nLocation: http://c/").location, "http://a/b");
  EXPECT_EQ(ParseSsdpMessage("HTTP/1.1 200 OK\r\nX-Location: http://a/\r\n").location, std::nullopt);
  EXPECT_EQ(ParseSsdpMessage(std::string_view("NOTIFY\0\nLOCATION: http://a/\n", 28)).location, std::nullopt);
  EXPECT_EQ(ParseSsdpMessage("LOCATION:").location, "");
}

TEST(UpnpReaders, DescriptionsTakeTheFirstMatchingServiceAndTheLastName) {
  const std::string body = "<root><device><friendlyName>First</friendlyName>"
                           "<service><serviceType>" + std::string(kPppService) +
                           "</serviceType><controlURL>/ppp</controlURL></service>"
                           "<SERVICE><ServiceType>URN:schemas-upnp-org:service:WANIPConnection:1</ServiceType>"
                           "<controlURL >/ip1</controlURL></SERVICE>"
                           "<service><serviceType>" + std::string(kIpService) +
                           "</serviceType><controlURL>/ip2</controlURL></service>"
                           "<friendlyName>Last</friendlyName><controlURLx>/no</controlURLx></device></root>";
  UpnpDescription ip = ScanUpnpDescription(body, kIpService);
  EXPECT_TRUE(ip.found);
  EXPECT_EQ(ip.control_url, "/ip1");
  EXPECT_EQ(ip.friendly_name, "Last");
  UpnpDescription ppp = ScanUpnpDescription(body, kPppService);
  EXPECT_EQ(ppp.control_url, "/ppp");
  EXPECT_FALSE(ScanUpnpDescription("<service><serviceType>" + std::string(kIpService) + "</serviceType>", kIpService)
                   .found);
  // A service type of another service does not carry over.
  EXPECT_FALSE(ScanUpnpDescription("<service><serviceType>" + std::string(kIpService) +
                                       "</serviceType></x><service></service>",
                                   kIpService)
                   .found);
  const UpnpDescription long_name =
      ScanUpnpDescription("<friendlyName>" + std::string(300, 'n') + "</friendlyName><x", kIpService);
  EXPECT_EQ(long_name.friendly_name, std::string(127, 'n'));
}

TEST(UpnpReaders, SoapAnswers) {
  const UpnpSoapAnswer entry = ParseUpnpSoapAnswer(
      "<s:Envelope><s:Body><u:R><NewExternalPort>6882</NewExternalPort><NEWPROTOCOL>tcp</NEWPROTOCOL>"
      "<NewInternalPort>6881</NewInternalPort><NewInternalClient>10.78.0.9</NewInternalClient></u:R></S:BODY>");
  EXPECT_EQ(entry.error_code, 0);
  EXPECT_EQ(entry.external_port, 6882);
  EXPECT_EQ(entry.internal_port, 6881);
  EXPECT_TRUE(entry.tcp);
  EXPECT_EQ(entry.client, 0x0A4E0009u);
  EXPECT_EQ(ParseUpnpSoapAnswer("<NewInternalClient>router</NewInternalClient>").client, 0xFFFFFFFFu);
  EXPECT_EQ(ParseUpnpSoapAnswer("<NewInternalClient>" + std::string(30, '1') + "</NewInternalClient>").client, 0u);
  EXPECT_EQ(ParseUpnpSoapAnswer("<s:Body><s:Fault><errorCode>713</errorCode></s:Fault></s:Body>").error_code, 713);
  EXPECT_EQ(ParseUpnpSoapAnswer("<nobody/>").error_code, -1);
  EXPECT_EQ(ParseUpnpSoapAnswer("<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>").external_address,
            "203.0.113.7");
  EXPECT_FALSE(ParseUpnpSoapAnswer("<NewExternalIPAddress></NewExternalIPAddress>").external_address);
}

TEST(UpnpReaders, ExternalPortChoice) {
  const uint32_t own = 0x0A4E0002;
  const uint32_t other = 0x0A4E0009;
  struct Case {
    const char* what;
    std::vector<UpnpMapping> existing;
    bool tcp;
    uint16_t external;
    UpnpPortChoice choice;
  };
  const Case cases[] = {
      {"free", {}, true, 6881, {6881, false}},
      {"another client's port", {{other, 6881, 6881, true}}, true, 6881, {6882, false}},
      {"another protocol's port", {{other, 6881, 6881, false}}, true, 6881, {6881, false}},
      {"a chain, listed out of order",
       {{other, 6883, 1, true}, {other, 6881, 1, true}, {other, 6882, 1, true}},
       true,
       6881,
       {6884, false}},
      {"own mapping", {{other, 6881, 6881, true}, {own, 7000, 6881, true}}, true, 6881, {7000, true}},
      {"wraps to 1025", {{other, 65535, 1, false}}, false, 65535, {1025, false}},
  };
  for (const Case& c : cases) {
    const UpnpPortChoice choice = ChooseExternalPort(c.existing, c.tcp, own, 6881, c.external);
    EXPECT_EQ(choice.external_port, c.choice.external_port) << c.what;
    EXPECT_EQ(choice.already_mapped, c.choice.already_mapped) << c.what;
  }
  // 256 rounds at most: a list holding every port gives up where it stands.
  std::vector<UpnpMapping> every;
  for (uint32_t port = 1; port <= 65535; ++port) every.push_back({other, static_cast<uint16_t>(port), 1, true});
  EXPECT_EQ(ChooseExternalPort(every, true, own, 6881, 6881).external_port, 6881 + 256);
}

}  // namespace upnp_test

}  // namespace zuza
