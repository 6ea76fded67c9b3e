#include "utp3/context.h"

#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/free_id.h"
#include "utp3/log_sink.h"
#include "utp3/packet_format.h"
#include "utp3/service_threads.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kPacketSizeUnit = 16;
// The statistics show this many sockets at most.
constexpr size_t kStatsSockets = 5;

SockAddr AnyIpv4Address() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  return SockAddr(address);
}

}  // namespace

std::shared_ptr<Context> Context::Create(const ContextConfig& config, Sleeper sleep) {
  return std::shared_ptr<Context>(new Context(config, std::move(sleep)));
}

Context::Context(const ContextConfig& config, Sleeper sleep)
    : recv_hand_over_(config), config_(config), socket_list_(std::move(sleep)) {
  waiters_.reserve(config_.max_socket_threads);
  for (uint64_t i = 0; i < config_.max_socket_threads; ++i)
    waiters_.emplace_back(static_cast<int64_t>(i), static_cast<int64_t>(config_.expected_send_duration));
  // Behind the list's version, so that the first Tick copies the array.
  socket_list_.Attach(snapshot_);
}

Context::~Context() {
  pending_removals_.clear();
  // Before the socket list and the hand-over they use. The owner has
  // stopped and joined them.
  DropServiceThreads();
  socket_list_.Release(snapshot_);
}

void Context::SetEventHandler(const std::shared_ptr<ICtxEventHandler>& handler) {
  handler_ = handler;
  std::weak_ptr<ICtxEventHandler> weak = handler;
  SetLogSink([weak](std::string_view text) {
    if (std::shared_ptr<ICtxEventHandler> strong = weak.lock()) strong->Log(text);
  });
}

bool Context::Tick(int64_t now_us, bool use_given_time) {
  if (!use_given_time) now_us = Now();
  ProcessRemovals();
  RefreshSnapshot();
  bool connections = false;
  for (Socket* socket : snapshot_.snapshot) {
    socket->DeliverData(now_us);
    socket->ProcessServiceQueue(now_us);
    socket->CheckTimeout(now_us);
    socket->CheckWritable();
    connections = connections || !socket->IsListening();
  }
  ProcessRemovals();
  return connections;
}

std::shared_ptr<ISocket> Context::Connect(const std::shared_ptr<ISocketEventHandler>& handler,
                                          const SockAddr& remote, const SocketConfig& config) {
  const std::shared_ptr<ICtxEventHandler> events = Handler();
  const auto& sockets = socket_list_.sockets();
  const std::optional<uint16_t> id = DrawFreeId16([&events] { return events->Random32(); }, [&sockets](uint16_t id) {
    return std::any_of(sockets.begin(), sockets.end(),
                       [id](const std::shared_ptr<Socket>& socket) { return socket->ConnectionId() == id; });
  });
  if (!id) return nullptr;
  std::shared_ptr<Socket> socket = CreateSocket(config, remote, *id);
  if (handler) socket->SetEventHandler(handler);
  AddSocket(socket);
  return socket;
}

std::shared_ptr<ISocket> Context::Listen(const std::shared_ptr<ISocketEventHandler>& handler,
                                         const SocketConfig& config) {
  std::shared_ptr<Socket> socket = CreateSocket(config, AnyIpv4Address(), 0);
  socket->Listen();
  if (handler) socket->SetEventHandler(handler);
  AddSocket(socket);
  return socket;
}

void Context::ScheduleRemoval(const std::shared_ptr<ISocket>& socket) {
  pending_removals_.push_back(socket);
}

