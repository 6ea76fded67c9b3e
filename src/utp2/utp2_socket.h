#pragma once
// UTP2Socket: one connection of the second-generation transport, owned by
// its context. Written bytes wait in a send queue that a paced send loop
// drains under the rate controller's window; sent packets wait in an
// in-flight map until acknowledged; packets that arrive ahead of the next
// expected one are held until the gap fills. Sequence numbers are 32-bit
// and compared with wrap-around. Its fields are the engine's; the owner
// reaches a socket through the operations of utp2.h, tests read the fields
// to check the engine.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "utp/utp_address.h"
#include "utp/utp_callbacks.h"
#include "utp2/utp2_callbacks.h"
#include "utp2/utp2_congestion.h"
#include "utp2/utp2_packet_format.h"

namespace zuza {

enum class Utp2SocketState : uint8_t {
  UNINITIALIZED = 0,
  SYN_SENT = 2,
  SYN_RECV = 3,
  CONNECTED = 4,
  CONNECTED_FULL = 5,
  GOT_FIN = 6,
  FIN_SENT = 7,
  RESET = 8,
  DESTROY = 9,
};

enum class Utp2LogLevel : uint8_t { normal, mtu, debug };

// a is before b in the 32-bit sequence space.
inline bool Utp2SeqBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

struct Utp2SeqLess {
  bool operator()(uint32_t a, uint32_t b) const { return Utp2SeqBefore(a, b); }
};

// 64 bytes, copied whole when the statistics line is logged.
struct Utp2SocketStats {
  uint64_t nbytes_recv = 0;
  uint64_t nbytes_xmit = 0;
  uint32_t rexmit = 0;
  uint32_t nxmit = 0;
  uint32_t nrecv = 0;
  uint32_t nduprecv = 0;
  uint32_t mtu_guess = 0;
  uint32_t selective_acks = 0;
  uint32_t lost = 0;
  uint32_t acked = 0;
  uint32_t failed_sends = 0;
  uint32_t late_send_loops = 0;
  uint32_t send_loops = 0;
  uint32_t bitmap_drops = 0;

  bool operator==(const Utp2SocketStats&) const = default;
};
static_assert(sizeof(Utp2SocketStats) == 64);

struct Utp2Packet {
  uint32_t seq_nr = 0;
  uint32_t payload = 0;
  uint64_t time_sent = 0;  // microseconds
  uint32_t transmissions = 0;
  // Captured at the first transmission.
  uint32_t lost_at_send = 0;
  uint32_t acked_at_send = 0;
  uint32_t in_flight_at_send = 0;
  std::vector<uint8_t> bytes;  // header and payload
};

// One element of UTP2_WriteV: advanced past the bytes taken.
struct Utp2Iovec {
  const uint8_t* data = nullptr;
  size_t length = 0;
};

struct Utp2Context;

// The received bitmap: 131,072 bits, a power of two that divides 2^32, so
// that no two sequence numbers less than 131,072 apart share a bit across
// the wrap. Only numbers less than 128,000 ahead of the ack number are kept.
inline constexpr uint32_t kUtp2BitmapBits = 131072;
inline constexpr uint32_t kUtp2ReceiveWindow = 128000;
// The payload bytes a socket holds out of order: a full window of packets
// of the largest default datagram. A peer sending larger datagrams cannot
// make it hold more; what finds no room is dropped and listed as missing.
inline constexpr size_t kUtp2MaxHeldBytes = size_t{kUtp2ReceiveWindow} * 1472;
inline constexpr uint64_t kUtp2InitialTimeoutMs = 3000;

struct UTP2Socket {
  explicit UTP2Socket(Utp2Context* context);

