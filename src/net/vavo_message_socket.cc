#include "net/vavo_message_socket.h"

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "net/arena_span.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "net/data_pipe_thread_config.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

void PutLength(uint8_t* out, uint64_t n) {
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
}

}  // namespace

VavoMessageSocket::VavoMessageSocket(DataPipe& prototype, Listener* listener, SettingsView settings)
    : DataPipe(prototype), listener_(listener), settings_(settings) {
  SetTimer(std::make_shared<DataPipeMsgThreadTimer>(DataPipeThreadConfig::GetDefaultConfig()));
}

VavoMessageSocket::~VavoMessageSocket() = default;

uint64_t VavoMessageSocket::MaxFrameLength(SettingsView settings) {
  // Computed in 64 bits: a setting of 4096 MiB or more must not wrap to a
  // limit that refuses every frame.
  const auto mebibytes =
      static_cast<uint32_t>(settings->max_packet_size.load(std::memory_order_relaxed));
  return uint64_t{mebibytes} << 20;
}

void VavoMessageSocket::Send(ArenaSpan&& body) {
  const uint64_t n = body.size();
  // A writer that left room in front gets its length written there, and the
  // frame goes down in one write.
  if (n > 0 && body.Unconsume(4)) {
    PutLength(body.data(), n);
    WriteDown(std::move(body));
  } else {
    ArenaSpan length = ArenaSpan::NewHeap(4);
    PutLength(length.data(), n);
    WriteDown(std::move(length));
    if (n > 0) WriteDown(std::move(body));
  }
  body.Release();
  last_write_time_ = CachedNowSeconds.load(std::memory_order_relaxed);
}

void VavoMessageSocket::WriteDown(ArenaSpan&& span) {
  if (DataPipe* below = lower()) below->Write(this, std::move(span));
  span.Release();
}

void VavoMessageSocket::Close() {
  listener_ = nullptr;
  DataPipe::SetState(nullptr, State::kClosed, DataPipeError());
}

void VavoMessageSocket::SetState(DataPipe*, State, const DataPipeError&) {}

void VavoMessageSocket::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  // Once failed or closed nothing more is read: a stream past a refused
  // length cannot be followed, and the bytes would only pile up.
  if (state() >= State::kFailed) {
    span.Release();
    return;
  }
  reader_.Append(std::move(span));
  ByteVector body;
  for (;;) {
    switch (reader_.Next(MaxFrameLength(settings_), body)) {
      case FrameReader::Result::kNeedMore:
        return;
      case FrameReader::Result::kEmptyFrame:
        continue;
      case FrameReader::Result::kTooLong: {
        const std::string name = LengthPrefixedName();
        LogMaskedStrict(kLogNetwork | kLogVerbose, "%S[%p]: ERROR: packet size is too big, size = %Lu",
                        name.c_str(), static_cast<const void*>(this),
                        static_cast<unsigned long long>(reader_.pending_length()));
        Fail(VAVO_ERROR::SE_NET_STREAM_ERROR, "received packet with invalid size");
        return;
      }
      case FrameReader::Result::kFrame:
        if (!listener_) return;
        listener_->OnMessage(this, body);
        // The listener may have closed the socket.
        if (state() >= State::kFailed) return;
        break;
    }
  }
}

void VavoMessageSocket::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  if (listener_) {
    if (state == State::kConnected)
      listener_->OnConnected(this);
    else if (state > State::kConnected)
      listener_->OnClosed(this, error);
  }
  DataPipe::DataPipeOnState(from, state, error);
}

void VavoMessageSocket::OnTimer() {
  Fail(VAVO_ERROR::SE_NET_TIMEOUT, "timeout");
}

bool VavoMessageSocket::Write(DataPipe*, ArenaSpan&&) {
  return true;
}

void VavoMessageSocket::Fail(VAVO_ERROR code, const char* message) {
  DataPipeError error;
  error.InitWithText(code, "MessageSocket", message);
  RaiseError(error);
  if (listener_) listener_->OnClosed(this, error);
}

}  // namespace zuza
