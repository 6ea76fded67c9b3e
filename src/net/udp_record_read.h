#pragma once
// Reading datagrams of the UDP socket manager's sockets into the datagram
// engine's receive records: one recvmsg per record, or a whole batch with
// recvmmsg, each record getting its length and the local address it was sent
// to (from the packet-information control data). Also the classification of
// receive errors, the back-off after a system call that keeps failing, and
// the raising of a socket's buffer sizes.
//
// Threads: a UdpRecordReader belongs to one socket-read thread. The back-off
// record is process-wide and may be used from any thread.

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/sockaddr.h"
#include "utp3/receive_message_record.h"

namespace zuza {

// The destination of a received datagram from its IPV6_PKTINFO or
// IP_PKTINFO message, with the given port; cleared (0.0.0.0, port 0) without
// either.
SockAddr LocalAddressFromControl(msghdr& message, uint16_t port);

// The back-off of a socket-read thread after a failed wait or read: the
// n-th failure in a row sleeps min + (max - min) * (1 + tanh(5n/30 - 2.5)) / 2
// (about 1.8 s for the first, 60.5 s for the sixteenth, towards 120 s). A
// success ends the run of failures.
class FailureBackoff {
 public:
  static constexpr std::chrono::microseconds kMinimum{1'000'000};
  static constexpr std::chrono::microseconds kMaximum{120'000'000};
  static constexpr uint64_t kSteps = 30;

  // The process's record.
  static FailureBackoff& Global();

  // The delay for this failure; counts it.
  std::chrono::microseconds NextDelay();
  void Reset() { failures_.store(0, std::memory_order_relaxed); }
  uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> failures_{0};
};

// The delay of the failure that follows n others.
std::chrono::microseconds FailureBackoffDelay(uint64_t n);

// What a read does after recvmsg or recvmmsg failed with an error.
enum class ReceiveErrorAction { kRetry, kStop };

// EINTR and ECONNREFUSED: retry; EMSGSIZE: logged, retry; EAGAIN: stop;
// EBADF, EINVAL and ENOTSOCK: logged, stop. Any other error (ENOMEM,
// ENOBUFS, ...) is logged and retried after the global back-off's sleep,
// made through sleep.
using BackoffSleeper = void (*)(std::chrono::microseconds);
ReceiveErrorAction ClassifyReceiveError(int error, BackoffSleeper sleep);
// Sleeps the whole duration, resuming after a signal.
void SleepWhole(std::chrono::microseconds duration);

// One recvmsg on fd into the record's slice (data, length), the sender in
// its source. At 0 or more the record's length is what was received and its
// local address the datagram's destination with port; the result of recvmsg.
ssize_t ReadIntoRecord(int fd, Utp3::ReceiveMessageRecord& record, uint16_t port);

// The batched read state of one socket: headers, vectors and control
// buffers, which only grow, so that steady reading allocates nothing.
class UdpRecordReader {
 public:
  UdpRecordReader(int fd, uint16_t port) : fd_(fd), port_(port) {}

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

  // Fills records [first, end) with recvmmsg, retrying or stopping as
  // ClassifyReceiveError says; how many were filled. Each filled record
  // gets its length and local address.
  size_t ReadSocketMmsgs(Utp3::ReceiveMessageRecord* first, Utp3::ReceiveMessageRecord* end, int64_t now_us,
                         BackoffSleeper sleep = SleepWhole);
  // Fills records one recvmsg at a time until all are filled or a read
  // stops.
  size_t ReadSingles(Utp3::ReceiveMessageRecord* first, Utp3::ReceiveMessageRecord* end,
                     BackoffSleeper sleep = SleepWhole);

 private:
  static constexpr size_t kControlSize = 1024;
  struct alignas(cmsghdr) Control {
    uint8_t bytes[kControlSize];
  };

  // Sizes the vectors for count records and points header j at record j.
  void Prepare(Utp3::ReceiveMessageRecord* first, size_t count);

  int fd_;
  uint16_t port_;
  int64_t previous_read_us_ = 0;
  std::vector<mmsghdr> headers_;
  std::vector<iovec> vectors_;
  std::vector<Control> controls_;
};

// Raises the socket's option (SO_SNDBUF or SO_RCVBUF, called name in the
// log) towards wanted: tries wanted, then steps of a tenth down to the
// current size, keeping the first size the system grants whole.
void RaiseSocketBuffer(int fd, int wanted, int option, const char* name);

}  // namespace zuza
