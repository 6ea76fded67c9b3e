#pragma once
// The second-generation datagram transport ("uTP2"): reliable ordered byte
// streams over UDP datagrams its owner sends and receives, with 32-bit
// sequence numbers, acknowledgements that list the missing packets, a paced
// send loop and a pluggable rate controller. The engine is a context its
// owner drives: it opens no sockets, starts no threads, takes no locks and
// reads no clocks of its own; time, randomness, sending and events pass only
// through the context's callbacks (utp2_callbacks.h). Every call for one
// context, and every callback it makes, runs on one thread at a time.
//
// The context owns its sockets. A socket lives until the timeout pass finds
// it in DESTROY (after UTP2_Close, a reset or a failure) or until the context
// goes; UTP2_Close may be called inside any callback.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <span>

#include "utp2/utp2_callbacks.h"
#include "utp2/utp2_context.h"
#include "utp2/utp2_socket.h"

namespace zuza {

// Option numbers of UTP2_SetContextOption, UTP2_GetContextOption,
// UTP2_SetSocketOption and UTP2_GetSocketOption.
inline constexpr int UTP2_LOG_NORMAL = 16;
inline constexpr int UTP2_LOG_MTU = 17;
inline constexpr int UTP2_LOG_DEBUG = 18;
inline constexpr int UTP2_SNDBUF = 19;
inline constexpr int UTP2_RCVBUF = 20;
inline constexpr int UTP2_MAX_RATE = 21;
inline constexpr int UTP2_INITIAL_RATE = 22;
inline constexpr int UTP2_RTT_CORRECTION = 23;
inline constexpr int UTP2_MIN_RATE = 24;
inline constexpr int UTP2_MAX_LOSS = 25;
inline constexpr int UTP2_LOG_FOURTH = 26;
inline constexpr int UTP2_CONGESTION = 27;
inline constexpr int UTP2_WRAP_TEST_SEQ = 28;
inline constexpr int UTP2_SEND_QUEUE = 29;
inline constexpr int UTP2_IN_FLIGHT = 30;
inline constexpr int UTP2_HELD = 31;
inline constexpr int UTP2_RATE = 32;
inline constexpr int UTP2_LOSS_PERCENT = 33;
inline constexpr int UTP2_SRTT = 34;
inline constexpr int UTP2_SOCKET_COUNT = 35;

std::unique_ptr<Utp2Context> UTP2_CreateContext();
void UTP2_DestroyContext(std::unique_ptr<Utp2Context> context);
void UTP2_SetCallback(Utp2Context* context, Utp2CallbackId id, Utp2Callback callback);
void UTP2_SetContextUserData(Utp2Context* context, void* user_data);
void* UTP2_GetContextUserData(Utp2Context* context);
int UTP2_SetContextOption(Utp2Context* context, int option, int value);
int UTP2_GetContextOption(Utp2Context* context, int option);
int UTP2_SetSocketOption(UTP2Socket* socket, int option, int value);
int64_t UTP2_GetSocketOption(UTP2Socket* socket, int option);

UTP2Socket* UTP2_CreateSocket(Utp2Context* context);
int UTP2_Connect(UTP2Socket* socket, const sockaddr* address, socklen_t length);
size_t UTP2_Write(UTP2Socket* socket, std::span<const uint8_t> bytes);
size_t UTP2_WriteV(UTP2Socket* socket, std::span<Utp2Iovec> elements);
void UTP2_Close(UTP2Socket* socket);

int UTP2_ProcessUdp(Utp2Context* context, std::span<const uint8_t> datagram, const sockaddr* peer,
                    socklen_t peer_length);
// The number of sockets; *sent the packets the send loops of this call sent.
size_t UTP2_CheckTimeouts(Utp2Context* context, size_t* sent = nullptr);
// Whether a socket needs its owner's frequent passes: packets queued or in
// flight, acknowledgements owed, a handshake or close under way, a full
// send buffer, or a socket to destroy. An idle connected socket has no
// timer armed (no keep-alive), so its owner may sleep until a datagram or
// a write arrives.
bool UTP2_HasWork(const Utp2Context* context);

// The address copied into out (truncated to *length), its full length
// reported in *length; -1 before connect or accept.
int UTP2_GetPeerName(UTP2Socket* socket, std::span<uint8_t> out, socklen_t* length);
const Utp2SocketStats* UTP2_GetStats(UTP2Socket* socket);
Utp2Context* UTP2_GetContext(UTP2Socket* socket);
void UTP2_SetUserData(UTP2Socket* socket, void* user_data);
void* UTP2_GetUserData(UTP2Socket* socket);
// Whether lines of that level are written; 1 for another level.
int UTP2_GetLogSwitch(Utp2Context* context, int level);

}  // namespace zuza
