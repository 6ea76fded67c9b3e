#pragma once
// TcpSocketWrapper: the TCP socket at the bottom of a peer, tracker or relay
// connection stack. It connects by host name or by address, directly or
// through the proxy of NetworkConfig (a local destination always goes
// direct), runs the proxy handshake, and hands what it receives, in spans of
// at most 1 MiB, and its final state to the TcpSocketPipe above it.
//
// Linking: wrapper and pipe point at each other until one side cuts the
// link. The pipe cuts it when the stack is closed or stopped (the wrapper
// then drains its send queue and is deleted by the network loop); the
// wrapper cuts it when the socket fails, the peer closes, or the socket is
// deleted, telling the pipe that the connection closed.
//
// Threads: network thread only (the socket table owns the wrapper).

#include <cstdint>
#include <memory>
#include <string>

#include "base/sockaddr.h"
#include "net/connection_speed_meter.h"
#include "net/tcp_socket.h"

namespace zuza {

class DnsRequest;
class TcpSocketPipe;

class TcpSocketWrapper : public TcpSocket {
 public:
  // The most bytes handed to the pipe in one span.
  static constexpr size_t kMaxDeliverySpan = size_t{1} << 20;

  explicit TcpSocketWrapper(BandwidthChannel* channel = nullptr, bool exempt = false);
  // Tells a still attached pipe that the connection closed.
  ~TcpSocketWrapper() override;

  const char* GetClassName() const override { return "TcpSocketWrapper"; }

  // Connects to the host name (resolved first) or, when it is empty, to the
  // destination address set before; through the proxy unless the
  // destination is local.
  void Connect(const std::string& host_name, uint16_t port);
  // Connects to the address: through the proxy unless it is local.
  void ConnectTo(const SockAddr& destination);
  // For an accepted connection: announces it to the pipe and delivers what
  // has arrived already.
  void OnAccepted();

  // An accepted connection whose peer has not proved a key yet counts among
  // the listeners' pending connections (net/pending_incoming_connections.h)
  // from MarkPendingIncoming until its peer proves one or the wrapper goes.
  void MarkPendingIncoming() { pending_incoming_ = true; }
  void OnPeerAuthenticated();
  bool pending_incoming() const { return pending_incoming_; }
  // Closes a pending connection the listeners' cap pushed out: the socket is
  // reset at once, and the pipe told that the connection closed with the
  // reason. Its place in the table is already gone.
  void CloseCrowdedOut();

  // Counts what was accepted into the bytes-written total.
  bool Write(const void* bytes, size_t length) override;
  // Gives the pipe its speeds and the queued send bytes.
  void Poll() override;

  TcpSocketPipe* pipe() const { return pipe_; }
  const SockAddr& destination() const { return destination_; }
  const std::string& host_name() const { return host_name_; }
  uint64_t bytes_received() const { return bytes_received_; }
  uint64_t bytes_written() const { return bytes_written_; }

 protected:
  bool OnData() override;
  void UpdatePeerAddress() override;

 private:
  friend class TcpSocketPipe;

  // TcpSocketPipe's side of the link.
  void AttachPipe(TcpSocketPipe* pipe) { pipe_ = pipe; }
  // The pipe went away: close once the send queue has drained.
  void DetachPipe();

  // Direct by name when one is set, else to the destination.
  void ConnectDirect();
  // Through the proxy unless the destination is local.
  void ConnectToDestination();
  void OnProxyLookupDone(DnsRequest& request);
  // Runs the pending proxy handshake's next step; false while it waits for
  // the proxy's bytes.
  bool RunProxyHandshake();
  // Hands the buffered bytes to the pipe, then a recorded error or the
  // peer's close.
  void DeliverToPipe();

  SockAddr destination_;
  std::string host_name_;
  uint16_t port_ = 0;
  // The lookup a proxied connection makes before it connects.
  std::shared_ptr<DnsRequest> pending_lookup_;
  TcpSocketPipe* pipe_ = nullptr;
  ConnectionSpeedMeter speed_meter_;
  uint64_t bytes_received_ = 0;
  uint64_t bytes_written_ = 0;
  // The kernel's round-trip estimate is read at most once a second: Poll
  // runs on every pass of the network loop.
  uint64_t next_round_trip_read_us_ = 0;
  bool pending_incoming_ = false;
};

}  // namespace zuza
