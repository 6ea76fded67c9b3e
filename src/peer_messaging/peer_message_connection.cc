#include "peer_messaging/peer_message_connection.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/zlib_stream.h"
#include "discovery/tunnelled_socket_opener.h"
#include "peers/vavo_peer.h"
#include "identity/peer_version.h"
#include "net/arena_span.h"
#include "peer_messaging/peer_message_connection_callback.h"
#include "peer_messaging/vavo_folder_merge_controller.h"

namespace zuza {

namespace {

constexpr size_t kLengthWordSize = 4;

bool LooksCompressed(std::string_view body) {
  return body.size() >= 3 && static_cast<uint8_t>(body[0]) == 0x78 && static_cast<uint8_t>(body[1]) == 0x9C;
}

}  // namespace

PeerMessageConnection::PeerMessageConnection(std::shared_ptr<VavoPeer> peer, PeerMessageConnectionCallback* callback,
                                             std::string name)
    : peer_(std::move(peer)), callback_(callback), name_(std::move(name)) {
  LogMasked(kLogCore, "PeerMsgConn[%08X]: created %s", log_id(), name_.c_str());
}

PeerMessageConnection::~PeerMessageConnection() {
  LogMasked(kLogCore, "PeerMsgConn[%08X]: destroyed %s cnt=%d", log_id(), name_.c_str(),
            static_cast<int>(messages_received_));
  // The peer is not told: its list holds a reference, so it has forgotten
  // this connection already.
  if (socket_) socket_->Close();
}

void PeerMessageConnection::SetMergeController(std::unique_ptr<VavoFolderMergeController> controller) {
  merge_controller_ = std::move(controller);
}

std::unique_ptr<VavoFolderMergeController> PeerMessageConnection::TakeMergeController() {
  return std::move(merge_controller_);
}

void PeerMessageConnection::SetPeer(std::shared_ptr<VavoPeer> peer) {
  if (!callback_) return;
  peer_ = std::move(peer);
}

uint32_t PeerMessageConnection::log_id() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
}

void PeerMessageConnection::TakeSocket(std::shared_ptr<TunnelledSocket> socket) {
  if (socket_ && socket_ != socket) socket_->Close();
  socket_ = std::move(socket);
  pending_length_ = 0;
  socket_->SetListener(this);
}

bool PeerMessageConnection::Open(TunnelledSocketOpener& discovery, OpenCallback on_open) {
  on_open_ = std::move(on_open);
  TakeSocket(std::make_shared<TunnelledSocket>(discovery.socket_settings()));
  // The stream's accept is the first answer awaited.
  awaiting_answer_ = true;
  if (!peer_ || !discovery.OpenTunneledConnection(peer_->GetPeerID(), socket_)) {
    // Nothing was opened, so nothing needs ending; the socket only has to
    // stop calling this connection.
    socket_->SetListener(nullptr);
    socket_.reset();
    return false;
  }
  return true;
}

void PeerMessageConnection::AttachSocket(std::shared_ptr<TunnelledSocket> socket) {
  attached_ = true;
  TakeSocket(std::move(socket));
  const std::shared_ptr<PeerMessageConnection> self = weak_from_this().lock();
  TunnelledSocket* const held = socket_.get();
  OnData(held);
  // Reading may have ended the connection already; the state is only
  // looked at while the socket is still this connection's.
  if (socket_.get() == held) OnStateChanged(held);
}

void PeerMessageConnection::SendMessage(const BencodedDict& message) {
  if (!socket_) {
    LogMasked(kLogCore, "PeerMsgConn[%08X]: no socket, message dropped", log_id());
    return;
  }
  std::string plain;
  BencodeWrite(plain, BencView(message));
  std::string compressed;
  if (peer_ && PeerVersion::AtLeast1_4_27(peer_->GetVersion())) {
    ZlibResult result = ZlibCompress(plain);
    if (!result.ok()) {
      LogMasked(kLogCore, "PeerMsgConn[%08X]: Unable to compress buffer, err = %d", log_id(), result.status);
    } else if (result.bytes.size() < plain.size()) {
      compressed = std::move(result.bytes);
    }
  }
  awaiting_answer_ = true;
  WriteFrame(*socket_, compressed.empty() ? plain : compressed);
}

void PeerMessageConnection::SendFrame(TunnelledSocket& socket, const BencodedDict& message) {
  std::string plain;
  BencodeWrite(plain, BencView(message));
  WriteFrame(socket, plain);
}

void PeerMessageConnection::WriteFrame(TunnelledSocket& socket, std::string_view body) {
  if (!LOG_ASSERT(body.size() <= UINT32_MAX)) return;
  // The socket's buffers keep room in front for the tunnel's header, so
  // the frame is written once and never copied below.
  ArenaSpan frame = socket.AllocSpan(kLengthWordSize + body.size());
  uint8_t* out = frame.data();
  const uint32_t length = static_cast<uint32_t>(body.size());
  out[0] = static_cast<uint8_t>(length >> 24);
  out[1] = static_cast<uint8_t>(length >> 16);
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
  std::copy(body.begin(), body.end(), out + kLengthWordSize);
  socket.Send(std::move(frame));
}

