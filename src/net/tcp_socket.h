#pragma once
// TcpSocket: a non-blocking TCP connection of the network thread. It connects
// by address or by host name (the name is looked up on the network thread's
// completion queue of the DNS resolver), binds outgoing connections to the
// configured local address and port range, reads into a chain of 128 KiB
// chunks, sends its queue with gathered writes, meters both directions
// through its SocketStats entry of the bandwidth channel, and runs the
// SOCKS4/4a, SOCKS5 and HTTP CONNECT proxy handshakes for its subclass.
// Subclasses consume the read queue in OnData.
//
// Threads: everything runs on the network thread, except Write,
// QueueOwnedBuffer, WriteFormatted, ReleaseRef, Close, CloseWhenSent and the
// connect calls, which other threads may call while holding the network lock
// (they only change queues, flags and state; the network thread acts on them
// in its next iteration). The chunk pool and the contiguous-read scratch
// buffer are shared by all TCP sockets and guarded by the network lock too.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sockaddr.h"
#include "net/socket.h"
#include "net/tcp_buffer_queue.h"

namespace zuza {

class BandwidthChannel;
class DnsRequest;
class SocketStats;
struct NetworkConfig;

// The connection states (TcpSocket::state()).
enum class TcpState : int32_t {
  kIdle = 0,
  kResolving = 1,
  kConnecting = 2,
  kClosing = 3,  // closing or closed; deleted once CanDelete agrees
  kConnected = 4,
  kPeerClosed = 5,  // the peer closed its side
};

class TcpSocket : public Socket {
 public:
  // Handshake results (ProxyHandshakeStep): the handshake has finished.
  static constexpr int kProxyHandshakeDone = 9;
  // The proxy types of NetworkConfig.
  static constexpr uint32_t kProxyNone = 0;
  static constexpr uint32_t kProxySocks4 = 1;
  static constexpr uint32_t kProxySocks5 = 2;
  static constexpr uint32_t kProxyHttpConnect = 3;
  static constexpr uint32_t kProxyHttp = 4;
  // The error code a failed proxy handshake reports.
  static constexpr int kProxyFailedCode = 111;

  // A null channel means the process-wide one (none before the network
  // thread runs: the socket is then unmetered).
  explicit TcpSocket(BandwidthChannel* channel = nullptr, bool exempt = false);
  ~TcpSocket() override;

  // Socket's operations.
  void OnEvent(uint32_t readiness) override;
  uint32_t GetEventMask() override;
  void set_error(int code, const char* text) override;
  bool Process() override;
  void OnTimeout() override;
  bool CanDelete() override;
  bool IsNetworkProtocolDisabled(uint8_t family) override;
  void Poll() override {}
  // Also while the bandwidth allowance holds it back: reading blocked, or
  // sends queued that could go. The loop's service of throttled sockets lets
  // them go on, every 50 ms.
  bool NeedsPromptVisit() const override;
  const char* GetClassName() const override { return "TcpSocket"; }

  // Connects to the address from local_port, by default the first port of
  // the outgoing range. Port 0 or the unspecified address fail with 103
  // "invalid address" before a socket exists; nothing happens in state 3.
  void ConnectTo(const SockAddr& address);
  void ConnectTo(const SockAddr& address, uint16_t local_port);
  // Looks the name up on the network thread's completion queue, then
  // ConnectTo's the first result; a numeric address needs no lookup. A
  // lookup failure (or no running network thread) reports code 1. With a
  // proxy and no_local_dns, names are not looked up here (103), except the
  // proxy's own while proxy.resolve is on.
  void connect(const std::string& host, uint16_t port);
  void connect(const std::string& host, uint16_t port, uint16_t local_port);

  // Proxy use, for subclasses that connect a destination through the proxy
  // of NetworkConfig. Every proxy type leaves a local destination to a direct
  // connection.
  static bool GoesThroughProxy(const NetworkConfig& config, const SockAddr& destination);
  // Connects to the proxy and arms the handshake of its type. A type without
  // a TCP handshake fails with 111; with proxy.resolve a host name that
  // cannot go into a request (anything but letters, digits, "-", ".", ":", or
  // longer than 255 bytes) fails with 103. Both fail before any connect.
  void ConnectViaProxy(std::string_view host_name);
  // One handshake step (state = handshake value - 1) towards the final
  // destination: the next state, kProxyHandshakeDone, or a negative result
  // (ProxyResultText). Run by the subclass's OnData while the handshake
  // value is non-zero.
  int ProxyHandshakeStep(int step, const SockAddr& destination, std::string_view host_name);
  static const char* ProxyResultText(int result);
  // Whether a host name may go into a proxy request as it is.
  static bool IsProxyHostNameValid(std::string_view host_name);
  uint16_t proxy_handshake() const { return proxy_handshake_; }
  void set_proxy_handshake(uint16_t value) { proxy_handshake_ = value; }

  // Attaches an accepted descriptor as a connected socket (state 4).
  void AttachAccepted(UniqueFd fd);
  // Moves a live connection from `source`, which is left closed. With
  // fresh_stats, attaches an exempt, non-internet entry afterwards.
  void TakeOver(TcpSocket* source, bool fresh_stats = false);

  // Queues bytes to send; false (nothing queued) for 0 bytes or in state 3
  // or 5.
  virtual bool Write(const void* bytes, size_t length);
  // Queues the buffer itself, in any state.
  virtual void QueueOwnedBuffer(std::vector<uint8_t> buffer);
  // Formats (the program's format engine) and queues the text.
  void WriteFormatted(const char* format, ...);