std::vector<ThreadHandle> Context::StartServiceThreads(bool receive_only) {
  const std::shared_ptr<ICtxEventHandler> events = Handler();
  ICtxEventHandler& handler = *events;
  const size_t threads = static_cast<size_t>(config_.max_socket_threads);
  // Every user slot is taken before any thread starts, so that running out
  // of them leaves nothing running.
  try {
    for (size_t i = 0; i < threads; ++i) {
      if (!receive_only) {
        send_threads_.push_back(
            std::make_shared<SendMsgsThread>(handler, socket_list_, send_statistics_, i, waiters_[i]));
      }
      socket_read_threads_.push_back(std::make_shared<SocketReadThread>(handler, recv_hand_over_, i));
    }
    if (!receive_only) {
      ack_thread_ = std::make_shared<AckAndStatsThread>(handler, socket_list_);
      dispatch_thread_ = std::make_shared<DispatchMsgsThread>(handler, socket_list_, config_, waiters_);
    }
    recv_thread_ = std::make_shared<RecvMsgsThread>(handler, socket_list_, recv_hand_over_);
  } catch (...) {
    DropServiceThreads();
    throw;
  }
  std::vector<ThreadHandle> handles;
  try {
    if (!receive_only) {
      ack_thread_->Start();
      dispatch_thread_->Start();
      for (const std::shared_ptr<SendMsgsThread>& thread : send_threads_) thread->Start();
    }
    recv_hand_over_.SetRunning(true);
    recv_thread_->Start();
    for (const std::shared_ptr<SocketReadThread>& thread : socket_read_threads_) thread->Start();
  } catch (...) {
    AbandonServiceThreads(handler);
    throw;
  }
  if (dispatch_thread_) handles.push_back(dispatch_thread_->handle());
  for (const std::shared_ptr<SendMsgsThread>& thread : send_threads_) handles.push_back(thread->handle());
  handles.push_back(recv_thread_->handle());
  for (const std::shared_ptr<SocketReadThread>& thread : socket_read_threads_) handles.push_back(thread->handle());
  return handles;
}

void Context::AbandonServiceThreads(ICtxEventHandler& events) {
  RequestStop();
  events.Wakeup();
  StopServiceThreads();
  DropServiceThreads();
}

void Context::DropServiceThreads() {
  ack_thread_.reset();
  dispatch_thread_.reset();
  send_threads_.clear();
  recv_thread_.reset();
  socket_read_threads_.clear();
}

void Context::RequestStop() {
  if (recv_thread_) recv_thread_->RequestStop();
  for (const std::shared_ptr<SendMsgsThread>& thread : send_threads_) thread->RequestStop();
  for (const std::shared_ptr<SocketReadThread>& thread : socket_read_threads_) thread->RequestStop();
  if (dispatch_thread_) dispatch_thread_->RequestStop();
  if (ack_thread_) ack_thread_->RequestStop();
  socket_list_.Stop();
}

void Context::StopServiceThreads() {
  recv_hand_over_.waiter().Wake();
  if (recv_thread_) recv_thread_->Join();
  recv_thread_.reset();
  recv_hand_over_.SetRunning(false);
  if (dispatch_thread_) dispatch_thread_->Join();
  for (size_t i = 0; i < waiters_.size(); ++i) {
    waiters_[i].Wake();
    if (i < send_threads_.size()) send_threads_[i]->Join();
  }
  if (ack_thread_) ack_thread_->Join();
  send_threads_.clear();
  dispatch_thread_.reset();
  ack_thread_.reset();
  recv_hand_over_.waiter().Wake();
  for (const std::shared_ptr<SocketReadThread>& thread : socket_read_threads_) thread->Join();
}

void Context::ForceDisconnectSockets() {
  RefreshSnapshot();
  // A forced close schedules the socket's removal, so the snapshot's
  // pointers stay valid until ProcessRemovals.
  for (Socket* socket : snapshot_.snapshot) socket->ForceClose();
  ProcessRemovals();
  RefreshSnapshot();
  if (!snapshot_.snapshot.empty()) {
    throw std::runtime_error("ForceDisconnectSockets: some sockets were not closed properly");
  }
}

std::string Context::GetStats() {
  const SendStatistics::Snapshot sends = send_statistics_.Take();
  // The published order: connection sockets first.
  RefreshSnapshot();
  const std::vector<Socket*>& sockets = snapshot_.snapshot;
  size_t first = 0;
  size_t count = sockets.size();
  if (count > kStatsSockets) {
    // A 31-bit draw, so that the last start is reached only by the largest.
    const std::shared_ptr<ICtxEventHandler> events = Handler();
    const double draw = events ? static_cast<double>(events->Random32() >> 1) / 2147483647.0 : 0.0;
    first = std::min(count - kStatsSockets, static_cast<size_t>(draw * static_cast<double>(count - kStatsSockets)));
    count = kStatsSockets;
  }
  // Connection sockets come first in the list: a listener first means no
  // connection among the chosen.
  if (count == 0 || sockets[first]->IsListening()) return {};

  std::ostringstream out;
  // Nothing measures the engine's CPU time.
  out << "cpu={ max=" << 0.0 << "ms avg=" << 0.0 << "ms } recv={ ";
  if (recv_thread_) recv_thread_->DumpCounters(out);
  auto group = [&out](const SendStatistics::Group& g) { out << g.sent << '/' << g.peak_pending << '/' << g.unsent; };
  out << " } out={ ttl/pc/rj imm={ ";
  group(sends.after_idle);
  out << " } wait={ ";
  group(sends.after_busy);
  out << " } times=";
  for (size_t i = 0; i < waiters_.size(); ++i) {
    out << i << "={ ";
    waiters_[i].DumpCounters(out);
    out << " } ";
  }
  out << '\n';
  for (size_t i = first; i < first + count; ++i) {
    if (sockets[i]->WriteStatistics(out)) out << "\n\t";
  }
  if (sockets.size() > kStatsSockets) out << "...\n";
  return out.str();
}

