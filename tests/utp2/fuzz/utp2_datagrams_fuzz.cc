// Datagrams come from anyone who can reach the port. A run of them goes into
// one context that listens and holds a connected socket: whatever the bytes
// (missing lists of any length, entries unordered or repeated, sequence
// numbers anywhere in the 32-bit space), the engine must neither crash, read
// outside them, convert an out-of-range number, nor grow without bound.
//
// Input: records of a control byte, a 16-bit length and that many bytes.
// Control bits: 0 aims the datagram at the connected socket (its id written
// over offset 2 and the last sequence number it sent over offset 8), 7 at
// the last accepted one instead; 1-3 advance the clock; 4 runs the timeout
// pass; 5 writes data on the connected socket; 6 closes it.
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "utp2/utp2.h"

using namespace zuza;

namespace {

constexpr uint64_t kAdvanceUs[8] = {0, 1, 999, 50000, 499999, 3000000, 60000000, 0xFFFFFFFFull};

void Aim(std::vector<uint8_t>& datagram, const UTP2Socket* socket) {
  if (socket == nullptr || datagram.size() < 12) return;
  datagram[2] = static_cast<uint8_t>(socket->conn_id_recv >> 8);
  datagram[3] = static_cast<uint8_t>(socket->conn_id_recv);
  uint32_t ack = socket->seq_nr - 1;
  for (int i = 0; i < 4; ++i) datagram[8 + i] = static_cast<uint8_t>(ack >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t now_us = 1000000000;
  uint32_t random = 12345;
  // Outlives the context, whose destruction reports each socket going.
  UTP2Socket* accepted = nullptr;
  std::unique_ptr<Utp2Context> context = UTP2_CreateContext();
  Utp2Context* c = context.get();
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_GET_MILLISECONDS,
                   [&](const Utp2CallbackArguments&) -> uint64_t { return now_us / 1000; });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_GET_MICROSECONDS,
                   [&](const Utp2CallbackArguments&) -> uint64_t { return now_us; });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_GET_RANDOM, [&](const Utp2CallbackArguments&) -> uint64_t {
    random = random * 1103515245 + 12345;
    return random >> 8;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_SENDTO,
                   [](const Utp2CallbackArguments& arguments) -> uint64_t { return arguments.buffer.size(); });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_ACCEPT, [&](const Utp2CallbackArguments& arguments) -> uint64_t {
    accepted = arguments.socket;
    return 0;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_STATE_CHANGE, [&](const Utp2CallbackArguments& arguments) -> uint64_t {
    if (arguments.state == Utp2StateEvent::UTP2_STATE_DESTROYING && arguments.socket == accepted) accepted = nullptr;
    return 0;
  });
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_ON_READ, [](const Utp2CallbackArguments& arguments) -> uint64_t {
    volatile uint8_t sink = 0;
    for (uint8_t byte : arguments.buffer) sink = sink ^ byte;
    return 0;
  });
  for (int option : {UTP2_LOG_NORMAL, UTP2_LOG_MTU, UTP2_LOG_DEBUG}) UTP2_SetContextOption(c, option, 1);
  UTP2_SetCallback(c, Utp2CallbackId::UTP2_LOG, [](const Utp2CallbackArguments&) -> uint64_t { return 0; });

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(6881);
  peer.sin_addr.s_addr = htonl(0x0a000002);
  const sockaddr* from = reinterpret_cast<const sockaddr*>(&peer);
  UTP2Socket* socket = UTP2_CreateSocket(c);
  UTP2_Connect(socket, from, sizeof(peer));
  // The peer acknowledges the SYN: the socket is connected.
  std::vector<uint8_t> syn_ack = BuildUtp2Datagram({.type = UtpPacketType::ST_STATE, .seq_nr = 77});
  Aim(syn_ack, socket);
  UTP2_ProcessUdp(c, syn_ack, from, sizeof(peer));
  std::vector<uint8_t> payload(3000, 0x5a);

  size_t at = 0;
  while (size - at >= 3) {
    uint8_t control = data[at];
    size_t length = std::min<size_t>(size_t{data[at + 1]} << 8 | data[at + 2], size - at - 3);
    std::vector<uint8_t> datagram(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    now_us += kAdvanceUs[control >> 1 & 7];
    if ((control & 0x80) != 0) {
      Aim(datagram, accepted);
    } else if ((control & 1) != 0) {
      Aim(datagram, socket);
    }
    UTP2_ProcessUdp(c, datagram, from, sizeof(peer));
    if ((control & 0x10) != 0) UTP2_CheckTimeouts(c);
    if (socket != nullptr && (control & 0x20) != 0) UTP2_Write(socket, payload);
    if (socket != nullptr && (control & 0x40) != 0) {
      UTP2_Close(socket);
      socket = nullptr;
    }
  }
  return 0;
}
