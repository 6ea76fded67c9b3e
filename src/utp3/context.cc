#include "utp3/context.h"

#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include "utp3/log_sink.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kPacketSizeUnit = 16;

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
    socket->DeliverData();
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
  uint16_t id = 0;
  do {
    id = static_cast<uint16_t>(events->Random32() & 0xFFFF);
  } while (std::any_of(sockets.begin(), sockets.end(),
                       [id](const std::shared_ptr<Socket>& socket) { return socket->ConnectionId() == id; }));
  std::shared_ptr<Socket> socket = CreateSocket(config, remote, id);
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
                                              const SocketConfig& config) {
  const auto& sockets = socket_list_.sockets();
  // A request from the wire after the handler is gone makes no socket: a
  // new socket draws its first sequence number from the handler.
  if (sockets.size() >= kMaxSockets || !Handler()) return nullptr;
  const bool exists = std::any_of(sockets.begin(), sockets.end(), [&](const std::shared_ptr<Socket>& socket) {
    return socket->ConnectionId() == connection_id && socket->RemoteAddress() == remote;
  });
  if (exists) return nullptr;
  return CreateSocket(config, remote, connection_id);
}

void Context::ProcessRemovals() {
  // A removal may destroy a socket whose owner schedules more: take the
  // list as it is now.
  std::vector<std::shared_ptr<ISocket>> removals = std::exchange(pending_removals_, {});
  for (const std::shared_ptr<ISocket>& socket : removals) RemoveSocket(socket.get());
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
