#include "discovery/tunnelled_socket.h"

#include <string>
#include <utility>

#include "arena/span_alloc.h"
#include "discovery/tunnel_connection.h"
#include "net/arena_span.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "net/data_pipe_thread_config.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

TunnelledSocket::TunnelledSocket(const TransferSettings& settings)
    : TunnelledSocket(settings, DataPipeThreadConfig::GetDefaultConfig()) {}

TunnelledSocket::TunnelledSocket(const TransferSettings& settings, const DataPipeThreadConfig& config)
    : timeout_seconds_(settings.Get<int32_t>(kNetTunnelTimeout)) {
  SetTimer(std::make_shared<DataPipeMsgThreadTimer>(config));
  ArmTimer();
}

TunnelledSocket::TunnelledSocket(const TransferSettings& settings, const DataPipeThreadConfig& config,
                                 const PeerID& remote_peer_id, uint32_t connection_id)
    : TunnelledSocket(settings, config) {
  remote_peer_id_ = remote_peer_id;
  connection_id_ = connection_id;
}

TunnelledSocket::~TunnelledSocket() {
  listener_ = nullptr;
  // The tunnel's map holds every attached socket, so one being destroyed
  // is detached already and this only records the end.
  MoveStateDown(State::kClosed, error());
  receive_queue_.Clear();
}

void TunnelledSocket::ArmTimer() {
  if (timeout_seconds_ > 0) SetTimerInterval(static_cast<uint32_t>(timeout_seconds_));
}

bool TunnelledSocket::Send(ArenaSpan&& span) {
  DataPipe* tunnel = lower();
  if (!tunnel) return false;
  ArmTimer();
  return tunnel->Write(this, std::move(span));
}

ArenaSpan TunnelledSocket::AllocSpan(uint64_t n) {
  ArenaSpan span;
  if (span_alloc_) {
    const Utp3::SpanAlloc::Span cut = span_alloc_->Alloc(n + kHeaderRoom);
    span = ArenaSpan(cut.data, cut.block, n + kHeaderRoom);
  } else {
    span = ArenaSpan::NewHeap(n + kHeaderRoom);
  }
  span.Consume(kHeaderRoom);
  return span;
}

void TunnelledSocket::Close() {
  listener_ = nullptr;
  // The tunnel drops its reference on the way; this one keeps the object
  // alive until the state change has finished.
  const std::shared_ptr<TunnelledSocket> self = weak_from_this().lock();
  MoveStateDown(State::kClosed, error());
}

bool TunnelledSocket::CloseTunnel(VAVO_ERROR code, const std::string& cause) {
  // Attach links only a tunnel below a socket.
  auto* tunnel = static_cast<TunnelConnection*>(lower());
  if (!tunnel) return false;
  const std::shared_ptr<TunnelledSocket> self = weak_from_this().lock();
  tunnel->CloseWithCause(code, "stream " + std::to_string(connection_id_) + ": " + cause);
  return true;
}

void TunnelledSocket::Attach(TunnelConnection* tunnel, Utp3::SpanAlloc* span_alloc) {
  // The link is not owning: Detach gives it up before anything could
  // delete through it, and nobody calls DeleteLower on a socket.
  SetLower(std::unique_ptr<DataPipe>(tunnel));
  span_alloc_ = span_alloc;
}

void TunnelledSocket::Detach() {
  span_alloc_ = nullptr;
  (void)DetachLower().release();
  receive_queue_.Clear();
}

void TunnelledSocket::DeliverData(SpanViewQueue& tunnel_queue, uint64_t n) {
  ArmTimer();
  tunnel_queue.MoveFrontTo(receive_queue_, n);
  if (listener_) listener_->OnData(this);
}

void TunnelledSocket::SetState(DataPipe*, State, const DataPipeError&) {}

void TunnelledSocket::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  receive_queue_.Append(std::move(span));
  ArmTimer();
  if (listener_) listener_->OnData(this);
}

void TunnelledSocket::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  const State before = this->state();
  DataPipe::DataPipeOnState(from, state, error);
  if (this->state() != before && listener_) listener_->OnStateChanged(this);
}

bool TunnelledSocket::Listener::AwaitsAnswer(const TunnelledSocket&) const { return false; }

void TunnelledSocket::OnTimer() {
  if (state() >= State::kFailed) return;
  const std::shared_ptr<TunnelledSocket> self = weak_from_this().lock();
  const std::string no_answer = "no answer within " + std::to_string(timeout_seconds_) + " s";
  if (listener_ && listener_->AwaitsAnswer(*this) && CloseTunnel(VAVO_ERROR::SE_NET_TIMEOUT, no_answer)) return;
  DataPipeError timeout;
  timeout.InitWithText(VAVO_ERROR::SE_NET_TIMEOUT, "TunnelledSocket", "timeout");
  RaiseError(timeout);
  if (listener_) listener_->OnStateChanged(this);
}

bool TunnelledSocket::Write(DataPipe*, ArenaSpan&&) { return true; }

}  // namespace zuza
