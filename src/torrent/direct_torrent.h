#pragma once
// DirectTorrent: moves one whole small file between two devices in a single
// message over one tunnelled stream. The downloading side opens the stream
// and sends a login naming the folder, the file and the version it wants;
// the seeding side reads the whole file into memory and answers with one
// payload holding the file's metadata and contents; the downloader checks
// every piece in memory and hands the bytes to the files controller, whose
// post-download job writes them in place.
//
// DirectTorrent speaks the first payload form (two lengths, the metadata,
// the data) and serves peers older than 2.6.0; DirectTorrent_v2 speaks the
// bencoded form ({"data", "entry"?, "meta"?}) and is what every download
// uses. A torrent whose file is present locally seeds, one whose file is
// missing downloads.
//
// Threads: everything on the core message thread under the core lock, but
// the second form's payload build and VerifyPayload, which run on the worker
// pool while the torrent holds a reference. Those write only the torrent's
// payload fields, metadata and piece table (and the build its SharedInfo);
// the core thread reads them in the completions alone. The entry a payload
// brings is kept aside and becomes the torrent's copy in the completion, so
// the core thread may read the copy meanwhile.
//
// Wire: every message is one TunnelledSocket::Send, but it may arrive in
// several deliveries: the tunnel cuts a write into data packets of at most
// its packet payload (1458 bytes toward old peers, 1 MiB otherwise) and
// hands each packet up once it is whole. The receiver reads the length
// words from the first delivery (no packet is shorter than they are), keeps
// what arrives and waits for the rest. Bytes from the peer are untrusted:
// the lengths are held to the entry's size and to the metadata limit before
// anything is awaited, more bytes than announced end the transfer, and
// nothing is sized by a length word before the bytes it announces have
// arrived.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "discovery/span_view_queue.h"
#include "discovery/tunnelled_socket.h"
#include "entries/vavo_file_entry.h"
#include "net/arena_span_view.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

class DiskBuffer;

// What the direct torrents that received a payload hold in memory, in
// bytes. The folder transfers start no new direct download while it exceeds
// "direct_torrent_mem_limit". Core message thread only.
uint64_t& direct_torrent_memory();

class DirectTorrent : public BaseTorrentFile, public TunnelledSocket::Listener {
 public:
  // The first payload form's header: the metadata and data lengths.
  static constexpr uint64_t kHeaderSize = 8;
  // The login's first 20 bytes.
  static const std::string_view kLoginHeader;

  struct Connection {
    std::shared_ptr<VavoPeer> peer;
    std::shared_ptr<TunnelledSocket> socket;
    // The payload went out on this socket.
    bool sent = false;
  };

  DirectTorrent(std::shared_ptr<TransferSettings> settings, SettingsView main_settings);
  ~DirectTorrent() override;

  // BaseTorrentFile.
  void OnMetadataLoaded() override;
  void Load() override;
  void Remove(std::string_view reason) override;
  void Tick() override;
  void PrintState() override;
  bool WantsConnections() override { return false; }
  bool ShouldUnload() override;
  bool IsActive() const override;
  bool HasInactivityTimeout() const override { return true; }
  // Peer-wire connections never reach a direct torrent.
  void OnIncomingConnection(std::shared_ptr<PeerConnection> connection) override;
  bool ConnectPeer(const std::shared_ptr<VavoPeer>& peer, TunnelledSocketOpener& discovery) override;
  std::optional<std::span<const uint8_t>> GetInMemoryData() const override;
  void KillPeers(std::string_view reason) override;
  std::vector<std::shared_ptr<VavoPeer>> GetConnections() const override;
  TorrentKind GetKind() const override { return TorrentKind::kDirect; }
  uint64_t GetUnwrittenBytes() const override;

  // The seeding side: a stream whose login the folder accepted for this
  // file. The payload goes out on it once it is ready.
  void OnIncomingConnection(const std::shared_ptr<VavoPeer>& peer, const std::shared_ptr<TunnelledSocket>& socket);

  // TunnelledSocket::Listener: a message arrived (the receipt), or the
  // stream connected, closed or failed.
  void OnData(TunnelledSocket* socket) override;
  void OnStateChanged(TunnelledSocket* socket) override;

