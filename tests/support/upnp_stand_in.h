#pragma once
// A stand-in UPnP gateway for tests: an HTTP server on one address that
// answers description and SOAP requests from a scripted Device and records
// every request, plus the texts such a gateway sends. Plain non-blocking
// descriptors, served by the test's own calls to Serve: the socket table
// never sees them. Open it where the gateway's address lives (the far side
// of a VethPair).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace zuza::upnp_stand_in {

inline constexpr uint16_t kHttpPort = 5000;
inline constexpr const char* kIpService = "urn:schemas-upnp-org:service:WANIPConnection:1";
inline constexpr const char* kPppService = "urn:schemas-upnp-org:service:WANPPPConnection:1";

inline sockaddr_in Ipv4(uint32_t ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ip);
  address.sin_port = htons(port);
  return address;
}

inline std::string Http(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

inline std::string Description(const std::string& services, const std::string& name = "Stand-in Router") {
  return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><friendlyName>" + name +
         "</friendlyName><deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<serviceList>" +
         services + "</serviceList></device></deviceList></device></deviceList></device></root>";
}

inline std::string Service(const std::string& type, const std::string& control) {
  return "<service>\r\n<serviceType>" + type + "</serviceType><serviceId>urn:upnp-org:serviceId:x</serviceId>" +
         "<controlURL>" + control + "</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/x.xml</SCPDURL></service>";
}

inline std::string SoapOk(const std::string& action, const std::string& inner) {
  return Http("200 OK",
              "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
                  action + "Response xmlns:u=\"" + kIpService + "\">" + inner + "</u:" + action +
                  "Response></s:Body></s:Envelope>\r\n");
}

inline std::string SoapFault(int code) {
  return Http("500 Internal Server Error",
              "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
              "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
              "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                  std::to_string(code) + "</errorCode><errorDescription>x</errorDescription></UPnPError></detail>"
                  "</s:Fault></s:Body></s:Envelope>\r\n");
}

inline std::string Entry(const char* client, uint16_t external, uint16_t internal, const char* protocol) {
  return SoapOk("GetGenericPortMappingEntry",
                "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(external) +
                    "</NewExternalPort><NewProtocol>" + protocol + "</NewProtocol><NewInternalPort>" +
                    std::to_string(internal) + "</NewInternalPort><NewInternalClient>" + client +
                    "</NewInternalClient><NewEnabled>1</NewEnabled>");
}

// The text between <name> and </name>; empty when there is none.
inline std::string Element(const std::string& text, const std::string& name) {
  const size_t open = text.find("<" + name + ">");
  if (open == std::string::npos) return "";
  const size_t start = open + name.size() + 2;
  return text.substr(start, text.find("</" + name + ">", start) - start);
}

// What the stand-in sends for one request: nothing when `bytes` is none
// (the connection is held open without an answer); the connection closes
// after the bytes unless held.
struct Answer {
  std::optional<std::string> bytes;
  bool hold = false;
};

// A gateway's scripted device: its description, its mapping list, the
// results of its adds and its external address. Records what it is asked.
struct Device {
  std::string description = Description(Service(kIpService, "/ctl/IPConn"));
  std::vector<std::string> entries;
  std::deque<int> add_errors;  // per AddPortMapping; 0 or none: success
  std::string external_address = SoapOk(
      "GetExternalIPAddress", "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
  // Overrides the whole answer to every request when set.
  std::function<Answer(const std::string&)> raw;

  Answer Respond(const std::string& request) {
    if (raw) return raw(request);
    if (request.rfind("GET ", 0) == 0) return {Http("200 OK", description)};
    if (request.find("#GetGenericPortMappingEntry\"") != std::string::npos) {
      const size_t index = std::stoul(Element(request, "NewPortMappingIndex"));
      return {index < entries.size() ? entries[index] : SoapFault(713)};
    }
    if (request.find("#AddPortMapping\"") != std::string::npos) {
      int code = 0;
      if (!add_errors.empty()) {
        code = add_errors.front();
        add_errors.pop_front();
      }
      return {code == 0 ? SoapOk("AddPortMapping", "") : SoapFault(code)};
    }
    if (request.find("#DeletePortMapping\"") != std::string::npos) return {SoapOk("DeletePortMapping", "")};
    if (request.find("#GetExternalIPAddress\"") != std::string::npos) return {external_address};
    return {Http("404 Not Found", "")};
  }
};

// An HTTP server on one address of the far side, answering from a Device.
class StandInGateway {
 public:
  bool Open(uint32_t ip) {
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Ipv4(ip, kHttpPort);
    return listener_ && bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           listen(listener_.Get(), 128) == 0;
  }

  // Accepts, reads and answers whatever is ready.
  void Serve() {
    for (;;) {
      UniqueFd accepted(accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!accepted) break;
      connections_.push_back({std::move(accepted), std::string(), false});
    }
    for (Connection& connection : connections_) {
      if (!connection.fd) continue;
      char buffer[4096];
      for (;;) {
        const ssize_t n = recv(connection.fd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        connection.received.append(buffer, static_cast<size_t>(n));
      }
      if (connection.answered || !Complete(connection.received)) continue;
      connection.answered = true;
      requests.push_back(connection.received);
      const Answer answer = device.Respond(connection.received);
      if (answer.bytes) SendAll(connection.fd.Get(), *answer.bytes);
      if (!answer.hold) connection.fd = UniqueFd();
    }
  }

  size_t Count(const std::string& text) const {
    size_t count = 0;
    for (const std::string& request : requests) count += request.find(text) != std::string::npos;
    return count;
  }

  Device device;
  std::vector<std::string> requests;

 private:
  struct Connection {
    UniqueFd fd;
    std::string received;
    bool answered;
  };

  static bool Complete(const std::string& request) {
    const size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const size_t length = request.find("CONTENT-LENGTH: ");
    if (length == std::string::npos || length > end) return true;
    return request.size() - end - 4 >= std::stoul(request.substr(length + 16));
  }

  static void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    for (int tries = 0; sent < bytes.size() && tries < 100000; ++tries) {
      const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
    }
  }

  UniqueFd listener_;
  std::vector<Connection> connections_;
};

}  // namespace zuza::upnp_stand_in
