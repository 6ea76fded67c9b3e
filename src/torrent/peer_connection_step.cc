// A peer connection's receive state machine and the framing of its
// messages.

#include <cstdint>
#include <memory>
#include <span>

#include "base/strfmt.h"
#include "base/no_destructor.h"
#include "discovery/span_view_queue.h"
#include "net/arena_span_view.h"
#include "platform/recycled_blocks.h"
#include "torrent/peer_connection.h"

namespace zuza {

namespace {

// A frame that straddles two deliveries is gathered into a buffer of its
// length. In a bulk transfer that is a block and a little more, which the C
// library maps by itself, so such buffers are kept for the next frame of
// their length.
constexpr size_t kKeptFrameBytes = size_t{8} << 20;

// Never destroyed: connections may go during static destruction.
RecycledBlocks& KeptFrames() {
  static NoDestructor<RecycledBlocks> kept(
      kKeptFrameBytes, [](const RecycledBlocks::Block& block) { delete[] static_cast<uint8_t*>(block.address); });
  return *kept;
}

struct FrameRelease {
  size_t length;
  void operator()(uint8_t* frame) const {
    if (length < kHeapMappingThreshold) {
      delete[] frame;
      return;
    }
    KeptFrames().Keep(frame, length);
  }
};

// Left unfilled: the caller copies the frame into it.
std::unique_ptr<uint8_t[], FrameRelease> NewGatherBuffer(size_t length) {
  void* kept = length >= kHeapMappingThreshold ? KeptFrames().Take(length) : nullptr;
  uint8_t* frame = kept ? static_cast<uint8_t*>(kept) : new uint8_t[length];
  return std::unique_ptr<uint8_t[], FrameRelease>(frame, FrameRelease{length});
}

}  // namespace

bool PeerConnection::Step() {
  if (IsClosed()) return false;
  switch (state) {
    case kOutgoingCreated:
      state = kOutgoingWaiting;
      return true;
    case kOutgoingWaiting:
      if (!torrent || !socket || socket->state() != DataPipe::State::kConnected) return false;
      SendLogin();
      state = kOutgoingLoginSent;
      [[fallthrough]];
    case kOutgoingLoginSent: {
      const ReadResult read = ReadLogin(false);
      if (read != ReadResult::kDone) return false;
      HandshakeCompleted();
      state = kBetweenFrames;
      return true;
    }
    case kNeverEntered:
      // Nothing moves a connection here; stepping on would only spin.
      return false;
    case kBetweenFrames: {
      SpanViewQueue& queue = socket->receive_queue();
      if (queue.bytes() < 4) {
        AfterFrames();
        return false;
      }
      uint8_t word[4];
      queue.Read(word, 4);
      const uint32_t length = static_cast<uint32_t>(word[0]) << 24 | static_cast<uint32_t>(word[1]) << 16 |
                              static_cast<uint32_t>(word[2]) << 8 | word[3];
      if (length == 0 || length > kMaxFrameLength) {
        CloseTunnel(VAVO_ERROR::SE_NET_STREAM_ERROR, FormatString("invalid frame length %u", length));
        Disconnect(FormatString("Invalid packet length %u", length), true);
        return false;
      }
      frame_length = length;
      state = kFrameLengthKnown;
      return true;
    }
    case kFrameLengthKnown: {
      SpanViewQueue& queue = socket->receive_queue();
      if (queue.bytes() < frame_length) {
        AfterFrames();
        return false;
      }
      // A frame inside one delivered span is read where it lies; the view
      // shares that span, so the bytes stay whatever the handler does to the
      // queue. Otherwise it is gathered into a buffer, which is no larger
      // than what the peer has delivered since the whole frame is queued, and
      // left unfilled until the copy.
      ArenaSpanView in_place;
      std::unique_ptr<uint8_t[], FrameRelease> gathered;
      const uint8_t* frame = nullptr;
      if (queue.entries().front().size() >= frame_length) {
        in_place = queue.entries().front();
        frame = in_place.data();
        queue.Drop(frame_length);
      } else {
        gathered = NewGatherBuffer(frame_length);
        queue.Read(gathered.get(), frame_length);
        frame = gathered.get();
      }
      state = kBetweenFrames;
      unparsable = nullptr;
      if (!DispatchMessage(frame[0], std::span<const uint8_t>(frame + 1, frame_length - 1))) {
        if (unparsable) CloseTunnel(VAVO_ERROR::SE_NET_STREAM_ERROR, unparsable);
        Disconnect("Bad Packet", true);
        return false;
      }
      return true;
    }
    case kIncomingWaitingLogin: {
      const ReadResult read = ReadLogin(true);
      if (read != ReadResult::kDone) return false;
      // ReadLogin moved to kIncomingWaitingTorrent before asking for the
      // torrent; an answer given meanwhile has moved the state on.
      return !IsClosed() && state != kIncomingWaitingTorrent;
    }
    case kIncomingAccepted:
      HandshakeCompleted();
      // Only the accepting side lists its other peers, so two devices never
      // both send it on one connection.
      SendPex();
      state = kBetweenFrames;
      return true;
    case kIncomingWaitingTorrent:
    case kOutgoingParked:
      return false;
    default:
      return false;
  }
}

void PeerConnection::HandshakeCompleted() {
  flags |= kHandshakeCompleted;
  Log("Handshake completed");
  // The peer learns the metadata size before the pieces it describes.
  SendExtensionHandshake();
  SendPieceState();
}

void PeerConnection::AfterFrames() {
  if (!IsLoggedIn() || IsClosed()) return;
  if (WantsMetadata()) RequestMetadata();
  RequestMore();
  if (!IsClosed() && !peer_requests.empty()) ProcessPeerRequest();
}

}  // namespace zuza
