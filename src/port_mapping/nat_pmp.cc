#include "port_mapping/nat_pmp.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string>

#include "base/byte_copy.h"
#include "base/log.h"
#include "base/process_hook.h"
#include "net/network_thread.h"
#include "net/udp_socket.h"
#include "netconfig/network_interfaces.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

constexpr uint32_t kLogPortMapping = 16;
constexpr uint16_t kNatPmpPort = 5351;
constexpr uint8_t kOpExternalAddress = 0;
constexpr uint8_t kOpMapUdp = 1;
constexpr uint8_t kOpMapTcp = 2;
constexpr uint8_t kReplyBit = 128;
constexpr uint32_t kMappingLifetime = 3600;
// Ticks between two requests, less one.
constexpr int32_t kRequestPeriod = 2520;
// Replies are taken until the countdown falls to this (ten ticks).
constexpr int32_t kReplyWindowEnd = 2510;
constexpr int32_t kRestart = -1;
// A longer datagram is cut (and then has no valid length).
constexpr size_t kReplyBufferSize = 2047;

class NatPmpUdpSocket;

struct NatPmpState {
  uint32_t local_address = 0;  // host order; 0: GetLocalIPv4 each time
  uint16_t port = 0;
  int32_t countdown = 0;
  bool report_failure = false;
  uint16_t mapped_udp_port = 0;
  uint16_t mapped_tcp_port = 0;
  // The gateway the last requests went to: the only sender whose replies
  // count; 0 until a request was sent.
  uint32_t gateway = 0;
  NatPmpUdpSocket* socket = nullptr;
};

NatPmpState& NatPmp() { return NetworkLayerState<NatPmpState>(&NatPmpCloseSocket); }

struct NatPmpAddressTag {};
using NatPmpAddressSink = ProcessHook<ExternalAddressHandler, NatPmpAddressTag>;

std::string NatPmpBindInterface() {
  return g_main_settings.bind_interface.Get().value_or("");
}

uint32_t LocalAddress() {
  const NatPmpState& state = NatPmp();
  return state.local_address != 0 ? state.local_address : GetLocalIPv4(NatPmpBindInterface().c_str());
}

const char* ResultText(uint16_t result) {
  switch (result) {
    case 1:
      return "Unsupported Version";
    case 2:
      return "Not Authorized/Refused (e.g. box supports mapping, but user has turned feature off)";
    case 3:
      return "Network Failure (e.g. NAT box itself has not obtained a DHCP lease)";
    case 4:
      return "Out of resources (NAT box cannot create any more mappings at this time)";
    case 5:
      return "Unsupported opcode";
    default:
      return "Unknown result code (NAT-PMP protocol violation?)";
  }
}

void ApplyReply(const NatPmpReply& reply) {
  NatPmpState& state = NatPmp();
  if (reply.result != 0) {
    LogMasked(kLogPortMapping, "NAT-PMP: error: %S", ResultText(reply.result));
    return;
  }
  if (reply.opcode < kReplyBit) LogMasked(kLogPortMapping, "NAT-PMP: error: Invalid response op");
  switch (reply.opcode) {
    case kReplyBit | kOpExternalAddress:
      if (reply.external_address) {
        LogMaskedStrict(kLogPortMapping, "NAT-PMP: Got external IP: %I", *reply.external_address);
        if (ExternalAddressHandler handler = NatPmpAddressSink::Installed()) {
          SockAddr address;
          address.SetIPv4(*reply.external_address, 0);
          handler(address);
        }
      }
      return;
    case kReplyBit | kOpMapUdp:
    case kReplyBit | kOpMapTcp:
      if (reply.mapping) {
        const bool tcp = reply.opcode == (kReplyBit | kOpMapTcp);
        (tcp ? state.mapped_tcp_port : state.mapped_udp_port) = reply.mapping->external_port;
        if (reply.mapping->lifetime != 0) {
          LogMaskedStrict(kLogPortMapping, "NAT-PMP: %S %S port %d -> %I:%d", "Mapped", tcp ? "TCP" : "UDP",
                          int{reply.mapping->external_port}, LocalAddress(),
                          int{reply.mapping->internal_port});
        }
      }
      return;
    default:
      LogMasked(kLogPortMapping, "NAT-PMP: error: Unknown response op");
  }
}

class NatPmpUdpSocket final : public UdpSocket {
 public:
  ~NatPmpUdpSocket() override {
    if (NatPmp().socket == this) NatPmp().socket = nullptr;
  }

  void OnEvent(uint32_t readiness) override {
    if (!(readiness & kEventReadable)) return;
    std::array<uint8_t, kReplyBufferSize> buffer;
    ReadEachDatagram(buffer, [](std::span<const uint8_t> datagram, const SockAddr& source) {
      if (!IsFromGateway(source)) return;
      if (std::optional<NatPmpReply> reply = ParseNatPmpReply(datagram)) ApplyReply(*reply);
    });
  }