  // The seeding side's whole-file read ended: builds the payload and sends
  // it to every connection.
  virtual void OnDoneReadingFromFile(int32_t error_code, std::shared_ptr<DiskBuffer> buffer);
  // On a pool thread: checks the received payload; sets verify_failed when
  // it is unusable.
  virtual void VerifyPayload();
  // The verification's completion, on the core thread.
  void OnFileVerified();

  // The login the downloading side sends, framed.
  std::string BuildLogin() const;

  // Downloading side, first form: the metadata length the header announced,
  // which is also where the data starts in received_payload.
  uint64_t meta_length = 0;
  // Downloading side: the payload body's announced length, 0 until the
  // header is read (a header announcing 0 ends the receipt at once, so a
  // receipt never waits with 0). Seeding side: the size of the file data
  // read from disk.
  uint64_t payload_length = 0;
  const uint64_t header_size = kHeaderSize;
  // Downloading side: the body's bytes that arrived while the rest is
  // awaited, as views of the received buffers. Empty before the header and
  // once the body is taken or the stream has ended.
  SpanViewQueue arriving_body;
  // The received body, header excluded; empty until it arrived, and again
  // once the second form unpacked it.
  ArenaSpanView received_payload;
  // Seeding side: the whole payload message. Second form, downloading side:
  // the file contents taken from the payload.
  ByteVector outgoing_payload;
  int64_t last_activity = 0;
  // Downloading side: the peer given to ConnectPeer.
  std::shared_ptr<VavoPeer> peer;
  bool verify_failed = false;
  std::vector<Connection> connections;
  bool disconnect_reported = false;
  // What this torrent added to direct_torrent_memory().
  uint64_t accounted_bytes = 0;
  // Second form: the signed entry the payload carried, checked on the pool
  // and taken as the torrent's copy by OnFileVerified.
  std::optional<VavoFileEntry> received_entry;

 protected:
  // Fails the receipt: an error of kind 10 unless one is attached, then the
  // peers are killed with the reason.
  void FailReceipt(std::string_view reason);
  // The seeding side's whole-file read failed (an error, or no buffer): an
  // error of kind 9 unless one is attached, the peers killed; true then.
  bool ReadFailed(int32_t error_code, const DiskBuffer* buffer);
  // Moves what the socket queued into arriving_body. True once all
  // payload_length bytes are there; false while more are awaited, and after
  // failing the receipt on bytes beyond them.
  bool GatherBody(SpanViewQueue& queue);
  // The body is in received_payload: verification on the pool.
  void OnPayloadComplete(uint64_t accounted);
  // Sends the payload on every connection that has not had it.
  void SendPayload();
  // The piece check of the payload's data against metadata, for the entry
  // the data belongs to; sets verify_failed on a mismatch.
  void CheckPieces(std::span<const uint8_t> data, const VavoFileEntry& checked);
  // Bytes the socket delivered, counted on the downloading peer's meter.
  void CountReceived(uint64_t bytes);

 private:
  // The seeding side lost a connection: once none is left the torrent
  // removes itself.
  void ScheduleSeedEnd();
  void PostDisconnect(const std::shared_ptr<VavoPeer>& to, bool failed, std::string_view reason, bool socket_error);
  Connection* FindConnection(const TunnelledSocket* socket);
  void SendLogin(TunnelledSocket* socket);
  // The first form's receipt of what one delivery queued on the socket.
  virtual void ReceivePayload(SpanViewQueue& queue);
};

class DirectTorrent_v2 final : public DirectTorrent {
 public:
  using DirectTorrent::DirectTorrent;

  // False while the torrent holds metadata, else the base rule.
  bool CanCreateMetadata() override;
  std::optional<std::span<const uint8_t>> GetInMemoryData() const override;
  void OnDoneReadingFromFile(int32_t error_code, std::shared_ptr<DiskBuffer> buffer) override;
  void VerifyPayload() override;

 private:
  struct SharedInfo;

  void ReceivePayload(SpanViewQueue& queue) override;
  // On the pool: the payload dictionary, hashing the file first when the
  // torrent may make its metadata.
  void BuildPayload(const DiskBuffer& buffer, SharedInfo& info);
  void OnPayloadBuilt(uint64_t data_size, SharedInfo& info);
};

}  // namespace zuza
