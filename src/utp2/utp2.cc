#include "utp2/utp2.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "utp2/utp2_packet_format.h"

namespace zuza {

std::unique_ptr<Utp2Context> UTP2_CreateContext() { return std::make_unique<Utp2Context>(); }

void UTP2_DestroyContext(std::unique_ptr<Utp2Context> context) { context.reset(); }

void UTP2_SetCallback(Utp2Context* context, Utp2CallbackId id, Utp2Callback callback) {
  if (context == nullptr || static_cast<size_t>(id) >= kUtp2CallbackCount) return;
  context->callbacks[static_cast<size_t>(id)] = std::move(callback);
}

void UTP2_SetContextUserData(Utp2Context* context, void* user_data) {
  if (context != nullptr) context->user_data = user_data;
}

void* UTP2_GetContextUserData(Utp2Context* context) { return context != nullptr ? context->user_data : nullptr; }

int UTP2_SetContextOption(Utp2Context* context, int option, int value) {
  if (context == nullptr) return -1;
  Utp2Options& options = context->options;
  // Sizes and rates are never negative.
  uint32_t amount = static_cast<uint32_t>(std::max(value, 0));
  switch (option) {
    case UTP2_LOG_NORMAL: options.log_normal = value != 0; return 0;
    case UTP2_LOG_MTU: options.log_mtu = value != 0; return 0;
    case UTP2_LOG_DEBUG: options.log_debug = value != 0; return 0;
    case UTP2_SNDBUF: options.sndbuf = amount; return 0;
    case UTP2_RCVBUF: options.rcvbuf = amount; return 0;
    case UTP2_MAX_RATE: options.max_rate = amount; return 0;
    case UTP2_INITIAL_RATE: options.initial_rate = amount; return 0;
    case UTP2_RTT_CORRECTION: options.rtt_correction = amount; return 0;
    case UTP2_MIN_RATE: options.min_rate = amount; return 0;
    case UTP2_MAX_LOSS: options.max_loss = amount; return 0;
    case UTP2_LOG_FOURTH: options.log_fourth = value != 0; return 0;
    case UTP2_CONGESTION: options.congestion = value; return 0;
    case UTP2_WRAP_TEST_SEQ: options.wrap_test_seq = value != 0; return 0;
    default: return -1;
  }
}

int UTP2_GetContextOption(Utp2Context* context, int option) {
  if (context == nullptr) return -1;
  const Utp2Options& options = context->options;
  switch (option) {
    case UTP2_LOG_NORMAL: return options.log_normal;
    case UTP2_LOG_MTU: return options.log_mtu;
    case UTP2_LOG_DEBUG: return options.log_debug;
    case UTP2_SNDBUF: return static_cast<int>(std::min<uint32_t>(options.sndbuf, INT32_MAX));
    case UTP2_RCVBUF: return static_cast<int>(std::min<uint32_t>(options.rcvbuf, INT32_MAX));
    case UTP2_SOCKET_COUNT: return static_cast<int>(context->sockets.size());
    default: return -1;
  }
}

int UTP2_SetSocketOption(UTP2Socket* socket, int option, int value) {
  if (socket == nullptr) return -1;
  uint32_t amount = static_cast<uint32_t>(std::max(value, 0));
  switch (option) {
    case UTP2_SNDBUF: socket->opt_sndbuf = amount; return 0;
    case UTP2_RCVBUF: socket->opt_rcvbuf = amount; return 0;
    case UTP2_MAX_RATE: socket->congestion->SetMaxRate(amount); return 0;
    default: return -1;
  }
}

int64_t UTP2_GetSocketOption(UTP2Socket* socket, int option) {
  if (socket == nullptr) return -1;
  const Utp2SocketStats& stats = socket->stats;
  switch (option) {
    case UTP2_SNDBUF: return socket->opt_sndbuf;
    case UTP2_RCVBUF: return socket->opt_rcvbuf;
    case UTP2_SEND_QUEUE: return static_cast<int64_t>(socket->send_queue.size());
    case UTP2_IN_FLIGHT: return static_cast<int64_t>(socket->in_flight.size());
    case UTP2_HELD: return static_cast<int64_t>(socket->held.size());
    case UTP2_RATE: return static_cast<int64_t>(std::min<uint64_t>(socket->congestion->GetRate(), INT64_MAX));
    case UTP2_LOSS_PERCENT: return stats.nxmit == 0 ? 0 : int64_t{stats.lost} * 100 / stats.nxmit;
    case UTP2_SRTT: return static_cast<int64_t>(std::min<uint64_t>(socket->srtt, INT64_MAX));
    default: return -1;
  }
}

UTP2Socket* UTP2_CreateSocket(Utp2Context* context) { return context != nullptr ? context->NewSocket() : nullptr; }

int UTP2_Connect(UTP2Socket* socket, const sockaddr* address, socklen_t length) {
  if (socket == nullptr) return -1;
  std::optional<UtpAddress> peer = UtpAddress::FromSockaddr(address, length);
  if (!peer) {
    if (socket->state != Utp2SocketState::UNINITIALIZED) socket->state = Utp2SocketState::RESET;
    return -1;
  }
  return socket->Connect(*peer);
}

size_t UTP2_Write(UTP2Socket* socket, std::span<const uint8_t> bytes) {
  Utp2Iovec element{bytes.data(), bytes.size()};
  return UTP2_WriteV(socket, std::span<Utp2Iovec>(&element, 1));
}

size_t UTP2_WriteV(UTP2Socket* socket, std::span<Utp2Iovec> elements) {
  return socket != nullptr ? socket->WriteV(elements) : 0;
}

void UTP2_Close(UTP2Socket* socket) {
  if (socket != nullptr) socket->Close();
}

int UTP2_ProcessUdp(Utp2Context* context, std::span<const uint8_t> bytes, const sockaddr* peer,
                    socklen_t peer_length) {
  if (context == nullptr) return 0;
  std::optional<Utp2Header> header = ParseUtp2Header(bytes);
  if (!header) return 0;
  std::optional<UtpAddress> address = UtpAddress::FromSockaddr(peer, peer_length);
  if (!address) return 0;
  context->RefreshMilliseconds();
  uint32_t id = header->connection_id;
  if (header->type == UtpPacketType::ST_RESET) {
    if (UTP2Socket* socket = context->hash.FindForReset(*address, id)) socket->ProcessReset(header->seq_nr, bytes.size());
    return 1;
  }
  UTP2Socket* socket = nullptr;
  if (header->type == UtpPacketType::ST_SYN) {
    socket = context->FindSocket(*address, static_cast<uint16_t>(id + 1));
    if (socket == nullptr) {
      context->Accept(*header, *address, bytes.size());
      return 1;
    }
  } else {
    UTP2Socket* last = context->last_socket;
    socket = last != nullptr && last->peer == *address && last->conn_id_recv == id ? last
                                                                                   : context->FindSocket(*address, id);
    if (socket == nullptr) {
      context->AnswerStray(*header, *address);
      return 1;
    }
  }
  context->last_socket = socket;
  socket->ProcessIncoming(*header, bytes);
  return 1;
}

size_t UTP2_CheckTimeouts(Utp2Context* context, size_t* sent) {
  if (context == nullptr) return 0;
  uint64_t now = context->RefreshMilliseconds();
  if (now - context->last_check > kUtp2TimeoutPassMs) {
    context->last_check = now;
    for (size_t i = 0; i < context->sockets.size();) {
      UTP2Socket* socket = context->sockets[i].get();
      socket->CheckTimeouts();
      if (socket->state == Utp2SocketState::DESTROY) {
        context->Destroy(socket);
      } else {
        ++i;
      }
    }
  }
  size_t total = 0;
  // A callback may close sockets, never delete them: the list holds still.
  for (size_t i = 0; i < context->sockets.size(); ++i) {
    UTP2Socket* socket = context->sockets[i].get();
    // A failed socket sends nothing more; the peer would answer with resets.
    if (socket->state == Utp2SocketState::UNINITIALIZED || socket->state == Utp2SocketState::RESET ||
        socket->state == Utp2SocketState::DESTROY) {
      continue;
    }
    if (socket->AckDue()) socket->send_ack2();
    socket->CheckWritable();
    total += socket->SendLoop();
  }
  if (sent != nullptr) *sent = total;
  return context->sockets.size();
}

bool UTP2_HasWork(const Utp2Context* context) {
  if (context == nullptr) return false;
  for (const auto& socket : context->sockets) {
    if (socket->HasWork()) return true;
  }
  return false;
}

int UTP2_GetPeerName(UTP2Socket* socket, std::span<uint8_t> out, socklen_t* length) {
  if (socket == nullptr || !socket->named || length == nullptr) return -1;
  socket->peer.CopySockaddr(out, length);
  return 0;
}

const Utp2SocketStats* UTP2_GetStats(UTP2Socket* socket) {
  if (socket == nullptr) return nullptr;
  socket->stats.mtu_guess = socket->mtu_current != 0 ? socket->mtu_current : socket->mtu_ceiling;
  return &socket->stats;
}

Utp2Context* UTP2_GetContext(UTP2Socket* socket) { return socket != nullptr ? socket->context : nullptr; }

void UTP2_SetUserData(UTP2Socket* socket, void* user_data) {
  if (socket != nullptr) socket->user_data = user_data;
}

void* UTP2_GetUserData(UTP2Socket* socket) { return socket != nullptr ? socket->user_data : nullptr; }

int UTP2_GetLogSwitch(Utp2Context* context, int level) {
  if (context == nullptr) return 0;
  const Utp2Options& options = context->options;
  switch (level) {
    case UTP2_LOG_NORMAL: return options.log_normal;
    case UTP2_LOG_MTU: return options.log_mtu;
    case UTP2_LOG_DEBUG: return options.log_debug;
    case UTP2_LOG_FOURTH: return options.log_fourth;
    default: return 1;
  }
}

}  // namespace zuza
