#pragma once
// PeerConnection: the piece wire protocol for one file between this device
// and one peer, over one tunnelled stream. An outgoing connection is made by
// its torrent (AttachOutgoing); an incoming one by the folder transfer
// (AttachIncoming), which learns from the peer's login which file is meant.
//
// Wire: a 20-byte header (0x13 and 19 characters), then a login, classic
// (68 bytes in all) or bencoded (header, big-endian body length, bencoded
// dictionary); each side sends its own form, chosen by the peer's version,
// and reads the other's by the header it receives. After the logins every
// message is a frame: big-endian length L (id byte plus payload), id,
// payload.
//
// Threads: the core message thread only (socket events, calls from the
// torrent and the folder transfer); no lock.
// Ownership: always held by std::shared_ptr (the torrent's lists, callbacks
// in flight). The torrent is not owned: Disconnect drops it, and the torrent
// disconnects its connections before it goes. The socket's listener slot is
// cleared by Disconnect (TunnelledSocket::Close).
//
// Bytes from the peer are untrusted: every length is checked before it
// sizes anything, and a bad one ends this connection with a reason.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/tunnelled_socket.h"
#include "file_jobs/login_requisites.h"
#include "identity/peer_id.h"
#include "settings/settings_view.h"
#include "torrent/chunk_id.h"
#include "torrent/peer_message_id.h"
#include "torrent/session_limits.h"

namespace zuza {

class BaseTorrentFile;
class BencodedDict;
class TorrentFile;
class TransferSettings;
class VavoFilesController;
class VavoPeer;
// A block request received from the peer, queued until its disk read is
// answered.
struct PeerRequest;

class PeerConnection : public TunnelledSocket::Listener, public std::enable_shared_from_this<PeerConnection> {
 public:
  // flags.
  static constexpr uint8_t kClosed = 0x01;
  static constexpr uint8_t kHeaderRead = 0x02;
  static constexpr uint8_t kHandshakeCompleted = 0x04;
  static constexpr uint8_t kInterested = 0x10;
  static constexpr uint8_t kCanServeMetadata = 0x20;
  static constexpr uint8_t kMetadataSource = 0x40;
  static constexpr uint8_t kTriedMetadataSource = 0x80;
  // conn_flags.
  static constexpr uint8_t kIncoming = 0x01;
  static constexpr uint8_t kPeerHasAll = 0x02;

  // Receive states.
  static constexpr uint16_t kOutgoingCreated = 0;
  static constexpr uint16_t kOutgoingWaiting = 1;
  static constexpr uint16_t kNeverEntered = 2;
  static constexpr uint16_t kOutgoingLoginSent = 3;
  static constexpr uint16_t kBetweenFrames = 4;
  static constexpr uint16_t kFrameLengthKnown = 5;
  static constexpr uint16_t kIncomingWaitingLogin = 6;
  static constexpr uint16_t kIncomingAccepted = 7;
  static constexpr uint16_t kIncomingWaitingTorrent = 8;
  static constexpr uint16_t kOutgoingParked = 9;

  static constexpr size_t kHeaderLength = 20;
  static constexpr size_t kClassicLoginLength = 68;
  // The largest frame: the largest request plus room for its header.
  static constexpr uint32_t kMaxFrameLength = static_cast<uint32_t>(kSessionMaxRequestLength) + 1024;
  // The largest bencoded login body taken; a longer one ends the connection
  // before anything is buffered for it.
  static constexpr uint32_t kMaxLoginLength = 1024 * 1024;
  // The three headers; the v3 one belongs to the direct single-peer
  // transfer and is never sent or accepted here.
  static const std::string_view kClassicHeader;
  static const std::string_view kV2Header;
  static const std::string_view kV3Header;
  // Bytes 20..27 of the classic login.
  static const std::string_view kClassicReserved;

