#include "utp/utp.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace zuza {

std::unique_ptr<UtpContext> UTP_CreateContext() { return std::make_unique<UtpContext>(); }

void UTP_DestroyContext(std::unique_ptr<UtpContext> context) { context.reset(); }

void UTP_SetCallback(UtpContext* context, UtpCallbackId id, UtpCallback callback) {
  if (context != nullptr) context->callbacks[static_cast<size_t>(id)] = std::move(callback);
}

void UTP_SetContextUserData(UtpContext* context, void* user_data) {
  if (context != nullptr) context->user_data = user_data;
}

void* UTP_GetContextUserData(UtpContext* context) { return context != nullptr ? context->user_data : nullptr; }

namespace {

// The options a context holds as its sockets' defaults and a socket holds
// for itself, under the same names in both.
template <typename Holder>
bool SetSharedOption(Holder& holder, int option, int value) {
  switch (option) {
    case UTP_SNDBUF:
      holder.opt_sndbuf = static_cast<uint32_t>(value);
      return true;
    case UTP_RCVBUF:
      holder.opt_rcvbuf = static_cast<uint32_t>(value);
      return true;
    case UTP_TARGET_DELAY:
      holder.target_delay = value;
      return true;
    default:
      return false;
  }
}

template <typename Holder>
std::optional<int> GetSharedOption(const Holder& holder, int option) {
  switch (option) {
    case UTP_SNDBUF:
      return static_cast<int>(holder.opt_sndbuf);
    case UTP_RCVBUF:
      return static_cast<int>(holder.opt_rcvbuf);
    case UTP_TARGET_DELAY:
      return static_cast<int>(holder.target_delay);
    default:
      return std::nullopt;
  }
}

}  // namespace

int UTP_SetContextOption(UtpContext* context, int option, int value) {
  if (context == nullptr) return -1;
  switch (option) {
    case UTP_LOG_NORMAL:
      context->log_normal = value != 0;
      return 0;
    case UTP_LOG_MTU:
      context->log_mtu = value != 0;
      return 0;
    case UTP_LOG_DEBUG:
      context->log_debug = value != 0;
      return 0;
    default:
      return SetSharedOption(*context, option, value) ? 0 : -1;
  }
}

int UTP_GetContextOption(UtpContext* context, int option) {
  if (context == nullptr) return -1;
  switch (option) {
    case UTP_LOG_NORMAL:
      return context->log_normal;
    case UTP_LOG_MTU:
      return context->log_mtu;
    case UTP_LOG_DEBUG:
      return context->log_debug;
    default:
      return GetSharedOption(*context, option).value_or(-1);
  }
}

int UTP_SetSocketOption(UTPSocket* socket, int option, int value) {
  if (socket == nullptr) return -1;
  return SetSharedOption(*socket, option, value) ? 0 : -1;
}

int UTP_GetSocketOption(UTPSocket* socket, int option) {
  if (socket == nullptr) return -1;
  return GetSharedOption(*socket, option).value_or(-1);
}

UTPSocket* UTP_CreateSocket(UtpContext* context) { return context != nullptr ? context->NewSocket() : nullptr; }

size_t UTP_Write(UTPSocket* socket, std::span<const uint8_t> bytes) {
  UtpIovec element{bytes.data(), bytes.size()};
  return UTP_WriteV(socket, std::span<UtpIovec>(&element, 1));
}

int UTP_ProcessUdp(UtpContext* context, std::span<const uint8_t> bytes, const sockaddr* peer, socklen_t peer_length,
                   const sockaddr* local, socklen_t local_length) {
  if (context == nullptr || !IsUtpDatagram(bytes)) return 0;
  std::optional<UtpAddress> address = UtpAddress::FromSockaddr(peer, peer_length);
  if (!address) return 0;
  std::optional<UtpDatagram> datagram = ParseUtpDatagram(bytes);
  if (!datagram) return 1;
  std::optional<UtpAddress> local_address = UtpAddress::FromSockaddr(local, local_length);
  context->RefreshMilliseconds();
  const UtpHeader& header = datagram->header;
  uint32_t id = header.connection_id;
  if (header.type == UtpPacketType::ST_RESET) {
    if (UTPSocket* socket = context->FindByResetRule(*address, id)) {
      if (local_address) socket->local = *local_address;
      socket->ProcessReset(bytes.size());
    }
    return 1;
  }
  UTPSocket* socket = nullptr;
  if (header.type == UtpPacketType::ST_SYN) {
    socket = context->FindSocket(*address, static_cast<uint16_t>(id + 1));
    if (socket == nullptr) {
      context->Accept(*datagram, *address, bytes, local_address);
      return 1;
    }
    if (socket->state == UtpSocketState::SYN_RECV) {
      // The peer repeats its SYN: our acknowledgement was lost, and without
      // another the connection could never complete.
      socket->ProcessIncoming(*datagram, true);
      socket->SendAck();
      return 1;
    }
  } else {
    UTPSocket* last = context->last_socket;
    socket = last != nullptr && last->peer == *address && last->conn_id_recv == id ? last
                                                                                   : context->FindSocket(*address, id);
    if (socket == nullptr) {
      context->AnswerStray(*datagram, *address, bytes);
      return 1;
    }
  }
  context->last_socket = socket;
  if (local_address) socket->local = *local_address;
  size_t taken = socket->ProcessIncoming(*datagram, false);
  socket->Report(UtpTrafficKind::header, false, bytes.size() - taken);
  return 1;
}

