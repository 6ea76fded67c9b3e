// A direct torrent's life and wire: loading, the login, the connections of
// both sides, the receipt of the payload and the failures that end it.

#include "torrent/direct_torrent.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "discovery/span_view_queue.h"
#include "discovery/tunnelled_socket_opener.h"
#include "entry_errors/file_entry_error.h"
#include "file_jobs/login_requisites.h"
#include "file_jobs/peer_connection_change.h"
#include "file_jobs/torrent_controller_interface.h"
#include "file_jobs/traffic_stat_listener.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "peers/vavo_peer.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/read_file_job.h"
#include "torrent/vavo_peer_disconnect_thread_message.h"

namespace zuza {

namespace {

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

void AppendBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

uint64_t& direct_torrent_memory() {
  ZUZA_DCHECK_CORE_LOCKED();
  // Core message thread only; lives until exit.
  static uint64_t bytes = 0;
  return bytes;
}

const std::string_view DirectTorrent::kLoginHeader("\x13" "Fernwicket proto v3", 20);

DirectTorrent::DirectTorrent(std::shared_ptr<TransferSettings> settings_in, SettingsView main_settings_in)
    : BaseTorrentFile(std::move(settings_in), main_settings_in), last_activity(GetMonotonicSeconds()) {}

DirectTorrent::~DirectTorrent() {
  direct_torrent_memory() -= accounted_bytes;
  // Once per file would be a line per file of a big sync; the figure's
  // return to nothing is what shows the downloads' memory given back.
  if (accounted_bytes != 0 && direct_torrent_memory() == 0) Log("direct torrent memory: 0");
  KillPeers("torrent destroyed");
}

void DirectTorrent::Load() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (entry.IsPresentLocally(true) && !entry.file_hash.IsEmpty()) {
    LoadMetadata();
    return;
  }
  OnMetadataLoaded();
}

void DirectTorrent::OnMetadataLoaded() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry.IsPresentLocally(true)) return;
  SetState(State::kSeed);
  // The completion runs on the core thread; a job dropped unrun (the
  // torrent removed) never calls it.
  auto read = std::make_unique<ReadFileJob>(
      this, entry.GetDiskPath(), static_cast<uint64_t>(entry.size),
      [this](uint32_t error_code, std::shared_ptr<DiskBuffer> buffer) {
        OnDoneReadingFromFile(static_cast<int32_t>(error_code), std::move(buffer));
      });
  QueueDiskJob(TorrentJobPtr(read.release()), false);
}

bool DirectTorrent::ConnectPeer(const std::shared_ptr<VavoPeer>& to, TunnelledSocketOpener& discovery) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!connections.empty()) {
    Log("%S already connected", "ConnectPeer");
    return false;
  }
  unload_when_idle = true;
  auto socket = std::make_shared<TunnelledSocket>(discovery.socket_settings());
  if (!to || !discovery.OpenTunneledConnection(to->GetPeerID(), socket)) {
    Log("%S failed to connect", "ConnectPeer");
    return false;
  }
  SetState(State::kDownload);
  socket->SetListener(this);
  connections.push_back({to, socket, false});
  peer = to;
  // A socket connected already gets no state change: the login goes now.
  if (socket->state() == DataPipe::State::kConnected) SendLogin(socket.get());
  return true;
}

std::string DirectTorrent::BuildLogin() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const PeerID own_id = PeerIdOrLocal(key ? key->GetPeerId() : PeerID());
  BencodedDict dict;
  dict.SetText("f", path.ToSlashString());
  LoginRequisites::FromEntry(entry).Write(dict);
  dict.SetBytes("p", own_id.ToByteVector());
  dict.SetBytes("s", share_id);
  const ByteVector body = dict.Encode();
  std::string login(kLoginHeader);
  AppendBigEndian32(login, static_cast<uint32_t>(body.size()));
  login.append(reinterpret_cast<const char*>(body.data()), body.size());
  return login;
}

void DirectTorrent::SendLogin(TunnelledSocket* socket) {
  const ByteVector own = PeerIdOrLocal(key ? key->GetPeerId() : PeerID()).ToByteVector();
  const ByteVector info = entry.info_hash.ToBytes();
  const std::string file = path.ToSlashString();
  Log("send login - peer:%O share:%O info:%O file:\"%S\"", &own, &share_id, &info, file.c_str());
  const std::string login = BuildLogin();
  if (Connection* connection = FindConnection(socket); connection && connection->peer) {
    connection->peer->GetSpeedMeter().Add(0, login.size());
  }
  ArenaSpan span = socket->AllocSpan(login.size());
  std::copy(login.begin(), login.end(), span.data());
  socket->Send(std::move(span));
  socket->set_download_flag(true);
}