  // settings: the torrent's (outgoing) or the folder's (incoming);
  // main_settings gives the queue limits and the peer exchange switch, read
  // live.
  PeerConnection(std::shared_ptr<TransferSettings> settings, SettingsView main_settings);
  // A connection still open disconnects with "~PeerConnection" first.
  virtual ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // The virtual operations, in slot order.
  virtual void OnSocketData();
  void OnStateChanged(TunnelledSocket* socket) override;

  // TunnelledSocket::Listener.
  void OnData(TunnelledSocket* socket) override;
  // While the peer owes this side its login or blocks or metadata asked of
  // it.
  bool AwaitsAnswer(const TunnelledSocket& socket) const override;

  void AttachOutgoing(std::shared_ptr<VavoPeer> peer, std::shared_ptr<TunnelledSocket> socket,
                      TorrentFile* torrent);
  // Handles bytes the socket has queued already.
  void AttachIncoming(std::shared_ptr<VavoPeer> peer, std::shared_ptr<TunnelledSocket> socket);
  // The torrent's answer to an incoming connection; null: refused.
  void OnTorrentLoaded(TorrentFile* torrent);
  // Ends the connection once; later calls do nothing. An empty reason is not
  // logged.
  void Disconnect(std::string_view reason, bool error);
  // The bytes of the tunnel under the stream are out of step (a frame that
  // does not parse, requests that got no answer): closes that tunnel, and
  // every stream on it, with the cause. The caller disconnects this
  // connection with its own reason next; nothing when there is no socket.
  void CloseTunnel(VAVO_ERROR code, const std::string& cause);
  // One step of the receive state machine; whether another may progress.
  bool Step();
  // Steps while open and progressing; for a parked outgoing connection the
  // torrent sets state 0 first.
  void ResumeConnect();

  void SetPeer(std::shared_ptr<VavoPeer> new_peer);
  void SetTorrent(TorrentFile* new_torrent);
  uint64_t MinPendingBytes() const;
  // peer_max_queue in bytes; a negative setting counts as 0.
  uint64_t MaxPendingBytes() const;
  // One frame: length, id, payload.
  void SendMessage(PeerMessageId id, std::span<const uint8_t> payload);

  // Frame handling (peer_connection_messages.cc): false refuses the frame;
  // a frame that does not parse also leaves what failed in unparsable.
  bool DispatchMessage(uint8_t id, std::span<const uint8_t> payload);
  // Torrent upkeep; their bodies join with the message handling.
  // Once a second: metadata and block requests, the metadata time-out, and
  // the queued disk reads.
  void OnTick();
  // True when it closed the connection because both sides are complete.
  bool CheckUseful();
  void UpdateInterest();
  void RequestMore();
  // Issues the disk reads of queued peer requests, in order, while the bytes
  // read and not yet sent stay within peer_max_queue (one read always may
  // run).
  void ProcessPeerRequest();

  // Availability and interest (peer_connection_have.cc).
  // have-none, have-all or the bitfield, as the torrent's pieces and
  // seed_partially_completed_files allow.
  void SendPieceState();
  // The first call for a piece marks it announced; only that call sends.
  void SendHave(uint64_t piece);
  // The torrent's metadata and piece count are known now: the peer's bits
  // are sized to it, and a logged-in peer hears the metadata size.
  void OnMetadataLoaded();
  void SetInterested(bool value);
  // count: the peer's pieces; changed: peer_bits were replaced, so they are
  // added to the torrent's availability again.
  void OnPeerPiecesChanged(uint64_t count, bool changed);