void PeerMessageConnection::Close() {
  const std::shared_ptr<PeerMessageConnection> self = weak_from_this().lock();
  if (socket_) {
    std::shared_ptr<TunnelledSocket> socket = std::move(socket_);
    socket->Close();
  }
  callback_ = nullptr;
  if (peer_) {
    // Taken out first, so a Close reached from inside the peer's call finds
    // nothing left to do and the peer is told once.
    std::shared_ptr<VavoPeer> peer = std::move(peer_);
    peer->RemoveMessageConnection(this);
  }
}

void PeerMessageConnection::Abort() {
  const std::shared_ptr<PeerMessageConnection> self = weak_from_this().lock();
  if (callback_) callback_->OnPeerMessage(this, BencodedDict());
  Close();
}

void PeerMessageConnection::OnData(TunnelledSocket* socket) {
  const std::shared_ptr<PeerMessageConnection> self = weak_from_this().lock();
  // Frames still queued once the connection let go of its socket are not
  // delivered.
  while (socket_ && socket_.get() == socket) {
    SpanViewQueue& queue = socket->receive_queue();
    if (pending_length_ > 0) {
      if (queue.bytes() < pending_length_) return;
      std::string body(pending_length_, '\0');
      queue.Read(reinterpret_cast<uint8_t*>(body.data()), body.size());
      pending_length_ = 0;
      OnPacket(body);
    } else {
      if (queue.bytes() < kLengthWordSize) return;
      uint8_t word[kLengthWordSize];
      queue.Read(word, kLengthWordSize);
      const uint32_t length = static_cast<uint32_t>(word[0]) << 24 | static_cast<uint32_t>(word[1]) << 16 |
                              static_cast<uint32_t>(word[2]) << 8 | word[3];
      if (length > kMaxBodyLength) {
        LogMasked(kLogCore, "PeerMsgConn[%08X]: received an invalid benc-packet", log_id());
        CloseTunnelFor("message length " + std::to_string(length) + " past its bound");
        return;
      }
      pending_length_ = length;
    }
  }
}

void PeerMessageConnection::OnPacket(std::string_view body) {
  std::string inflated;
  if (LooksCompressed(body)) {
    ZlibResult result = ZlibInflate(body, kInflateStep, kMaxBodyLength);
    if (!result.ok()) {
      LogMasked(kLogCore, "PeerMsgConn[%08X]: Unable to uncompress incoming data, err = %d", log_id(),
                result.status);
      LogMasked(kLogCore, "PeerMsgConn[%08X]: error during decompression", log_id());
      CloseTunnelFor("a message that does not inflate");
      return;
    }
    inflated = std::move(result.bytes);
    body = inflated;
  }
  BencEntity value;
  const auto* begin = reinterpret_cast<const uint8_t*>(body.data());
  if (!ParseBencoded(begin, &value, begin + body.size()) || !value.IsDict()) {
    LogMasked(kLogCore, "PeerMsgConn[%08X]: received an invalid benc-packet", log_id());
    CloseTunnelFor("a message that is no bencoded dictionary");
    return;
  }
  ++messages_received_;
  awaiting_answer_ = false;
  if (callback_) callback_->OnPeerMessage(this, *value.AsDict());
}

void PeerMessageConnection::CloseTunnelFor(const std::string& cause) {
  const std::shared_ptr<PeerMessageConnection> self = weak_from_this().lock();
  // Held: the tunnel's end reaches this connection, whose Close lets go of
  // the socket while the socket is still at work.
  if (const std::shared_ptr<TunnelledSocket> socket = socket_) {
    socket->CloseTunnel(VAVO_ERROR::SE_NET_STREAM_ERROR, name_ + ": " + cause);
  }
  // Nothing more when the tunnel's end has aborted this connection already.
  Abort();
}

bool PeerMessageConnection::AwaitsAnswer(const TunnelledSocket&) const { return awaiting_answer_; }

void PeerMessageConnection::OnStateChanged(TunnelledSocket* socket) {
  const std::shared_ptr<PeerMessageConnection> self = weak_from_this().lock();
  const DataPipe::State state = socket->state();
  LogMasked(kLogCore, "PeerMsgConn[%08X]: state changed %s %d", log_id(), name_.c_str(),
            static_cast<int>(state));
  switch (state) {
    case DataPipe::State::kConnected:
      if (attached_) return;
      if (on_open_) {
        on_open_(this);
      } else if (callback_) {
        callback_->OnPeerMessageConnected(this);
      }
      return;
    case DataPipe::State::kFailed:
    case DataPipe::State::kClosed:
      Abort();
      return;
    case DataPipe::State::kNotConnected:
      return;
  }
}

}  // namespace zuza