void DirectTorrent::OnIncomingConnection(std::shared_ptr<PeerConnection> /*connection*/) { LOG_ASSERT(false); }

void DirectTorrent::OnIncomingConnection(const std::shared_ptr<VavoPeer>& from,
                                         const std::shared_ptr<TunnelledSocket>& socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!socket || socket->state() != DataPipe::State::kConnected) {
    Log("incoming connections was closed");
    unload_when_idle = true;
    return;
  }
  Log("got incoming connection");
  socket->SetListener(this);
  connections.push_back({from, socket, false});
  if (!outgoing_payload.empty()) SendPayload();
  unload_when_idle = true;
  last_activity = GetMonotonicSeconds();
}

void DirectTorrent::SendPayload() {
  // A send never calls back into the torrent: the walk stays valid.
  for (Connection& connection : connections) {
    if (connection.sent) continue;
    connection.sent = true;
    if (connection.peer) connection.peer->GetSpeedMeter().Add(0, outgoing_payload.size());
    ArenaSpan span = connection.socket->AllocSpan(outgoing_payload.size());
    std::copy(outgoing_payload.begin(), outgoing_payload.end(), span.data());
    connection.socket->Send(std::move(span));
    connection.socket->set_upload_flag(true);
    if (traffic_listener) traffic_listener->OnBytesSent(payload_length);
  }
}

DirectTorrent::Connection* DirectTorrent::FindConnection(const TunnelledSocket* socket) {
  const auto it = std::ranges::find_if(connections, [socket](const Connection& c) { return c.socket.get() == socket; });
  return it == connections.end() ? nullptr : &*it;
}

void DirectTorrent::OnStateChanged(TunnelledSocket* socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  switch (socket->state()) {
    case DataPipe::State::kNotConnected:
      return;
    case DataPipe::State::kConnected:
      // The seeding side never sends a login.
      if (state != State::kSeed) SendLogin(socket);
      return;
    case DataPipe::State::kFailed:
    case DataPipe::State::kClosed:
      break;
  }
  const auto it = std::ranges::find_if(connections, [socket](const Connection& c) { return c.socket.get() == socket; });
  if (it != connections.end()) {
    // Close clears the listener: no further event reaches this torrent.
    const std::shared_ptr<TunnelledSocket> held = it->socket;
    held->Close();
    connections.erase(it);
  }
  if (state == State::kSeed) {
    if (connections.empty()) ScheduleSeedEnd();
    return;
  }
  if (!error)
    SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kDirectConnectionLost, 0));
  KillPeers("connection closed");
}

void DirectTorrent::ScheduleSeedEnd() {
  // The reference goes with the callback, also when a stopping thread
  // drops it unrun.
  struct Hold {
    explicit Hold(DirectTorrent* held) : torrent(held) { torrent->AddRef(); }
    ~Hold() { torrent->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    DirectTorrent* const torrent;
  };
  PostCallbackToMessageThread([this, hold = std::make_shared<Hold>(this)]() mutable {
    hold.reset();
    if (!connections.empty()) return;
    Remove("work complete");
    if (!controller) return;
    if (const std::shared_ptr<TorrentControllerInterface> torrents = controller->GetRunContext()->torrent_controller())
      torrents->TryDelete(this);
  });
}

void DirectTorrent::CountReceived(uint64_t bytes) {
  if (peer) peer->GetSpeedMeter().Add(bytes, 0);
}

void DirectTorrent::OnData(TunnelledSocket* socket) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The seeding side expects nothing after the login: what its peer sends
  // is no payload for it and is dropped.
  if (!peer || state != State::kDownload) {
    socket->receive_queue().Clear();
    return;
  }
  // The receipt empties the socket's queue each time, so what it holds now
  // is what this delivery brought.
  SpanViewQueue& queue = socket->receive_queue();
  CountReceived(queue.bytes());
  ReceivePayload(queue);
}

void DirectTorrent::ReceivePayload(SpanViewQueue& queue) {
  if (payload_length == 0) {
    if (queue.bytes() < header_size) return FailReceipt("unexpected data size");
    std::array<uint8_t, kHeaderSize> header{};
    queue.Read(header.data(), header.size());
    const uint64_t data_length = ReadBigEndian32(header.data() + 4);
    const uint64_t announced_meta = ReadBigEndian32(header.data());
    if (data_length != static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)) ||
        announced_meta > MaxMetadataSize()) {
      return FailReceipt("unexpected payload size");
    }
    meta_length = announced_meta;
    payload_length = meta_length + data_length;
  }
  if (!GatherBody(queue)) return;
  if (payload_length > 0) {
    ArenaSpan body = ArenaSpan::NewHeap(payload_length);
    arriving_body.Read(body.data(), payload_length);
    received_payload = ArenaSpanView(std::move(body));
  }
  OnPayloadComplete(payload_length + header_size + meta_length);
}

