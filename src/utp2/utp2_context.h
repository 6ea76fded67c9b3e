#pragma once
// Utp2Context: one second-generation transport engine, its callbacks, its
// sockets (it owns them), the socket table and the options. One thread at a
// time (utp2.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "utp/utp_address.h"
#include "utp/utp_socket_hash.h"
#include "utp2/utp2_callbacks.h"
#include "utp2/utp2_packet_format.h"

namespace zuza {

struct UTP2Socket;

inline constexpr size_t kUtp2MaxSockets = 3000;
inline constexpr uint64_t kUtp2TimeoutPassMs = 100;
// Answers (resets) to datagrams that find no connection: a token bucket per
// context holds at most the burst and refills at the rate, so that a flood
// of such datagrams, a forged source among them, draws no more than that.
inline constexpr size_t kUtp2StrayResetBurst = 100;
inline constexpr size_t kUtp2StrayResetsPerSecond = 50;
// Option 28: every connection's sequence numbers start 1,000 below the wrap.
inline constexpr uint32_t kUtp2TestInitialSeq = 4294966296u;

struct Utp2Options {
  bool log_normal = false;
  bool log_mtu = false;
  bool log_debug = false;
  bool log_fourth = false;
  uint32_t sndbuf = 10485760;
  uint32_t rcvbuf = 10485760;
  uint64_t max_rate = 125829120;     // bytes per second
  uint64_t initial_rate = 1048576;   // bytes per second
  uint32_t rtt_correction = 10000;   // microseconds
  uint64_t min_rate = 262144;        // bytes per second
  uint32_t max_loss = 50;            // per mille
  int congestion = 2;                // 1 constant, 2 or 3 cubic
  bool wrap_test_seq = false;
};

struct Utp2Context {
  Utp2Context();
  ~Utp2Context();
  Utp2Context(const Utp2Context&) = delete;
  Utp2Context& operator=(const Utp2Context&) = delete;

  uint64_t Call(Utp2CallbackArguments arguments);
  bool Registered(Utp2CallbackId id) const { return static_cast<bool>(callbacks[static_cast<size_t>(id)]); }
  uint64_t RefreshMilliseconds();
  uint64_t Microseconds();
  uint32_t Random();
  // Sends one datagram; the status the owner reported.
  Utp2SendStatus SendTo(std::span<const uint8_t> datagram, const UtpAddress& to);
  UTP2Socket* NewSocket();
  void Hash(UTP2Socket* socket);
  void Destroy(UTP2Socket* socket);
  UTP2Socket* FindSocket(const UtpAddress& address, uint32_t id) const;
  // A reset for a datagram no socket takes, when the budget for such
  // answers allows one; otherwise the datagram goes unanswered.
  void AnswerStray(const Utp2Header& header, const UtpAddress& address);
  // Takes one answer from the budget, refilled up to now.
  bool TakeStrayResetToken();
  void Accept(const Utp2Header& header, const UtpAddress& address, size_t size);

  void* user_data = nullptr;
  Utp2CallbackTable callbacks;
  uint64_t current_ms = 0;
  UTP2Socket* last_socket = nullptr;
  uint64_t last_check = 0;
  UtpSocketHash<UTP2Socket> hash;
  std::vector<std::unique_ptr<UTP2Socket>> sockets;
  Utp2Options options;
  // The answer budget, in thousandths of an answer, and when it was last
  // refilled (milliseconds; none before the first answer).
  uint64_t stray_reset_tokens = kUtp2StrayResetBurst * 1000;
  std::optional<uint64_t> stray_reset_refilled_ms;
};

}  // namespace zuza