  // Serving (peer_connection_serving.cc).
  void SendReject(uint64_t piece, uint64_t begin, uint64_t length);
  // Empties peer_requests; answer: a reject goes out for each.
  void RejectQueuedRequests(bool answer);
  // Sends one block. data is left as it is: for an encrypted peer the copy
  // on its way out is encrypted, since a disk read's buffer may be shared by
  // several requests and hashed afterwards.
  void SendPiece(uint64_t piece, uint64_t begin, std::span<const uint8_t> data);
  void SendBadPiece(uint64_t piece);
  // Extension messages and metadata exchange
  // (peer_connection_extended.cc). The local extended ids: 0 for the
  // handshake, 2 for metadata; metadata travels in blocks of
  // TorrentFile::kMetadataBlockSize bytes, at most kMaxMetadataRequests
  // asked of one peer at a time.
  static constexpr uint8_t kLocalMetadataId = 2;
  static constexpr size_t kMaxMetadataRequests = 2;
  enum class MetadataMessageType : uint32_t { kRequest = 0, kData = 1, kReject = 2 };
  // Carries the metadata size only while the torrent holds the metadata.
  void SendExtensionHandshake();
  // Payload of message 20; false refuses it.
  bool OnExtended(std::span<const uint8_t> payload);
  // The peer serves metadata the torrent still wants, and this connection
  // may be asked for it.
  bool WantsMetadata() const;
  // Tops the outstanding metadata requests up to kMaxMetadataRequests.
  void RequestMetadata();
  // data: the block's bytes, for kData only.
  void SendMetadataMessage(MetadataMessageType type, uint32_t piece, std::span<const uint8_t> data);
  // A metadata message; data: the bytes after its dictionary. Never ends
  // the connection: a message that cannot be used only changes the
  // metadata state.
  void OnMetadataMessage(const BencodedDict& message, std::span<const uint8_t> data);
  // Hands every outstanding metadata request back to the torrent.
  void ReleaseMetadataRequests();
  // Peer exchange (peer_connection_pex.cc): the accepting side tells the
  // peer of the torrent's other connections; what a peer tells goes to the
  // folder transfer through a posted PeersListMessage.
  static constexpr size_t kMaxPexPeers = 10;
  void SendPex();
  // Payload of message 22; false refuses it.
  bool OnPex(std::span<const uint8_t> payload);

  // Message 23: the file's peer dictionary (encrypted form for an encrypted
  // peer) and "info_size", the torrent's metadata size; for a logged-in
  // connection.
  void SendFileEntry();

  // Requests sent to the peer (peer_connection_requests.cc).
  bool IsRequested(uint64_t piece, uint64_t chunk) const;
  // The torrent has written, discarded or withdrawn the block.
  void OnRequestDone(const ChunkID& chunk);
  void UpdateSpeed(ChunkID& chunk);
  // Sends one block request when the torrent still wants the block.
  void RequestBlock(ChunkID chunk);
  // Message 6; virtual so a test connection can watch what goes out.
  virtual void SendRequest(const ChunkID& chunk);

  static constexpr size_t kMaxPeerRequests = 1024;
  static constexpr size_t kMaxRecentHaves = 200;
  static constexpr uint64_t kMaxRequestLength = 134217728;

  bool IsClosed() const { return (flags & kClosed) != 0; }
  bool IsLoggedIn() const { return (flags & kHandshakeCompleted) != 0; }
  // The login this device sends to the peer for the torrent, in the form the
  // peer's version calls for.
  std::string BuildLogin() const;

  // Data, in declaration order.
  std::shared_ptr<TransferSettings> settings;
  const SettingsView main_settings;
  uint16_t state = kOutgoingCreated;
  uint64_t total_received = 0;
  uint64_t min_round_trip = 0;
  uint64_t max_speed = 0;
  uint64_t largest_block = kSessionBlockSize;
  std::shared_ptr<TunnelledSocket> socket;
  // Not owned; null before SetTorrent and after Disconnect.
  TorrentFile* torrent = nullptr;
  std::shared_ptr<VavoPeer> peer;
  PeerID peer_id;
  std::string name;
  // The peer's pieces, least significant bit first; the piece count rounded
  // up to 32 bits; empty until the piece count is known.
  std::vector<uint8_t> peer_bits;
  uint64_t piece_count = 0;
  uint64_t peer_piece_count = 0;
  uint64_t rejected_requests = 0;
  std::vector<uint8_t> announced;
  uint8_t conn_flags = 0;
  // Set by the torrent: no block is requested from this peer.
  bool no_download = false;
  uint8_t flags = 0;
  int64_t last_metadata_time = 0;
  std::vector<uint64_t> metadata_requests;
  uint64_t pending_limit = 0;
  int32_t peer_reqq = 1024;
  std::vector<ChunkID> pending;
  std::vector<ChunkID> unwritten;
  int64_t pending_bytes = 0;
  std::vector<std::shared_ptr<PeerRequest>> peer_requests;
  std::deque<uint64_t> recent_haves;
  // Cached monotonic seconds of the last data sent or received.
  int64_t last_activity = 0;
  uint32_t frame_length = 0;
  uint8_t peer_metadata_id = 0;
  int64_t last_piece = -1;
  int64_t peer_max_req = 0;
  bool login_v2 = false;
  uint32_t login_length = 0;
  // What of the frame last dispatched did not parse; null when it parsed.
  const char* unparsable = nullptr;

