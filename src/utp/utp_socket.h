#pragma once
// UTPSocket: one connection of the first-generation transport, owned by its
// context. Its fields are the engine's; the owner reaches a socket through
// the operations of utp.h, tests read the fields to check the engine.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "utp/delay_history.h"
#include "utp/utp_address.h"
#include "utp/utp_callbacks.h"
#include "utp/utp_packet_format.h"
#include "utp/utp_packet_ring.h"

namespace zuza {

enum class UtpSocketState : uint8_t {
  UNINITIALIZED = 0,
  IDLE = 1,
  SYN_SENT = 2,
  SYN_RECV = 3,
  CONNECTED = 4,
  CONNECTED_FULL = 5,
  GOT_FIN = 6,
  DESTROY_DELAY = 7,
  FIN_SENT = 8,
  RESET = 9,
  DESTROY = 10,
};

enum class UtpLogLevel : uint8_t { normal, mtu, debug };

struct UtpSocketStats {
  uint64_t nbytes_recv = 0;
  uint64_t nbytes_xmit = 0;
  uint32_t rexmit = 0;
  uint32_t fastrexmit = 0;
  uint32_t nxmit = 0;
  uint32_t nrecv = 0;
  uint32_t nduprecv = 0;
  uint32_t mtu_guess = 0;
};

struct UtpOutgoingPacket {
  uint32_t payload = 0;
  uint64_t time_sent = 0;  // microseconds
  uint32_t transmissions = 0;
  bool need_resend = false;
  std::vector<uint8_t> bytes;  // header and payload
};

struct UtpContext;
struct UtpIovec;

inline constexpr uint32_t kUtpDefaultPeerWindow = 255 * 1435;
inline constexpr uint32_t kUtpMaxSendPackets = 1023;
inline constexpr uint16_t kUtpReorderLimit = 1024;

struct UTPSocket {
  explicit UTPSocket(UtpContext* context);

