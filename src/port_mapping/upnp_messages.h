#pragma once
// The readers of what UPnP devices send: SSDP datagrams, the URLs they
// name, device descriptions, HTTP header lines and SOAP answers, and the
// choice of an external port among the mappings a gateway lists. Every
// input comes from some host of the LAN: the readers take any bytes,
// keep within them and bound what they keep. Plain functions without
// state; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

// An SSDP datagram: another host's search, or an answer or announcement
// with the location of its first "location:" line (blanks after the colon
// skipped, a CR before the line end dropped).
struct SsdpMessage {
  bool search = false;
  std::optional<std::string> location;
};
SsdpMessage ParseSsdpMessage(std::string_view datagram);

// An "http://" URL as the devices give them: host, port (80 when none) and
// path ("/" when none). None for another scheme, a host of 128 bytes or
// more, a port that is not 1 to 65535, or a byte of 0x20 or below or 0x7F
// anywhere (it would end or split the request line).
struct UpnpHttpUrl {
  std::string host;
  uint16_t port = 80;
  std::string path;
};
std::optional<UpnpHttpUrl> ParseUpnpHttpUrl(std::string_view url);

// What a device description says about the WAN connection service sought:
// whether a service of that type is there, the control URL of the first
// one, and the device's friendly name (the last one given). Texts are cut
// at 127 bytes.
struct UpnpDescription {
  bool found = false;
  std::string control_url;
  std::string friendly_name;
};
UpnpDescription ScanUpnpDescription(std::string_view body, std::string_view service_type);

// The values of a SOAP answer. The error code is -1 when the body has no
// Body element, 0 for a success, else the fault's errorCode.
struct UpnpSoapAnswer {
  int32_t error_code = -1;
  uint32_t client = 0;  // 0xFFFFFFFF when the text is no dotted address
  uint16_t external_port = 0;
  uint16_t internal_port = 0;
  bool tcp = false;
  // The NewExternalIPAddress text, when the answer has one.
  std::optional<std::string> external_address;
};
UpnpSoapAnswer ParseUpnpSoapAnswer(std::string_view body);

// The gateway's port mappings as listed, and the choice of an external port
// for a new one.
struct UpnpMapping {
  uint32_t client = 0;
  uint16_t external_port = 0;
  uint16_t internal_port = 0;
  bool tcp = false;
};
struct UpnpPortChoice {
  uint16_t external_port = 0;
  // The client and internal port are mapped already, at external_port.
  bool already_mapped = false;
};
// From `external_port` on, the first port no mapping of the protocol holds
// for another client or port (65535 is followed by 1025), or the port that
// already maps this client and internal port.
UpnpPortChoice ChooseExternalPort(const std::vector<UpnpMapping>& existing, bool tcp, uint32_t client,
                                  uint16_t internal_port, uint16_t external_port);

// A dotted IPv4 address (host order), nothing before or after it.
std::optional<uint32_t> ParseDottedIPv4(std::string_view text);

// One HTTP header line: whether it is a Content-Length line and, when its
// value is plain decimal digits, the length (saturated at
// kMaxUpnpContentLength; more is never read).
inline constexpr size_t kMaxUpnpContentLength = 1 << 20;
struct UpnpHeaderLine {
  bool content_length_line = false;
  std::optional<size_t> content_length;
};
UpnpHeaderLine ReadUpnpHeaderLine(std::string_view line);

// The control URL a description gives, made absolute against the
// description's URL when it does not begin with "http:".
std::string ResolveUpnpControlUrl(const UpnpHttpUrl& description, std::string_view control_url);

}  // namespace zuza
