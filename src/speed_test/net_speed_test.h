#pragma once
// NetSpeedTest: measures how fast data moves through one tunnelled stream
// between this device and one other device that runs a test of its own with
// the same folder secret. The test runs a discovery of that secret's share
// over uTP3 only, takes the first peer found, and one side opens a stream to
// the other. On it the uploading side keeps buffer size / packet size data
// blocks (at most kMaxBlocksInFlight) in flight and the receiving side
// acknowledges each block as soon as its header is read; a downloading side
// reports its received bit rate each second; after the duration, or at the first failure, the test
// completes. Progress and the one final line go out through the status
// signal as (text, complete).
//
// Wire (raw bytes on the stream, back to back; no message carries a length,
// so both sides must use the same packet size):
//   data block      00, index (4 bytes big-endian), filler up to packet size
//   acknowledgement 01, the block's 4 index bytes as received
//
// Use: construct, set the folder key, run context and direction (and
// whatever else differs from the defaults), connect to the status signal,
// Start once, destroy when done (running or complete).
//
// Threads: the thread of the pipe thread config (the core message thread
// with the default one): the caller, the timers, the discovery and the
// socket all call the test there. No lock of its own.
// Ownership: the caller owns the test and destroys it through this type.
// The test owns its discovery, its discovery settings (which outlive the
// discovery) and its timers, and holds its stream. A status slot must not
// destroy the test.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/signal.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/vavo_discovery_callback.h"

namespace zuza {

class FolderKey;
class NetSpeedTestDiscoverySettings;
class RunContext;
class Timer;
class TunnelledSocketOpener;
class VavoDiscovery;
class VavoPeer;
struct DataPipeThreadConfig;

class NetSpeedTest final : public VavoDiscoveryCallback, public TunnelledSocket::Listener {
 public:
  // (text, complete): complete false carries a status line, true the final
  // line, emitted at most once.
  using StatusSignal = Signal<std::string, bool>;

  // Which way data flows from this side's point of view.
  static constexpr int32_t kDownload = 1;
  static constexpr int32_t kUpload = 2;
  static constexpr int32_t kUploadDownload = 3;

  static constexpr uint64_t kDefaultDurationSeconds = 20;
  static constexpr uint64_t kDefaultConnectTimeoutSeconds = 20;
  static constexpr uint64_t kDefaultPacketSize = 1048576;
  static constexpr uint64_t kDefaultBufferSize = 314572800;
  // A data block's type byte and index.
  static constexpr uint64_t kHeaderSize = 5;
  // The sizes come from a caller's request (the API, the console): a test
  // refuses larger ones at Start as it refuses a packet without room for
  // its header, so no request sizes an allocation or a window of its
  // choosing. The window is also held to a number of blocks: buffer size
  // over packet size would otherwise give one in-flight record per 5 bytes
  // of buffer.
  static constexpr uint64_t kMaxPacketSize = uint64_t{64} << 20;
  static constexpr uint64_t kMaxBufferSize = uint64_t{1} << 30;
  static constexpr uint64_t kMaxBlocksInFlight = uint64_t{1} << 16;

  // Timers and outgoing streams on the core message thread.
  NetSpeedTest();
  // Timers and outgoing streams on the config's thread; the config outlives
  // the test.
  explicit NetSpeedTest(const DataPipeThreadConfig& thread);
  ~NetSpeedTest();
  NetSpeedTest(const NetSpeedTest&) = delete;
  NetSpeedTest& operator=(const NetSpeedTest&) = delete;

  // ---- Before Start ----
  // The secret's key: its share id decides which devices the discovery
  // finds, its peer id (or the device's) is this side's.
  void SetFolderKey(std::shared_ptr<FolderKey> folder_key) { folder_key_ = std::move(folder_key); }
  // Its settings store goes to the discovery, its settings and the peer
  // record.
  void SetRunContext(std::shared_ptr<RunContext> run_context) { run_context_ = std::move(run_context); }
  // kDownload, kUpload or kUploadDownload; any other value neither sends
  // nor reports a rate.
  void SetDirection(int32_t direction) { direction_ = direction; }
  // 0 gives the default; the others keep their default when given 0.
  void SetDuration(uint64_t seconds);
  void SetConnectTimeout(uint64_t seconds);
  void SetPacketSize(uint64_t bytes);
  void SetBufferSize(uint64_t bytes);
  // Opens the outgoing stream instead of the test's discovery; not owned,
  // it outlives the test. For tests that stand in for the network.
  void SetSocketOpener(TunnelledSocketOpener* opener) { socket_opener_ = opener; }

