#include "udp_transport/udp_stream_socket.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "base/log.h"
#include "net/arena_span.h"
#include "net/bandwidth_channel.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_thread_config.h"
#include "net/incoming_connections.h"
#include "net/network_thread.h"
#include "net/socket_stats.h"
#include "platform/monotonic_clock.h"
#include "platform/timer_list.h"
#include "settings/settings_values.h"
#include "udp_transport/data_pipe_udp_thread.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_socket_wrapper.h"
#include "utp3/in_mem_log.h"

namespace zuza {

UDPStreamSocket::UDPStreamSocket(const SockAddr& peer, TRANSPORT transport, BandwidthChannel* channel, bool exempt,
                                 bool incoming)
    : DataPipe(peer, transport, incoming), exempt_(exempt), channel_(channel), deliver_([this] { Deliver(); }) {}

UDPStreamSocket::~UDPStreamSocket() {
  timer_.reset();
  ReleaseRateEntry();
}

void UDPStreamSocket::AttachWrapper(std::unique_ptr<UDPSocketBase> wrapper) {
  wrapper_ = std::move(wrapper);
  wrapper_->set_pipe(this);
}

int UDPStreamSocket::Connect(UDPSocketManager& manager, const SockAddr& peer, TRANSPORT transport) {
  std::unique_ptr<UDPSocketBase> wrapper;
  switch (transport) {
    case TRANSPORT::uTP:
      wrapper = std::make_unique<UTPSocketWrapper>();
      break;
    case TRANSPORT::uTP2:
      wrapper = std::make_unique<UTP2SocketWrapper>();
      break;
    case TRANSPORT::uTP3:
      wrapper = std::make_unique<UTP3SocketWrapper>(manager);
      break;
    default:
      FatalAssert("net/UdpSocketWrapper", __LINE__);
  }
  AttachWrapper(std::move(wrapper));
  const int result = wrapper_->Connect(manager, peer);
  if (result != 0) return result;
  RegisterRateEntry(manager);
  StartTimer(manager);
  return 0;
}

UDPStreamSocket* UDPStreamSocket::Accept(std::unique_ptr<UDPSocketBase> wrapper) {
  // Nobody would take the stack: deleting the wrapper closes the transport
  // socket.
  if (IsIncomingConnectionRefused()) return nullptr;
  UDPSocketManager* const manager = wrapper->GetManager();
  if (!manager) return nullptr;
  auto owned = std::make_unique<UDPStreamSocket>(wrapper->GetPeerAddress(), wrapper->GetTransport(),
                                                 GetNetworkBandwidthChannel(), false, true);
  UDPStreamSocket* const pipe = owned.get();
  pipe->Adopt(std::move(wrapper), *manager);

  auto udp = std::make_unique<DataPipeUdpThread>(*manager);
  DataPipe::Attach(*udp, std::move(owned));
  auto top = std::make_unique<DataPipeMessageThread>(DataPipeThreadConfig::GetDefaultConfig());
  DataPipe::Attach(*top, std::move(udp));
  HandOverIncomingConnection(std::move(top));
  return pipe;
}

void UDPStreamSocket::Adopt(std::unique_ptr<UDPSocketBase> wrapper, UDPSocketManager& manager) {
  AttachWrapper(std::move(wrapper));
  SetAddresses(wrapper_->GetLocalAddress(), wrapper_->GetPeerAddress());
  RegisterRateEntry(manager);
  ReportState(State::kConnected);
  StartTimer(manager);
}

void UDPStreamSocket::RegisterRateEntry(const UDPSocketManager& manager) {
  ReleaseRateEntry();
  if (!channel_) return;
  bool exempt = exempt_;
  bool internet = true;
  if (GetDstAddr().IsLocalNetwork()) {
    internet = false;
    if (!manager.main_settings()->rate_limit_local_peers.load(std::memory_order_relaxed)) exempt = true;
  }
  rate_entry_ = channel_->AddSocket(exempt, internet, true);
}

void UDPStreamSocket::ReleaseRateEntry() {
  if (rate_entry_ && channel_) channel_->RemoveSocket(rate_entry_);
  rate_entry_ = nullptr;
}

void UDPStreamSocket::StartTimer(UDPSocketManager& manager) {
  auto timer = std::make_shared<Timer>();
  timer->InitWithCallback([this] { OnTimerStep(); }, kTimerPeriodUs, kTimerPeriodUs);
  timer_ = manager.timers().Add(std::move(timer));
}

void UDPStreamSocket::AppendIncoming(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(incoming_.Append(bytes.size()), bytes.data(), bytes.size());
}

uint64_t UDPStreamSocket::Deliver() {
  if (incoming_.IsEmpty()) return 0;
  std::optional<int64_t> allowance = rate_entry_ ? rate_entry_->DownloadAllowance() : std::nullopt;
  if (allowance) allowance = std::max<int64_t>(*allowance, 0);
  uint64_t delivered = 0;
  size_t passed = 0;
  Utp3::InMemLog& trace = Utp3::InMemLog::Global();
  for (ArenaSpan& item : incoming_) {
    const uint64_t size = item.size();
    if (trace.IsOn()) {
      trace.Record("U3:recv", "this;toDeliver;itemSize", reinterpret_cast<uintptr_t>(this),
                   allowance ? static_cast<uint64_t>(*allowance) - delivered : size, size);
    }
    if (allowance && static_cast<uint64_t>(*allowance) - delivered < size) {
      const uint64_t rest = static_cast<uint64_t>(*allowance) - delivered;
      if (rest > 0) {
        ArenaSpan part = ArenaSpan::NewHeap(rest);
        std::memcpy(part.data(), item.data(), rest);
        item.Consume(rest);
        delivered += rest;
        DataPipeOnData(this, std::move(part));
      }
      break;
    }
    delivered += size;
    ++passed;
    DataPipeOnData(this, std::move(item));
  }
  incoming_.Erase(passed);
  if (delivered == 0) return 0;
  if (rate_entry_) rate_entry_->AddReceived(static_cast<int64_t>(delivered));
  delivered_ += delivered;
  if (wrapper_) wrapper_->ReadDrained(delivered);
  return delivered;
}

void UDPStreamSocket::OnTimerStep() {
  if (DataPipe* above = upper()) above->OnWritable();
  Deliver();
  if (!wrapper_) return;
  const UDPSocketBase::ByteCounts counts = wrapper_->GetByteCounts();
  speed_meter_.Update(GetMonotonicMicroseconds(), counts.sent, delivered_);
  SetSpeeds(static_cast<int32_t>(speed_meter_.GetUpSpeed()), static_cast<int32_t>(speed_meter_.GetDownSpeed()), 1);
  if (const std::optional<uint64_t> round_trip = wrapper_->GetRoundTripMicros()) SetRoundTripTime(*round_trip);
}

void UDPStreamSocket::StopStackWorkers(StopList& stop_list, Stack& stack) {
  if (wrapper_) {
    timer_.reset();
    wrapper_.reset();
  }
  DataPipe::StopStackWorkers(stop_list, stack);
  stop_list.push_back(incoming_.ToCleanup());
}

void UDPStreamSocket::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  if (DataPipe* above = upper()) above->DataPipeOnData(this, std::move(span));
}

