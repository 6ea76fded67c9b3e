// Datagrams come from anyone who can reach the port. A run of them goes into
// one context that listens and holds a connected socket: whatever the bytes,
// the engine must neither crash, read outside them, overflow arithmetic on
// the peer's timestamps, nor grow without bound.
//
// Input: records of a control byte, a 16-bit length and that many bytes.
// Control bits: 0 aims the datagram at the connected socket (its id written
// over offset 2 and, while the socket is open, the last sequence number it
// sent over offset 18), 1-3 advance the clock, 4 runs the timeout pass, 5 sends
// deferred acknowledgements, 6 writes data on the socket, 7 closes it.
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "utp/utp.h"

using namespace zuza;

namespace {

constexpr uint64_t kAdvanceUs[8] = {0, 1, 999, 50000, 499999, 3000000, 60000000, 0xFFFFFFFFull};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t now_us = 1000000000;
  uint32_t random = 12345;
  std::unique_ptr<UtpContext> context = UTP_CreateContext();
  UtpContext* c = context.get();
  UTP_SetCallback(c, UtpCallbackId::UTP_GET_MILLISECONDS,
                  [&](const UtpCallbackArguments&) -> uint64_t { return now_us / 1000; });
  UTP_SetCallback(c, UtpCallbackId::UTP_GET_MICROSECONDS, [&](const UtpCallbackArguments&) -> uint64_t { return now_us; });
  UTP_SetCallback(c, UtpCallbackId::UTP_GET_RANDOM, [&](const UtpCallbackArguments&) -> uint64_t {
    random = random * 1103515245 + 12345;
    return random >> 8;
  });
  UTP_SetCallback(c, UtpCallbackId::UTP_SENDTO, [](const UtpCallbackArguments&) -> uint64_t { return 0; });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_ACCEPT, [](const UtpCallbackArguments&) -> uint64_t { return 0; });
  UTP_SetCallback(c, UtpCallbackId::UTP_ON_READ, [](const UtpCallbackArguments& arguments) -> uint64_t {
    volatile uint8_t sink = 0;
    for (uint8_t byte : arguments.buffer) sink = sink ^ byte;
    return 0;
  });
  UTP_SetContextOption(c, UTP_LOG_NORMAL, 1);
  UTP_SetContextOption(c, UTP_LOG_MTU, 1);
  UTP_SetContextOption(c, UTP_LOG_DEBUG, 1);
  UTP_SetCallback(c, UtpCallbackId::UTP_LOG, [](const UtpCallbackArguments&) -> uint64_t { return 0; });

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(6881);
  peer.sin_addr.s_addr = htonl(0x0a000002);
  sockaddr_in local = peer;
  local.sin_addr.s_addr = htonl(0x0a000001);
  UTPSocket* socket = UTP_CreateSocket(c);
  UTP_Connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  uint16_t id = static_cast<uint16_t>(socket->conn_id_recv);
  std::vector<uint8_t> payload(3000, 0x5a);

  size_t at = 0;
  while (size - at >= 3) {
    uint8_t control = data[at];
    size_t length = std::min<size_t>(size_t{data[at + 1]} << 8 | data[at + 2], size - at - 3);
    std::vector<uint8_t> datagram(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    now_us += kAdvanceUs[control >> 1 & 7];
    if ((control & 1) != 0 && datagram.size() >= 4) {
      datagram[2] = static_cast<uint8_t>(id >> 8);
      datagram[3] = static_cast<uint8_t>(id);
      if (socket != nullptr && datagram.size() >= 20) {
        uint16_t ack = static_cast<uint16_t>(socket->seq_nr - 1);
        datagram[18] = static_cast<uint8_t>(ack >> 8);
        datagram[19] = static_cast<uint8_t>(ack);
      }
    }
    UTP_ProcessUdp(c, datagram, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer),
                   reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    UTP_ProcessIcmpFragmentation(c, datagram, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer),
                                 static_cast<uint16_t>(length));
    if ((control & 0x10) != 0) UTP_CheckTimeouts(c);
    if ((control & 0x20) != 0) UTP_IssueDeferredAcks(c);
    if (socket != nullptr && (control & 0x40) != 0) UTP_Write(socket, payload);
    if (socket != nullptr && (control & 0x80) != 0) {
      UTP_Close(socket);
      socket = nullptr;
    }
  }
  return 0;
}