 private:
  enum class ReadResult { kWait, kDone, kFailed };

  // Records what did not parse; false, the answer of a handler refusing it.
  bool Unparsable(const char* what);

  // Reads the 20-byte header once queued.
  ReadResult ReadIdent();
  // Reads the peer's login after its header; incoming: the login selects the
  // torrent, whose answer may come during the call.
  ReadResult ReadLogin(bool incoming);
  // Parses a bencoded login body into its path and requisites; false when
  // it is no dictionary with "f" and "i".
  static bool ParseLoginV2(std::span<const uint8_t> body, std::string* path, LoginRequisites* requisites);
  // The files controller of the folder whose peer carried the stream; none
  // while the peer has no folder, the folder has critical errors or no
  // files controller.
  std::shared_ptr<VavoFilesController> LoginFilesController();
  TorrentFile* FindTorrentForLogin(const std::string& path, const LoginRequisites& requisites);
  TorrentFile* FindTorrentForHash(const ByteVector& info_hash);
  void OnTorrentFound(TorrentFile* found);
  void SendLogin();
  void HandshakeCompleted();
  // Work after the queued frames are handled.
  void AfterFrames();
  void SendRaw(std::span<const uint8_t> bytes);
  // Peer's header form: the bencoded login is sent to peers above 2.4 and
  // whenever the info hash cannot fit the classic one.
  bool SendsLoginV2() const;
  // The peer is encrypted and the folder key can read encrypted data.
  bool UsesEncryptedTree() const;
  void Log(const char* format, ...) const;
  // A piece number, offset, length or count as Log's %d prints it.
  static int LogInt(uint64_t value) { return static_cast<int>(value); }

  bool OnHave(uint64_t piece);
  void OnBitfield(std::span<const uint8_t> payload);
  void OnHaveAll();
  void OnHaveNone();
  // The folder transfer hears how many pieces the peer has.
  void TellFolderOfPeerPieces(uint64_t have, bool with_bits);
  bool OnRequest(uint64_t piece, uint64_t begin, uint64_t length);
  void OnCancel(uint64_t piece, uint64_t begin, uint64_t length);
  bool OnReject(uint64_t piece, uint64_t begin, uint64_t length);
  bool OnPiece(uint64_t piece, uint64_t begin, std::span<const uint8_t> block);
  bool OnBadPiece(uint64_t piece);
  bool OnFileEntry(std::span<const uint8_t> payload);
  // The block transform for an encrypted peer; false when it failed.
  bool CryptBlock(uint64_t piece, uint64_t begin, std::span<uint8_t> data) const;
  // Sends the block at once when the disk cache holds the whole range.
  bool ServeFromCache(uint64_t piece, uint64_t begin, uint64_t length);
  void OnPeerRequestRead(const std::shared_ptr<PeerRequest>& request, uint32_t result);
  // The oldest metadata request of a peer silent for peer_data_timeout
  // seconds goes back to the torrent.
  void CheckMetadataTimeout();
};

}  // namespace zuza