void UDPStreamSocket::OnWritable() {
  if (wrapper_) wrapper_->RequestWritable();
}

void UDPStreamSocket::ConnectionIdle() {
  incoming_.Trim();
  DataPipe::ConnectionIdle();
}

void UDPStreamSocket::SetOpt(int32_t option, int64_t value) {
  if (option != 0) {
    DataPipe::SetOpt(option, value);
    return;
  }
  exempt_ = true;
  if (!rate_entry_ || !channel_) return;
  SocketStats* const exempt = channel_->AddSocketLike(*rate_entry_);
  channel_->RemoveSocket(rate_entry_);
  rate_entry_ = exempt;
}

bool UDPStreamSocket::Write(DataPipe*, ArenaSpan&& span) {
  if (span.empty()) return true;
  uint64_t n = span.size();
  if (rate_entry_) {
    if (const std::optional<int64_t> allowance = rate_entry_->UploadAllowance(static_cast<int64_t>(n))) {
      n = static_cast<uint64_t>(std::clamp<int64_t>(*allowance, 0, static_cast<int64_t>(n)));
    }
  }
  const size_t written = (wrapper_ && n > 0) ? wrapper_->Write({span.data(), n}) : 0;
  span.Consume(written);
  if (rate_entry_) rate_entry_->AddSent(static_cast<int64_t>(written));
  if (span.size() == 0) {
    span.Release();
    return true;
  }
  return false;
}

UDPSocketManager::Options UdpStreamAcceptOptions() {
  UDPSocketManager::Options options;
  options.utp3_listener = [](UDPSocketManager& manager) -> std::shared_ptr<Utp3::ISocketEventHandler> {
    return std::make_shared<UTP3SocketWrapper>(manager);
  };
  options.utp_on_accept = UtpStreamAcceptCallback();
  options.utp2_on_accept = Utp2StreamAcceptCallback();
  return options;
}

}  // namespace zuza