  // Starts the discovery and the overall time-out (connect time-out plus
  // duration). Without a valid folder key or a run context, or with a
  // packet size outside kHeaderSize..kMaxPacketSize or a buffer size above
  // kMaxBufferSize, the test completes at once with "test failed"; a size
  // out of bounds first gets a status line naming it.
  void Start();

  StatusSignal& status_signal() { return status_signal_; }

  // ---- Queries ----
  bool completed() const { return completed_; }
  uint64_t duration() const { return duration_; }
  uint32_t next_block_index() const { return next_block_index_; }
  size_t blocks_in_flight() const { return in_flight_.size(); }
  const std::shared_ptr<TunnelledSocket>& socket() const { return socket_; }
  VavoDiscovery* discovery() const { return discovery_.get(); }

  bool IsUpload() const;
  bool IsDownload() const;
  // This side opens the stream: an uploader, or in both directions the
  // side whose id is the greater (bytewise); never a downloader. False
  // until a peer is found.
  bool IsInitiator() const;

  // ---- VavoDiscoveryCallback ----
  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t version,
                   const ByteVector& certificate_name, bool encrypted_peer) override;
  void OnPeerLost(const PeerID& peer) override;
  void OnConnectionError(const PeerID& peer, const SockAddr& address, TRANSPORT transport, VAVO_ERROR code,
                         std::string_view message) override;
  void OnIncomingConnection(const PeerID& peer, std::shared_ptr<TunnelledSocket> socket) override;

  // ---- TunnelledSocket::Listener ----
  void OnData(TunnelledSocket* socket) override;
  void OnStateChanged(TunnelledSocket* socket) override;

 private:
  void ReportStatus(const std::string& text);
  void Complete(const std::string& text);
  void StartTransfer();
  void SendBlock();
  void OnTick();
  void OnTimeout();
  void AttachSocket(std::shared_ptr<TunnelledSocket> socket);
  void CloseSocket();
  // A message this side cannot read past: the stream cannot be
  // resynchronised, so the test ends.
  void OnProtocolViolation();
  PeerID OwnPeerId() const;
  std::shared_ptr<Timer> AddTimer(void (NetSpeedTest::*callback)(), uint64_t delay_us, uint64_t period_us);

  const DataPipeThreadConfig& thread_;
  bool completed_ = false;
  uint64_t duration_ = kDefaultDurationSeconds;
  uint64_t connect_timeout_ = kDefaultConnectTimeoutSeconds;
  std::shared_ptr<VavoPeer> test_peer_;
  std::shared_ptr<FolderKey> folder_key_;
  std::shared_ptr<RunContext> run_context_;
  int32_t direction_ = kUploadDownload;
  // The discovery points to its settings: declared first, so they go last.
  std::unique_ptr<NetSpeedTestDiscoverySettings> discovery_settings_;
  std::unique_ptr<VavoDiscovery> discovery_;
  TunnelledSocketOpener* socket_opener_ = nullptr;  // not owned; the discovery when null
  std::shared_ptr<Timer> tick_timer_;
  std::shared_ptr<Timer> timeout_timer_;
  std::shared_ptr<TunnelledSocket> socket_;
  StatusSignal status_signal_;
  uint64_t bytes_received_ = 0;
  uint64_t packet_size_ = kDefaultPacketSize;
  uint64_t buffer_size_ = kDefaultBufferSize;
  uint32_t next_block_index_ = 0;
  std::set<uint32_t> in_flight_;
  uint64_t bytes_to_discard_ = 0;
};

}  // namespace zuza