int UTP_ProcessIcmpFragmentation(UtpContext* context, std::span<const uint8_t> bytes, const sockaddr* peer,
                                 socklen_t peer_length, uint16_t next_hop_mtu) {
  if (context == nullptr) return 0;
  std::optional<UtpAddress> address = UtpAddress::FromSockaddr(peer, peer_length);
  std::optional<UtpDatagram> datagram = ParseUtpDatagram(bytes);
  if (!address || !datagram) return 0;
  UTPSocket* socket = context->FindByResetRule(*address, datagram->header.connection_id);
  if (socket == nullptr) return 0;
  context->RefreshMilliseconds();
  socket->MtuIcmp(next_hop_mtu);
  return 1;
}

size_t UTP_CheckTimeouts(UtpContext* context, size_t* sent) {
  if (context == nullptr) return 0;
  uint64_t now = context->RefreshMilliseconds();
  if (now - context->last_check > 499) {
    context->last_check = now;
    std::vector<UtpResetInfo>& list = context->rst_info;
    for (size_t i = 0; i < list.size();) {
      if (now - list[i].timestamp >= kUtpResetInfoLifetimeMs) {
        list[i] = list.back();
        list.pop_back();
      } else {
        ++i;
      }
    }
    list.shrink_to_fit();
    context->sent_during_pass = 0;
    for (size_t i = 0; i < context->sockets.size();) {
      UTPSocket* socket = context->sockets[i].get();
      socket->CheckTimeouts();
      if (socket->state == UtpSocketState::DESTROY) {
        context->Destroy(socket);
      } else {
        ++i;
      }
    }
    if (sent != nullptr) *sent = context->sent_during_pass;
  }
  return context->rst_info.size() + context->sockets.size();
}

void UTP_IssueDeferredAcks(UtpContext* context, size_t* pending) {
  if (context == nullptr) return;
  std::vector<UTPSocket*> due = context->ack_sockets;
  if (pending != nullptr) *pending = due.size();
  for (UTPSocket* socket : due) {
    if (socket->ida != -1) socket->SendAck();
  }
}

bool UTP_HasWork(const UtpContext* context) {
  if (context == nullptr) return false;
  if (!context->ack_sockets.empty()) return true;
  for (const auto& socket : context->sockets) {
    if (socket->HasWork()) return true;
  }
  return false;
}

namespace {

int CopyName(const UTPSocket* socket, const UtpAddress& address, std::span<uint8_t> out, socklen_t* length) {
  if (socket == nullptr || !socket->named || length == nullptr) return -1;
  address.CopySockaddr(out, length);
  return 0;
}

}  // namespace

int UTP_GetPeerName(UTPSocket* socket, std::span<uint8_t> out, socklen_t* length) {
  return CopyName(socket, socket != nullptr ? socket->peer : UtpAddress(), out, length);
}

int UTP_GetLocalName(UTPSocket* socket, std::span<uint8_t> out, socklen_t* length) {
  return CopyName(socket, socket != nullptr ? socket->local : UtpAddress(), out, length);
}

std::optional<uint64_t> UTP_GetRoundTripMicros(const UTPSocket* socket) {
  if (socket == nullptr || socket->first_rtt_sample) return std::nullopt;
  return uint64_t{socket->rtt} * 1000;
}

int UTP_GetDelays(UTPSocket* socket, uint32_t* ours, uint32_t* theirs, uint64_t* age_ms) {
  uint32_t our_value = 0;
  uint32_t their_value = 0;
  uint64_t age = 0;
  int result = -1;
  if (socket != nullptr && socket->named) {
    our_value = socket->our_hist.Value();
    their_value = socket->their_hist.Value();
    age = socket->context->current_ms - socket->last_measured_delay;
    result = 0;
  }
  if (ours != nullptr) *ours = our_value;
  if (theirs != nullptr) *theirs = their_value;
  if (age_ms != nullptr) *age_ms = age;
  return result;
}

const UtpSocketStats* UTP_GetStats(UTPSocket* socket) {
  if (socket == nullptr) return nullptr;
  socket->stats.mtu_guess = socket->mtu_last != 0 ? socket->mtu_last : socket->mtu_ceiling;
  return &socket->stats;
}

const UtpContextStats* UTP_GetContextStats(UtpContext* context) {
  return context != nullptr ? &context->stats : nullptr;
}

UtpContext* UTP_GetContext(UTPSocket* socket) { return socket != nullptr ? socket->context : nullptr; }

void UTP_SetUserData(UTPSocket* socket, void* user_data) {
  if (socket != nullptr) socket->user_data = user_data;
}

void* UTP_GetUserData(UTPSocket* socket) { return socket != nullptr ? socket->user_data : nullptr; }

}  // namespace zuza
