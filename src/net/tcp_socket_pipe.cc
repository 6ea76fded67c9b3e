#include "net/tcp_socket_pipe.h"

#include <utility>

#include "base/log.h"
#include "net/arena_span.h"
#include "net/tcp_socket_wrapper.h"
#include "netconfig/network_lock.h"

namespace zuza {

TcpSocketPipe::TcpSocketPipe(TcpSocketWrapper* wrapper, const SockAddr& remote, bool incoming)
    : DataPipe(remote, TRANSPORT::TCP, incoming), wrapper_(wrapper) {
  wrapper_->AttachPipe(this);
}

TcpSocketPipe::~TcpSocketPipe() {
  // The wrapper would point at freed memory.
  if (wrapper_) FatalAssert("net/TcpSocketWrapper", __LINE__);
}

bool TcpSocketPipe::Write(DataPipe*, ArenaSpan&& span) {
  if (!wrapper_) return true;
  wrapper_->Write(span.data(), span.size());
  span.Release();
  return true;
}

void TcpSocketPipe::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  if (DataPipe* above = upper()) above->DataPipeOnData(this, std::move(span));
}

void TcpSocketPipe::SetState(DataPipe* from, State state, const DataPipeError& error) {
  if (state > State::kConnected) DetachWrapper();
  DataPipe::SetState(from, state, error);
}

void TcpSocketPipe::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  if (state > State::kConnected) DetachWrapper();
  DataPipe::DataPipeOnState(from, state, error);
}

void TcpSocketPipe::StopStackWorkers(StopList& stop_list, Stack& stack) {
  DetachWrapper();
  SetState(nullptr, State::kClosed, DataPipeError());
  DataPipe::StopStackWorkers(stop_list, stack);
}

void TcpSocketPipe::SetOpt(int32_t option, int64_t value) {
  if (option != kOptPeerAuthenticated) {
    DataPipe::SetOpt(option, value);
    return;
  }
  if (wrapper_) wrapper_->OnPeerAuthenticated();
}

void TcpSocketPipe::DetachWrapper() {
  if (!wrapper_) return;
  NetworkLockGuard lock;
  std::exchange(wrapper_, nullptr)->DetachPipe();
}

}  // namespace zuza
