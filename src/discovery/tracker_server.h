#pragma once
// Tracker::Server: this device's link to one tracker, named by an IPv4 and
// an IPv6 address with ports (either may be unset). It keeps up to four
// candidate connections, one per transport and family, in this order of
// preference (lower slot preferred):
//   0 uTP over IPv4, 1 uTP over IPv6, 2 TCP over IPv6, 3 TCP over IPv4.
// The best connected slot carries the traffic; a better one that comes up
// takes over and the worse ones are shut down. Every message received goes
// to the listener (the tracker controller); a best connection that leaves
// a request unanswered for 30 seconds is closed as not responding, and one
// idle for 20 seconds writes a keep-alive. Every 300 seconds the more
// preferred slots are tried again.
//
// Each candidate is a plain connection stack under a VavoMessageSocket:
// 4-byte big-endian lengths and bencoded dictionaries, no encryption.
//
// Threads: the core message thread only; the sockets report there, the
// tasks run there and the controller calls from there. No lock.
//
// Ownership: always held by shared pointers (the controller's registrations
// hold it; the controller's map only weakly). The tasks and the timer die
// with it; its sockets are closed at once and let go of on a later pass of
// the core message thread, never inside one of their own listener calls.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "net/vavo_message_socket.h"
#include "netconfig/server_list.h"

namespace zuza {

class BencodedDict;
class RepeatedTask;
class TaskTimer;
class TransferSettings;

namespace Tracker {

class Server : public VavoMessageSocket::Listener, public std::enable_shared_from_this<Server> {
 public:
  enum class State : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2, kFailed = 3 };

  static constexpr int kSlotCount = 4;
  // The index that stands for no slot.
  static constexpr int kNoSlot = 4;
  // Seconds a request may stay unanswered on the best connection.
  static constexpr int64_t kResponseTimeoutSeconds = 30;
  // Seconds without a write after which a keep-alive goes out.
  static constexpr int64_t kKeepAliveSeconds = 20;
  static constexpr int64_t kUpgradePeriodSeconds = 300;
  static constexpr int64_t kPreferredRetrySeconds = 2;

  // The controller's side; called on the core message thread.
  class IListener {
   public:
    // Every dictionary received, the empty one included.
    virtual void OnServerMessage(const std::shared_ptr<Server>& server, const BencodedDict& message) = 0;
    // Every change of state, and every repeated entry into kConnected.
    virtual void OnServerState(const std::shared_ptr<Server>& server, State state) = 0;
    // The slot servers try alone first when they connect; kNoSlot for none.
    virtual int& GetPreferredConnection() = 0;

   protected:
    ~IListener() = default;
  };

  // One candidate connection's record.
  struct ConnectionRecord {
    State state = State::kIdle;
    // 0, or the VAVO_ERROR code of the last failure.
    int32_t error = 0;
    std::string message;
    // Wall-clock seconds of the last change.
    int64_t t = 0;
    // Monotonic seconds when the oldest unanswered message went out; 0 when
    // nothing is awaited.
    int64_t request_time = 0;
  };

  // settings: the global store, read for tracker_protocols and
  // net_default_timeout; null reads their defaults. main_settings: which
  // families may be used and the message size limit. The listener is not
  // owned and outlives the server. Starts the upgrade task.
  Server(std::shared_ptr<TransferSettings> settings, SettingsView main_settings, IListener* listener,
         const SockAddr& ipv4, const SockAddr& ipv6);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens connections unless one is connected: the controller's preferred
  // slot alone first (the others follow 2 seconds later unless it comes
  // up), else every slot that is idle or failed.
  void Connect();
  // Sends on the best connection; false unless connected.
  bool Send(const BencodedDict& message);

  AddressPair GetAddresses() const;
  State GetState() const { return state_; }
  int GetBestConnection() const { return best_; }
  // UNKNOWN unless connected; else the best slot's transport.
  TRANSPORT GetTransport() const;
  // 2 (IPv4) or 10 (IPv6) by the best slot; 0 without one.
  int GetAddressFamily() const;
  // Adds, under each set address's text, its "TCP" and "uTP" records.
  void GetStatus(BencodedDict& out) const;
  const ConnectionRecord& GetRecord(int slot) const { return records_[slot]; }

  // VavoMessageSocket::Listener.
  void OnConnected(VavoMessageSocket* socket) override;
  void OnMessage(VavoMessageSocket* socket, ByteVector& body) override;
  void OnClosed(VavoMessageSocket* socket, const DataPipeError& error) override;

  static TRANSPORT SlotTransport(int slot);
  static bool SlotIsIPv4(int slot);

 private:
  std::shared_ptr<VavoMessageSocket> OpenConnection(int slot);
  bool IsTransportAllowed(int slot) const;
  void CheckConnection();
  void RetryBetterConnections();
  void ShutdownUnusedConnections();
  void SetState(State state);
  // The slot whose connection is the socket; kNoSlot when none is.
  int FindSlot(const VavoMessageSocket* socket) const;
  const SockAddr& SlotAddress(int slot) const;
  // Marks the record changed now with the state, error and message.
  void SetRecord(int slot, State state, int32_t error, std::string message);
  // Closes the slot's socket and lets go of it on a later pass.
  void Retire(int slot);
  bool AllRecordsFailed() const;

  const SockAddr ipv4_;
  const SockAddr ipv6_;
  std::shared_ptr<TransferSettings> settings_;
  const SettingsView main_settings_;
  IListener* const listener_;
  State state_ = State::kIdle;
  std::array<std::shared_ptr<VavoMessageSocket>, kSlotCount> connections_;
  std::array<ConnectionRecord, kSlotCount> records_;
  int best_ = kNoSlot;
  std::unique_ptr<TaskTimer> retry_timer_;
  std::unique_ptr<RepeatedTask> check_task_;
  std::unique_ptr<RepeatedTask> upgrade_task_;
};

}  // namespace Tracker
}  // namespace zuza
