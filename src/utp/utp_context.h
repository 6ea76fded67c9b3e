#pragma once
// UtpContext: one first-generation transport engine, its callbacks, its
// sockets (it owns them), the socket table, the deferred-acknowledgement and
// reset-information lists, options and raw datagram counters. One thread at
// a time (utp.h).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "utp/utp_address.h"
#include "utp/utp_callbacks.h"
#include "utp/utp_packet_format.h"
#include "utp/utp_socket_hash.h"

namespace zuza {

struct UTPSocket;

// Received and sent datagrams by size: up to 23 bytes, 24 to 373, 374 to 723,
// 724 to 1,400, above 1,400.
struct UtpContextStats {
  std::array<uint32_t, 5> nraw_recv{};
  std::array<uint32_t, 5> nraw_send{};
};

struct UtpResetInfo {
  UtpAddress address;
  uint32_t connid = 0;
  uint16_t ack_nr = 0;
  uint64_t timestamp = 0;  // milliseconds
};

inline constexpr size_t kUtpMaxResetInfo = 1000;
inline constexpr size_t kUtpMaxSockets = 3000;
inline constexpr uint64_t kUtpResetInfoLifetimeMs = 10000;
inline constexpr uint64_t kUtpInitialTimeoutMs = 3000;

struct UtpContext {
  UtpContext();
  ~UtpContext();
  UtpContext(const UtpContext&) = delete;
  UtpContext& operator=(const UtpContext&) = delete;

  uint64_t Call(UtpCallbackArguments arguments);
  bool Registered(UtpCallbackId id) const { return static_cast<bool>(callbacks[static_cast<size_t>(id)]); }
  uint64_t RefreshMilliseconds();
  uint64_t Microseconds();
  uint32_t Random();
  UTPSocket* NewSocket();
  void Hash(UTPSocket* socket);
  void Destroy(UTPSocket* socket);
  void AddDeferredAck(UTPSocket* socket);
  void RemoveDeferredAck(UTPSocket* socket);
  UTPSocket* FindSocket(const UtpAddress& address, uint32_t id) const;
  // A reset is matched by id, or by id + 1 or id - 1 when its send id is id.
  UTPSocket* FindByResetRule(const UtpAddress& address, uint32_t id) const;
  void AnswerStray(const UtpDatagram& datagram, const UtpAddress& address, std::span<const uint8_t> bytes);
  void Accept(const UtpDatagram& datagram, const UtpAddress& address, std::span<const uint8_t> bytes,
              const std::optional<UtpAddress>& local);
  void CountRaw(std::array<uint32_t, 5>& buckets, size_t length);

  void* user_data = nullptr;
  UtpCallbackTable callbacks;
  uint64_t current_ms = 0;
  UtpContextStats stats;
  UTPSocket* last_socket = nullptr;
  std::vector<UTPSocket*> ack_sockets;
  std::vector<UtpResetInfo> rst_info;
  UtpSocketHash<UTPSocket> hash;
  std::vector<std::unique_ptr<UTPSocket>> sockets;
  int64_t target_delay = 100000;
  uint32_t opt_sndbuf = 1048576;
  uint32_t opt_rcvbuf = 1048576;
  uint64_t last_check = 0;
  bool log_normal = false;
  bool log_mtu = false;
  bool log_debug = false;
  // Counted while a timeout pass runs.
  size_t sent_during_pass = 0;
};

}  // namespace zuza