int64_t Context::Now() {
  const std::shared_ptr<ICtxEventHandler> events = Handler();
  return events ? events->Now() : 0;
}

bool Context::SendReset(const SockAddr& remote, uint16_t connection_id) {
  const std::shared_ptr<ICtxEventHandler> events = Handler();
  if (!events) return false;
  PacketHeader header;
  header.set_type(PktType::Reset);
  header.set_connection_id(connection_id);
  return events->SendTo(remote, header.bytes());
}

void Context::AddSocket(const std::shared_ptr<Socket>& socket) {
  socket_list_.Add(socket, [this] { WakeServiceThreads(); });
}

std::shared_ptr<Socket> Context::RemoveSocket(const ISocket* socket) {
  return socket_list_.Remove(socket, [this] { WakeServiceThreads(); });
}

std::shared_ptr<Socket> Context::CreateSocket(const SocketConfig& config, const SockAddr& remote,
                                              uint16_t connection_id) {
  SocketConfig adjusted = config;
  adjusted.max_payload_size = config.max_payload_size / kPacketSizeUnit * kPacketSizeUnit;
  adjusted.max_send_threads = std::min(config.max_send_threads, config_.max_socket_threads);
  adjusted.initial_seq = Handler()->Random32();
  return std::make_shared<Socket>(adjusted, config_, remote, connection_id, *this);
}

std::shared_ptr<Socket> Context::AcceptSocket(const SockAddr& remote, uint16_t connection_id,
                                              SequenceNumber syn_sequence, const SocketConfig& config) {
  const auto& sockets = socket_list_.sockets();
  // A request from the wire after the handler is gone makes no socket: a
  // new socket draws its first sequence number from the handler.
  if (sockets.size() >= kMaxSockets || !Handler()) return nullptr;
  const bool exists = std::any_of(sockets.begin(), sockets.end(), [&](const std::shared_ptr<Socket>& socket) {
    return socket->ConnectionId() == connection_id && socket->RemoteAddress() == remote;
  });
  if (exists || recent_syns_.Contains(remote, connection_id, syn_sequence)) return nullptr;
  recent_syns_.Add(remote, connection_id, syn_sequence);
  return CreateSocket(config, remote, connection_id);
}

void Context::ProcessRemovals() {
  // A removal may destroy a socket whose owner schedules more: take the
  // list as it is now.
  std::vector<std::shared_ptr<ISocket>> removals = std::exchange(pending_removals_, {});
  for (std::shared_ptr<ISocket>& socket : removals) {
    if (AwaitsFinAck(socket.get())) {
      pending_removals_.push_back(std::move(socket));
    } else {
      RemoveSocket(socket.get());
    }
  }
}

bool Context::AwaitsFinAck(const ISocket* socket) {
  const auto& sockets = socket_list_.sockets();
  const auto listed = std::find_if(sockets.begin(), sockets.end(),
                                   [socket](const std::shared_ptr<Socket>& entry) { return entry.get() == socket; });
  return listed != sockets.end() && (*listed)->AwaitingFinAck();
}

void Context::WakeServiceThreads() {
  for (IdleWaiter& waiter : waiters_) waiter.Wake();
  recv_hand_over_.waiter().Wake();
  if (const std::shared_ptr<ICtxEventHandler> events = Handler()) events->Wakeup();
}

void Context::RefreshSnapshot() {
  socket_list_.Refresh(snapshot_);
}

}  // namespace Utp3

}  // namespace zuza
