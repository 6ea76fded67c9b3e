#pragma once
// UDPStreamSocket: the bottom pipe of a connection over a datagram
// transport. It owns the connection's UDPSocketBase wrapper, buffers what
// the transport received in an arena-backed incoming buffer and passes it up
// within the connection's download allowance, writes what comes down to the
// transport within the upload allowance, and runs a 50 ms timer on its
// manager's timer list that pushes pending writes, delivers and refreshes
// the pipe's speeds.
//
// Outgoing stacks are made by the connection builder's task on the manager
// thread (Connect); incoming ones by Accept when a transport accepts a
// connection. Threads: the manager thread of the connection's
// UDPSocketManager only (the stop steps included, unless that thread has
// ended: the connection pool's cleanup then runs them itself).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "net/arena_pipe_buffer.h"
#include "net/connection_speed_meter.h"
#include "net/data_pipe.h"
#include "udp_transport/udp_socket_manager.h"

namespace zuza {

class BandwidthChannel;
class SocketStats;
class Timer;
class UDPSocketBase;

class alignas(64) UDPStreamSocket : public DataPipe {
 public:
  static constexpr uint64_t kTimerPeriodUs = 50000;

  // channel: the process-wide bandwidth channel, or null (no accounting,
  // no limits); it outlives the pipe.
  UDPStreamSocket(const SockAddr& peer, TRANSPORT transport, BandwidthChannel* channel, bool exempt, bool incoming);
  ~UDPStreamSocket() override;

  // Makes and connects the transport's wrapper; the wrapper's connect result
  // (0 on success). Only the datagram transports.
  int Connect(UDPSocketManager& manager, const SockAddr& peer, TRANSPORT transport);
  // Builds the incoming stack over an accepted connection and hands its top
  // to the incoming-connection handler; the new bottom pipe, or null when
  // incoming connections are refused now (the wrapper is then deleted).
  static UDPStreamSocket* Accept(std::unique_ptr<UDPSocketBase> wrapper);
  // Accept's part on the pipe itself: takes the accepted connection's
  // wrapper, its addresses and a rate entry, becomes connected and starts
  // the timer on the manager's timer list.
  void Adopt(std::unique_ptr<UDPSocketBase> wrapper, UDPSocketManager& manager);

  // The wrapper's received bytes: copied into the incoming buffer.
  void AppendIncoming(std::span<const uint8_t> bytes);
  // Passes buffered bytes up within the download allowance; the bytes
  // delivered.
  uint64_t Deliver();
  // Deliver as a function the manager may run later (its coalescing).
  const std::function<void()>& deliver_function() const { return deliver_; }

  void StopStackWorkers(StopList& stop_list, Stack& stack) override;
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override;
  // A bottom pipe's own states come from its wrapper.
  void DataPipeOnState(DataPipe*, State, const DataPipeError&) override {}
  void OnWritable() override;
  void ConnectionIdle() override;
  // Option 0: exempt from the bandwidth limits from now on.
  void SetOpt(int32_t option, int64_t value) override;
  bool Write(DataPipe* from, ArenaSpan&& span) override;

  // The timer's step.
  void OnTimerStep();

  // Moves this pipe and the pipes above to the state (the wrapper's reports).
  void ReportState(State state) { DataPipe::DataPipeOnState(nullptr, state, DataPipeError()); }

  UDPSocketBase* wrapper() const { return wrapper_.get(); }
  SocketStats* rate_entry() const { return rate_entry_; }
  uint64_t delivered() const { return delivered_; }
  ArenaPipeBuffer& incoming() { return incoming_; }

 private:
  void AttachWrapper(std::unique_ptr<UDPSocketBase> wrapper);
  // Local peers are exempt unless the manager's settings rate limit them.
  void RegisterRateEntry(const UDPSocketManager& manager);
  void StartTimer(UDPSocketManager& manager);
  void ReleaseRateEntry();

  std::unique_ptr<UDPSocketBase> wrapper_;
  ArenaPipeBuffer incoming_{"UDPStreamSocket/incoming", 2, 32768};
  SocketStats* rate_entry_ = nullptr;  // owned by the channel
  ConnectionSpeedMeter speed_meter_;
  std::shared_ptr<Timer> timer_;
  uint64_t delivered_ = 0;
  bool exempt_;
  BandwidthChannel* channel_;
  std::function<void()> deliver_;
};

// The manager options whose accept paths build stream pipes: incoming
// connections over every datagram transport reach the incoming-connection
// handler.
UDPSocketManager::Options UdpStreamAcceptOptions();

}  // namespace zuza
