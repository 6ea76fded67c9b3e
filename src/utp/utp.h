#pragma once
// The first-generation datagram transport ("uTP"): reliable ordered byte
// streams over UDP datagrams its owner sends and receives. The engine is a
// context its owner drives: it opens no sockets, starts no threads, takes no
// locks and reads no clocks of its own; time, randomness, sending and events
// pass only through the context's callbacks (utp_callbacks.h). Every call for
// one context, and every callback it makes, runs on one thread at a time.
//
// The context owns its sockets. A socket lives until the timeout pass finds
// it in DESTROY (after UTP_Close, a reset or a failure) or until the context
// goes; UTP_Close may be called inside any callback.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "utp/utp_callbacks.h"
#include "utp/utp_context.h"
#include "utp/utp_socket.h"

namespace zuza {

// Option numbers of UTP_SetContextOption and UTP_SetSocketOption (the last
// three for sockets too).
inline constexpr int UTP_LOG_NORMAL = 16;
inline constexpr int UTP_LOG_MTU = 17;
inline constexpr int UTP_LOG_DEBUG = 18;
inline constexpr int UTP_SNDBUF = 19;
inline constexpr int UTP_RCVBUF = 20;
inline constexpr int UTP_TARGET_DELAY = 21;

// One element of UTP_WriteV: advanced past the bytes taken.
struct UtpIovec {
  const uint8_t* data = nullptr;
  size_t length = 0;
};

std::unique_ptr<UtpContext> UTP_CreateContext();
void UTP_DestroyContext(std::unique_ptr<UtpContext> context);
void UTP_SetCallback(UtpContext* context, UtpCallbackId id, UtpCallback callback);
void UTP_SetContextUserData(UtpContext* context, void* user_data);
void* UTP_GetContextUserData(UtpContext* context);
int UTP_SetContextOption(UtpContext* context, int option, int value);
int UTP_GetContextOption(UtpContext* context, int option);
int UTP_SetSocketOption(UTPSocket* socket, int option, int value);
int UTP_GetSocketOption(UTPSocket* socket, int option);

UTPSocket* UTP_CreateSocket(UtpContext* context);
int UTP_Connect(UTPSocket* socket, const sockaddr* address, socklen_t length);
size_t UTP_Write(UTPSocket* socket, std::span<const uint8_t> bytes);
size_t UTP_WriteV(UTPSocket* socket, std::span<UtpIovec> elements);
void UTP_ReadDrained(UTPSocket* socket);
void UTP_Close(UTPSocket* socket);

int UTP_ProcessUdp(UtpContext* context, std::span<const uint8_t> datagram, const sockaddr* peer,
                   socklen_t peer_length, const sockaddr* local, socklen_t local_length);
int UTP_ProcessIcmpFragmentation(UtpContext* context, std::span<const uint8_t> datagram, const sockaddr* peer,
                                 socklen_t peer_length, uint16_t next_hop_mtu);
// Sockets plus reset-information entries; *sent (when the pass ran) the
// datagrams the sockets sent during it.
size_t UTP_CheckTimeouts(UtpContext* context, size_t* sent = nullptr);
void UTP_IssueDeferredAcks(UtpContext* context, size_t* pending = nullptr);
// Whether a socket has something its owner's next passes must serve soon:
// packets in flight or waiting to leave, an acknowledgement owed, a
// handshake or close under way, a full send window or a zero-window probe.
// An idle connected socket has none: its keep-alive is due only after
// tens of seconds, so its owner may sleep long between passes.
bool UTP_HasWork(const UtpContext* context);

// The address copied into out (truncated to *length), its full length
// reported in *length; -1 before connect or accept.
int UTP_GetPeerName(UTPSocket* socket, std::span<uint8_t> out, socklen_t* length);
int UTP_GetLocalName(UTPSocket* socket, std::span<uint8_t> out, socklen_t* length);
int UTP_GetDelays(UTPSocket* socket, uint32_t* ours, uint32_t* theirs, uint64_t* age_ms);
// The smoothed round trip (timed in whole milliseconds) in microseconds;
// none before the first acknowledged packet.
std::optional<uint64_t> UTP_GetRoundTripMicros(const UTPSocket* socket);
const UtpSocketStats* UTP_GetStats(UTPSocket* socket);
const UtpContextStats* UTP_GetContextStats(UtpContext* context);
UtpContext* UTP_GetContext(UTPSocket* socket);
void UTP_SetUserData(UTPSocket* socket, void* user_data);
void* UTP_GetUserData(UTPSocket* socket);

}  // namespace zuza