  uint32_t GetEventMask() override { return kWantRead; }
  const char* GetClassName() const override { return "NatPmpUdpSocket"; }

 private:
  static bool IsFromGateway(const SockAddr& source) {
    const uint32_t gateway = NatPmp().gateway;
    return gateway != 0 && source.IsIPv4Form() && source.GetIPv4() == gateway && source.port == kNatPmpPort;
  }
};

bool NatPmpOpenSocket() {
  NatPmpState& state = NatPmp();
  if (state.socket) return true;
  auto* socket = new NatPmpUdpSocket();
  state.socket = socket;
  if (!socket->Create(AF_INET, SOCK_DGRAM, 0, true) || !SetSocketReuseAddress(socket->fd(), true)) {
    NatPmpCloseSocket();
    return false;
  }
  SockAddr local;
  local.SetIPv4(LocalAddress(), kNatPmpPort);
  // Unbound, the socket still sends from an address the system picks and
  // reads the replies sent back there.
  socket->bind(local);
  socket->UpdateEvents();
  return true;
}

bool SendTo(uint32_t gateway, std::span<const uint8_t> request) {
  SockAddr destination;
  destination.SetIPv4(gateway, kNatPmpPort);
  return NatPmp().socket->SendTo(destination, request, 0) == static_cast<ssize_t>(request.size());
}

// TCP first; UDP only when that went.
bool NatPmpSendMappingRequests(uint32_t gateway, uint16_t port, uint32_t lifetime) {
  NatPmp().gateway = gateway;
  std::array<uint8_t, 12> request = {0,
                                     kOpMapTcp,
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
  if (!SendTo(gateway, request)) return false;
  request[1] = kOpMapUdp;
  return SendTo(gateway, request);
}

}  // namespace

std::optional<NatPmpReply> ParseNatPmpReply(std::span<const uint8_t> datagram) {
  if (datagram.size() <= 8) return std::nullopt;
  NatPmpReply reply{datagram[1], ReadBigEndian16(&datagram[2]), std::nullopt, std::nullopt};
  if (reply.opcode == (kReplyBit | kOpExternalAddress) && (datagram.size() == 12 || datagram.size() == 16)) {
    reply.external_address = ReadBigEndian32(&datagram[8]);
  }
  if ((reply.opcode == (kReplyBit | kOpMapUdp) || reply.opcode == (kReplyBit | kOpMapTcp)) &&
      datagram.size() == 16) {
    reply.mapping =
        NatPmpReply::Mapping{ReadBigEndian16(&datagram[8]), ReadBigEndian16(&datagram[10]), ReadBigEndian32(&datagram[12])};
  }
  return reply;
}

void NatPmpStart(uint32_t local_ipv4, uint16_t port) {
  NatPmpState& state = NatPmp();
  state.local_address = local_ipv4;
  state.port = port;
  state.countdown = kRestart;
  state.report_failure = true;
}

void NatPmpTick() {
  NatPmpState& state = NatPmp();
  if (state.countdown == kRestart) {
    const uint32_t gateway = GetGatewayGuess(NatPmpBindInterface().c_str());
    NatPmpCloseSocket();
    if (NatPmpOpenSocket() && gateway != LocalAddress()) {
      NatPmpSendMappingRequests(gateway, state.port, 0);
      state.mapped_udp_port = 0;
      state.mapped_tcp_port = 0;
    }
    state.countdown = 0;
    return;
  }
  if (state.port == 0) {
    state.report_failure = false;
    return;
  }
  if (--state.countdown < 0) {
    const uint32_t gateway = GetGatewayGuess(NatPmpBindInterface().c_str());
    state.countdown = kRequestPeriod;
    if (!NatPmpOpenSocket() || gateway == LocalAddress()) return;
    NatPmpSendMappingRequests(gateway, state.port, kMappingLifetime);
    const std::array<uint8_t, 2> request = {0, kOpExternalAddress};
    SendTo(gateway, request);
    return;
  }
  if (state.countdown >= kReplyWindowEnd) return;
  if (state.mapped_tcp_port == 0 && state.report_failure) {
    LogMasked(kLogPortMapping, "NAT-PMP: Unable to map port with NAT-PMP.");
  }
  state.report_failure = false;
  NatPmpCloseSocket();
}

void NatPmpCloseSocket() {
  NatPmpState& state = NatPmp();
  if (!state.socket) return;
  state.socket->Close(false);
  state.socket = nullptr;
}

uint16_t NatPmpGetMappedPort(bool tcp) {
  return tcp ? NatPmp().mapped_tcp_port : NatPmp().mapped_udp_port;
}

bool NatPmpIsFailureReportPending() {
  return NatPmp().report_failure;
}

void SetNatPmpExternalAddressHandler(ExternalAddressHandler handler) {
  NatPmpAddressSink::Install(handler);
}

}  // namespace zuza
