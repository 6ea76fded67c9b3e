#pragma once
// ReceiveMessageRecord: one datagram slot of the receive hand-over's
// batches. The socket-read thread that owns the batch gives each record a
// packet-size slice before a read; the reading operation fills the addresses
// and the length. Between publication and the slot's emptying the record
// belongs to the receive thread, which hands the buffer on or gives it up.

#include <sys/socket.h>

#include <cstdint>

#include "arena/arena.h"

namespace zuza {

namespace Utp3 {

struct ReceiveMessageRecord {
  // The sender, as the system returned it (IPv4 or IPv6 layout).
  sockaddr_storage source{};
  // The datagram's destination address, for the reading operation's use.
  sockaddr_storage local{};
  // A slice of a block of the owning thread's allocator, or empty; the
  // reference never owns heap memory of its own.
  Arena::Ptr buffer;
  // Where the datagram starts and its size; the whole slice before a read.
  uint8_t* data = nullptr;
  uint64_t length = 0;
};

}  // namespace Utp3

}  // namespace zuza