bool DirectTorrent::GatherBody(SpanViewQueue& queue) {
  // Views only: the received buffers are shared, not copied, while the
  // rest is awaited.
  queue.MoveFrontTo(arriving_body, queue.bytes());
  if (arriving_body.bytes() > payload_length) {
    FailReceipt("unexpected packet");
    return false;
  }
  return arriving_body.bytes() == payload_length;
}

void DirectTorrent::FailReceipt(std::string_view reason) {
  if (!error) SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kDirectBadPayload, 0));
  KillPeers(reason);
}

void DirectTorrent::OnPayloadComplete(uint64_t accounted) {
  KillPeers("all data received");
  SetState(State::kVerifyData);
  accounted_bytes = accounted;
  direct_torrent_memory() += accounted_bytes;
  const std::shared_ptr<WorkerPool> pool = controller ? controller->GetRunContext()->worker_pool() : nullptr;
  if (!LOG_ASSERT(pool)) {
    FailReceipt("no worker pool");
    return;
  }
  AddRef();
  pool->RunAsync([this] { VerifyPayload(); }, [this] { OnFileVerified(); });
}

void DirectTorrent::PostDisconnect(const std::shared_ptr<VavoPeer>& to, bool failed, std::string_view reason,
                                   bool socket_error) {
  PeerConnectionChange change;
  change.download_index = static_cast<uint32_t>(entry_ref.serial);
  change.failed = failed;
  change.disconnected = true;
  change.reason = std::string(reason);
  change.socket_error = socket_error;
  PostThreadMessage(std::make_unique<VavoPeerDisconnectThreadMessage>(to, controller, entry_ref, std::move(change)));
  disconnect_reported = true;
}

void DirectTorrent::KillPeers(std::string_view reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  // A body cut short by the end of its stream can never be completed.
  arriving_body.Clear();
  if (!connections.empty()) {
    const std::string text(reason);
    Log("kill peers: %s", text.c_str());
    std::vector<Connection> closing;
    closing.swap(connections);
    for (Connection& connection : closing) {
      if (state != State::kSeed) {
        PostDisconnect(connection.peer, error != nullptr, reason, connection.socket->error().code != VAVO_ERROR::SE_NO_ERROR);
      }
      connection.socket->Close();
    }
    return;
  }
  if (state != State::kSeed && !disconnect_reported) {
    PostDisconnect(peer, true, reason, false);
    unload_when_idle = true;
  }
}

std::vector<std::shared_ptr<VavoPeer>> DirectTorrent::GetConnections() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::shared_ptr<VavoPeer>> peers;
  peers.reserve(connections.size());
  for (const Connection& connection : connections) peers.push_back(connection.peer);
  return peers;
}

bool DirectTorrent::ShouldUnload() {
  ZUZA_DCHECK_CORE_LOCKED();
  return unload_when_idle && connections.empty() && GetRefCount() == 0;
}

bool DirectTorrent::IsActive() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t timeout = settings ? settings->Get<int32_t>(kPeerDataTimeout) : 300;
  return GetMonotonicSeconds() - last_activity <= timeout;
}

void DirectTorrent::Tick() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (IsActive()) return;
  CheckInactivityTimeout();
  if (!removed) KillPeers("direct torrent peer timed out");
}

void DirectTorrent::Remove(std::string_view reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  removed = true;
  traffic_listener = nullptr;
  const std::string text(reason);
  KillPeers(FormatString("torrent removed: %s", text.c_str()));
  Log("removing direct torrent for file: %s, io: %d", text.c_str(), GetRefCount());
}

void DirectTorrent::PrintState() {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto connected = std::ranges::count_if(connections, [](const Connection& c) {
    return c.socket->state() == DataPipe::State::kConnected;
  });
  Log("state: '%S' error: '%s' connected: %d, refs: %d,  %s", StateName(state), GetErrorName().c_str(),
      static_cast<int32_t>(connected), GetRefCount(), GetLoadText().c_str());
}

uint64_t DirectTorrent::GetUnwrittenBytes() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(entry.size, 0));
  if (state == State::kSeed) return 0;
  if (state == State::kPostDownloadWork) return size / 2;
  return size;
}

std::optional<std::span<const uint8_t>> DirectTorrent::GetInMemoryData() const {
  if (received_payload.size() == 0 || meta_length > received_payload.size()) return std::nullopt;
  return std::span<const uint8_t>(received_payload.data() + meta_length, received_payload.size() - meta_length);
}

}  // namespace zuza
