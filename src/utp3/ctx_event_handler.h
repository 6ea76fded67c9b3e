#pragma once
// ICtxEventHandler: everything the engine asks of its owner. The engine has
// no sockets, threads, clock or log of its own; the UDP socket manager
// implements this interface and the context calls it from its service
// threads.
//
// Threads: SendPackets on send thread i only, for UDP socket i;
// ReadPackets and WaitReadable on the socket-read thread of that index
// only; QueueForeignDatagram and CommitForeignDatagrams on the receive
// thread; StartThread and JoinThread on the thread that starts and stops
// the context's service threads; SendTo, Now, Log, Random32 and Wakeup on
// any thread.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "utp3/sock_addr.h"

namespace zuza {

namespace Utp3 {

// One datagram slot of the receive hand-over's batches.
struct ReceiveMessageRecord;

// A service thread started by the handler; never 0.
using ThreadHandle = uint64_t;

class ICtxEventHandler {
 public:
  virtual ~ICtxEventHandler() = default;

  // Sends the prepared messages from the front of batch through UDP socket
  // thread_index; returns how many went out, at most batch.size(). Each
  // message header carries its destination.
  virtual uint64_t SendPackets(size_t thread_index, std::span<mmsghdr> batch) = 0;
  // Sends one datagram outside the send threads' batches (a reset to an
  // address without a socket); true when it went out.
  virtual bool SendTo(const SockAddr& to, std::span<const uint8_t> datagram) = 0;
  // The monotonic clock in microseconds.
  virtual int64_t Now() = 0;
  virtual void Log(std::string_view text) = 0;
  virtual uint32_t Random32() = 0;
  virtual ThreadHandle StartThread(std::function<void()> body) = 0;
  // Waits for the thread to end; handle came from StartThread.
  virtual void JoinThread(ThreadHandle handle) = 0;
  // Reads datagrams from UDP socket socket_index into the records
  // [first, end); returns how many records it filled.
  virtual uint64_t ReadPackets(size_t socket_index, ReceiveMessageRecord* first, ReceiveMessageRecord* end,
                               int64_t now_us) = 0;
  // Blocks until UDP socket socket_index is readable or Wakeup is called;
  // false when it timed out or failed.
  virtual bool WaitReadable(size_t socket_index) = 0;
  // Takes over a datagram that is not the engine's (its buffer moves out of
  // the record) for the owner's other transports.
  virtual void QueueForeignDatagram(ReceiveMessageRecord& record) = 0;
  // Hands the datagrams queued since the last commit to the owner.
  virtual void CommitForeignDatagrams() = 0;
  // Ends every blocking WaitReadable.
  virtual void Wakeup() = 0;
};

}  // namespace Utp3

}  // namespace zuza
