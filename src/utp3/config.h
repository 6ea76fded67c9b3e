#pragma once
// The engine's two configuration records and their built-in defaults. A
// context keeps the ContextConfig it was made with; a SocketConfig is read
// at each Connect and Listen and copied into the socket, so a new socket
// uses the values current at that moment. The UDP socket manager starts from
// the defaults and overwrites fields from the settings.

#include <cstdint>

namespace zuza {

namespace Utp3 {

struct ContextConfig {
  // Socket read threads, send threads and send-thread waiters; also caps
  // every socket's max_send_threads.
  uint64_t max_socket_threads = 2;
  // The send rate one send thread carries.
  uint64_t speed_per_worker = 400;
  // Datagrams in one read batch of a socket read thread.
  uint64_t max_recvmmsg_pkts_per_call = 1000;
  // Size of one receive buffer: a larger datagram is lost.
  uint64_t max_packet_size_with_headers = 1472;
  // Sizes the receive hand-over's buffers; scales the send-buffer limit and
  // the round-trip floor.
  uint64_t mmsg_buffer_factor = 7;
  // Microseconds: an idle send thread's sleep and the round-trip floor's unit.
  uint64_t expected_send_duration = 1000;
};

struct SocketConfig {
  // Packets: first and largest capacities of the receive and send rings.
  uint64_t initial_recv_buf_pkts = 100;
  uint64_t max_recv_buf_pkts = 200000;
  uint64_t initial_send_buf_pkts = 100;
  uint64_t max_send_buf_pkts = 200000;
  // Bytes: the largest UDP payload the socket sends, rounded down to a
  // multiple of 16 per socket.
  uint64_t max_payload_size = 1472;
  // Batch rings per socket, one per send thread.
  uint64_t max_send_threads = 2;
  uint64_t dispatch_queue_run = 100;
  // Payload bytes handed to the owner per delivery.
  uint64_t max_recv_bytes = 1048576;
  // Replaced per socket by a random value.
  uint64_t initial_seq = 0;
  // Microseconds.
  uint64_t nagle_delay_max = 100000;
  uint64_t rtt_sample_period_usec = 500000;
  uint64_t rtt_track_period_usec = 5000000;
  uint64_t ack_repeat_times = 1;
  uint64_t min_cwnd_ptks = 1;
  double send_buf_over_cwnd_factor = 1.8;
  double max_loss_rate = 0.05;
  double max_speed_diff = 0.1;
  // Packets per millisecond the socket announces it can receive in its
  // SYN-ACK; 0 is no limit.
  uint64_t syn_ack_value = 0;
};

inline constexpr ContextConfig kDefaultContextConfig{};
inline constexpr SocketConfig kDefaultSocketConfig{};

}  // namespace Utp3

}  // namespace zuza