  // Network thread: removes that many sent bytes from the send queue.
  virtual void ConsumeSent(size_t count);
  // One receive into the read queue, at most `maximum` bytes; recv's result.
  virtual ssize_t ReadSome(size_t maximum);
  // Replaces the statistics entry: exempt when the socket is, or when the
  // remote address is local and rate_limit_local_peers is off; internet when
  // it is not local; always a peer connection.
  virtual void AttachSocketStats();

  // Read-queue access for subclasses (network thread).
  size_t read_buffered() const { return read_queue_.size(); }
  // Copies and consumes out.size() bytes; false (nothing consumed) when
  // fewer are buffered.
  bool Read(std::span<uint8_t> out);
  // A pointer to `count` consumed bytes, valid until the next read-queue or
  // scratch use; null when fewer are buffered.
  const uint8_t* ReadContiguous(size_t count);
  // The next line ended by LF, without its CR LF or LF, consumed; nothing
  // while no LF is buffered.
  std::optional<std::string> ReadLine();
  // Whether the buffered bytes begin with the text, ignoring case.
  bool StartsWithNoCase(std::string_view text) const;
  // Copies without consuming; the count copied.
  size_t Peek(std::span<uint8_t> out, size_t offset = 0) const;

  // Holders outside the network thread: a socket with references is never
  // deleted. ReleaseRef's caller holds the network lock and then wakes the
  // network thread.
  void AddRef() { outside_refs_.fetch_add(1, std::memory_order_acq_rel); }
  void ReleaseRef();

  // Closes once the send queue has drained.
  void CloseWhenSent();
  void Close() { Reset(false, TcpState::kClosing); }
  // Cancels a pending lookup, closes the descriptor, frees both queues and
  // enters `state` with no timeout armed.
  void Reset(bool abortive, TcpState state);

  TcpState state() const { return state_; }
  int error_code() const { return error_code_; }
  const char* error_text() const { return error_text_; }
  size_t send_queued() const { return send_queue_.size(); }
  bool outgoing() const { return outgoing_; }
  bool exempt() const { return exempt_; }
  void set_exempt(bool exempt) { exempt_ = exempt; }
  uint64_t connect_duration_us() const { return connect_duration_us_; }
  uint16_t local_port() const { return local_port_; }
  const SockAddr& remote_address() const { return remote_address_; }
  SocketStats* socket_stats() const { return stats_; }
  BandwidthChannel* bandwidth_channel() const { return channel_; }
  uint64_t send_low_water() const { return send_low_water_; }
  void set_send_low_water(uint64_t bytes) { send_low_water_ = bytes; }

  // The network loop's 50 ms service: flushes the send queues of TCP sockets
  // that may send (peer closed, or writable) and unblocks reading for those
  // whose download allowance is unlimited or above read_unblock_threshold.
  static void ServiceThrottledSockets(int64_t read_unblock_threshold);
  // The network loop's periodic release of the chunk pool's free list and
  // the contiguous-read scratch buffer.
  static void ReleaseCachedBuffers();

 protected:
  // Consumes the read queue; true to be called again at once. Once an error
  // is recorded or the peer has closed, it is expected to close the socket.
  virtual bool OnData() = 0;
  virtual void OnSendSpace() {}
  virtual void OnSent() {}
  virtual void OnReceived(size_t /*count*/) {}
  // Bytes the owner lets the read queue take now; 0 stops reading, leaving
  // the rest in the kernel until it returns more (checked before each
  // receive, which takes at most one chunk).
  virtual size_t ReadRoom() const { return SIZE_MAX; }
  virtual void UpdatePeerAddress();
  virtual void OnConnected() { UpdatePeerAddress(); }

  void set_state(TcpState state) { state_ = state; }
  // Hands the kernel what of the send queue it takes now (network thread);
  // a subclass may, to judge what its peer has left unread.
  void Send();
  // For a subclass that hands its buffered bytes elsewhere at once (the web
  // connection switching to HTTPS).
  TcpBufferQueue& read_queue() { return read_queue_; }
  void set_remote_address(const SockAddr& address) { remote_address_ = address; }

 private:
  // One connect attempt from local_port: 0 or the errno of a failure that
  // has not been reported yet.
  int StartConnect(uint16_t local_port);
  // Whether an EADDRINUSE on local_port moves on to the next port.
  bool MayRetryNextPort(uint16_t local_port) const;
  void OnResolved(DnsRequest& request, uint16_t local_port);
  void ReadPump();
  // Queues a handshake request for the proxy.
  void SendRequest(std::span<const uint8_t> bytes);
  int Socks5ConnectRequest(const SockAddr& destination, std::string_view host_name, bool through_proxy);
  // An HTTP proxy's reply that still has no line end after this much.
  bool ProxyReplyTooLong() const;

  bool exempt_;
  BandwidthChannel* channel_;
  std::atomic<int32_t> outside_refs_{0};
  TcpState state_ = TcpState::kIdle;
  TcpState state_after_connect_ = TcpState::kConnected;
  SocketStats* stats_ = nullptr;
  SockAddr remote_address_;
  uint16_t local_port_ = 0;
  TcpBufferQueue read_queue_;
  int error_code_ = 0;
  const char* error_text_ = nullptr;
  TcpBufferQueue send_queue_;
  uint16_t proxy_handshake_ = 0;
  uint64_t send_low_water_ = 0;
  bool outgoing_ = false;
  uint64_t connect_duration_us_ = 0;
  uint64_t connect_start_us_ = 0;
  std::shared_ptr<DnsRequest> pending_dns_;
};

}  // namespace zuza