  // Engine operations (utp2_socket.cc, utp2_incoming.cc, utp2_acks.cc).
  uint32_t PacketPayload() const;
  void MtuReset();
  int Connect(const UtpAddress& address);
  void ProcessIncoming(const Utp2Header& header, std::span<const uint8_t> datagram);
  void ProcessReset(uint32_t seq_nr, size_t size);
  size_t WriteV(std::span<Utp2Iovec> elements);
  void QueuePacket(UtpPacketType type, std::span<const uint8_t> payload);
  void Close();
  // The packets sent.
  size_t SendLoop();
  bool SendPacket(Utp2Packet& packet);
  Utp2SendStatus SendDatagram(std::span<const uint8_t> datagram, UtpTrafficKind kind);
  void CheckTimeouts();
  void CheckWritable();
  // UTP2_HasWork, for this socket.
  bool HasWork() const;
  bool AckDue() const;
  void send_ack();
  void send_ack2();
  // The delay of the sample taken, 0 when none.
  int64_t process_ack(uint32_t ack_nr, const std::unordered_set<uint32_t>& missing);
  void process_selective_ack(uint32_t ack_nr, const Utp2MissingList& list);
  // An acknowledgement number after the newest packet sent: no peer can
  // have received what never left, so the datagram is stale or hostile.
  bool AcknowledgesUnsent(uint32_t ack) const;
  void process_unordered_packets();
  void Deliver(std::span<const uint8_t> payload);
  bool IsLost(const Utp2Packet& packet) const;
  void ArmTimer();

  void FireStateChange(Utp2StateEvent event);
  void FireError(Utp2Error error);
  void Report(UtpTrafficKind kind, bool send, size_t bytes);
  uint64_t Call(Utp2CallbackArguments arguments);
  bool LogOn(Utp2LogLevel level) const;
  void Log(Utp2LogLevel level, std::string_view message);
  void Logf(Utp2LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  bool ReceivedBit(uint32_t seq) const { return received[seq % kUtp2BitmapBits]; }
  void SetReceivedBit(uint32_t seq, bool value) { received[seq % kUtp2BitmapBits] = value; }

  Utp2Context* context;
  UtpAddress peer;
  bool named = false;  // connected or accepted: peer address set
  bool in_hash = false;
  uint32_t conn_id_recv = 0;
  uint32_t conn_id_send = 0;
  void* user_data = nullptr;

  Utp2SocketState state = Utp2SocketState::UNINITIALIZED;
  bool got_fin = false;
  uint32_t eof_pkt = 0;

  uint32_t seq_nr = 1;
  uint32_t ack_nr = 0;
  uint32_t highest_received = 0;
  bool selective_ack_seen = false;
  uint32_t last_selective_ack = 0;
  // The newest packet sent (first transmissions leave in sequence order);
  // the number before the first one while none has left.
  uint32_t last_first_sent = 0;

  std::deque<std::unique_ptr<Utp2Packet>> send_queue;
  std::map<uint32_t, std::unique_ptr<Utp2Packet>, Utp2SeqLess> in_flight;

  std::unordered_map<uint32_t, std::vector<uint8_t>> held;
  size_t held_bytes = 0;
  std::vector<bool> received;
  uint32_t pending_acks = 0;
  uint64_t last_ack_time = 0;  // microseconds

  bool overflow = false;

  std::unique_ptr<BaseCongestion> congestion;
  uint64_t burst_start = 0;  // microseconds
  uint32_t burst_budget = 0;
  uint32_t burst_used = 0;

  uint64_t rto = kUtp2InitialTimeoutMs;
  uint64_t current_rto = 0;
  uint64_t rto_deadline = 0;  // milliseconds, 0 when none
  uint32_t timeouts = 0;
  uint64_t last_send_loop = 0;  // microseconds
  uint64_t start_time = 0;      // connect or accept, microseconds

  uint64_t min_rtt = UINT64_MAX;
  uint64_t srtt = 0;

  uint32_t opt_sndbuf = 0;
  uint32_t opt_rcvbuf = 0;

  uint16_t mtu_ceiling = 0;
  uint16_t mtu_floor = 0;
  uint16_t mtu_current = 0;
  uint16_t mtu_default = 0;
  uint64_t mtu_next_search = 0;

  Utp2SocketStats stats;
  Utp2SocketStats logged_stats;
};

}  // namespace zuza