  // Engine operations (utp_socket.cc, utp_incoming.cc, utp_congestion.cc).
  void Initialize(uint32_t seed, uint32_t receive_id, uint32_t send_id, const UtpAddress& peer);
  uint32_t PacketPayload() const;
  bool WindowHasRoom(uint32_t bytes);
  uint32_t ReceiveWindow();
  void QueuePacket(UtpPacketType type, size_t bytes, std::span<UtpIovec> elements);
  void Flush();
  void SendPacket(UtpOutgoingPacket& packet);
  void SendDatagram(std::span<uint8_t> datagram, UtpTrafficKind kind, uint32_t flags = 0);
  void SendAck(bool keep_alive = false);
  void ScheduleDeferredAck();
  void Close();
  void CheckTimeouts();
  // UTP_HasWork, for this socket.
  bool HasWork() const;
  // The payload bytes taken.
  size_t ProcessIncoming(const UtpDatagram& datagram, bool syn_of_accept);
  void ProcessReset(size_t size);
  bool AckPacket(uint16_t seq);
  void CountAcked(uint16_t seq, size_t* acked_bytes, std::optional<uint64_t>* min_rtt_us);
  // trigger_sent_us: when we sent the newest datagram the peer had when it
  // made the acknowledgement (low 32 bits of our microsecond clock), when
  // the acknowledgement tells it.
  void ProcessSelectiveAck(uint16_t ack, std::span<const uint8_t> mask, std::optional<uint32_t> trigger_sent_us);
  // A packet already resent that the peer still lacks though a datagram
  // sent after that resend has reached it: the resend was lost too.
  bool ResentAndLostAgain(const UtpOutgoingPacket* packet, std::optional<uint32_t> trigger_sent_us) const;
  // The oldest packet in flight was resent and too few packets have left
  // since (the window is full, or the owner has nothing more to send):
  // without datagrams behind the resend, a resend lost again would show
  // only at the timeout. The newest packet not sent since goes again; the
  // peer's answers tell whether the resend arrived. A resend made in
  // answer to this acknowledgement (after answer_us) waits for the
  // owner's next data while the window has room.
  void ProbeBehindResend(uint16_t oldest, uint64_t answer_us);
  // Acknowledges a data packet that arrived: at once while packets are
  // missing, else deferred to the end of the batch.
  void AcknowledgeArrival();
  void FireStateChange(UtpStateEvent event);
  void FireError(UtpError error);
  void Report(UtpTrafficKind kind, bool send, size_t bytes);
  uint64_t Call(UtpCallbackArguments arguments);
  void Log(UtpLogLevel level, std::string_view message);
  void Logf(UtpLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Congestion, round trip and MTU (utp_congestion.cc).
  void TakeDelaySamples(const UtpHeader& header, std::optional<uint64_t> min_rtt_us, size_t acked_bytes);
  void UpdateWindow(size_t acked_bytes, std::optional<uint64_t> min_rtt_us);
  void DecayWindow();
  void UpdateRoundTrip(const UtpOutgoingPacket& packet);
  void MtuReset();
  void MtuUpdate();
  void MtuOnSend(UtpOutgoingPacket& packet, uint16_t seq, uint32_t* flags);
  void MtuProbeAcked();
  void MtuDuplicateAck(uint16_t ack_nr);
  void MtuProbeTimeout();
  void MtuIcmp(uint16_t next_hop_mtu);

  UtpContext* context;
  UtpAddress peer;
  UtpAddress local;
  bool named = false;  // connected or accepted: peer address set
  uint32_t conn_seed = 0;
  uint32_t conn_id_recv = 0;
  uint32_t conn_id_send = 0;
  void* user_data = nullptr;
  bool callbacks_enabled = true;
  bool in_hash = false;

  UtpSocketState state = UtpSocketState::UNINITIALIZED;
  bool got_fin = false;
  bool fast_timeout = false;

  uint16_t seq_nr = 0;
  uint16_t ack_nr = 0;
  uint16_t eof_pkt = 0;
  uint16_t fast_resend_seq_nr = 0;
  uint16_t timeout_seq_nr = 0;

  uint16_t cur_window_packets = 0;
  uint32_t cur_window = 0;
  uint32_t max_window = 0;
  uint32_t max_window_user = kUtpDefaultPeerWindow;
  uint32_t opt_sndbuf = 0;
  uint32_t opt_rcvbuf = 0;
  int64_t target_delay = 0;
  bool slow_start = true;
  uint32_t ssthresh = 0;
  uint16_t retransmit_count = 0;
  uint8_t duplicate_ack = 0;

  uint16_t reorder_count = 0;
  uint32_t last_rcv_win = 0;
  uint32_t reply_micro = 0;

  uint64_t last_got_packet = 0;
  uint64_t last_sent_packet = 0;
  uint64_t last_measured_delay = 0;
  uint64_t last_maxed_out_window = 0;
  uint64_t last_rwin_decay = 0;
  uint64_t rto_timeout = 0;  // deadline, 0 when none
  uint64_t retransmit_timeout = 0;
  uint64_t zerowindow_time = 0;
  uint32_t rtt = 0;
  uint32_t rtt_var = 800;
  uint32_t rto = 3000;
  uint64_t average_sample_time = 0;

  DelayHistory our_hist;
  DelayHistory their_hist;
  DelayHistory rtt_hist;
  // Averages and drift follow timestamps the peer chooses: kept in 64 bits.
  int64_t average_delay = 0;
  int64_t current_delay_sum = 0;
  int64_t current_delay_samples = 0;
  uint32_t average_delay_base = 0;
  int64_t clock_drift = 0;
  int64_t clock_drift_raw = 0;

  uint32_t mtu_floor = 0;
  uint32_t mtu_ceiling = 0;
  uint32_t mtu_last = 0;
  uint16_t mtu_probe_seq = 0;
  uint32_t mtu_probe_size = 0;
  uint64_t mtu_discover_time = 0;

  std::optional<std::array<uint8_t, 8>> extensions;

  UtpPacketRing<UtpOutgoingPacket> outbuf;
  UtpPacketRing<std::vector<uint8_t>> inbuf;

  UtpSocketStats stats;
  int32_t ida = -1;  // index in the context's deferred-acknowledgement list
  bool first_rtt_sample = true;
};

}  // namespace zuza
