#pragma once
// Utp3CtxEventHandler: what the third-generation datagram engine asks of the
// UDP socket manager (the manager names it Utp3CtxEventHandler). One per
// manager, made when its threads start and handed to the engine's context,
// which keeps a weak reference. It sends and reads the manager's UDP
// sockets (sendmmsg/recvmmsg batches, or one datagram per call when
// batching is off), charges every datagram sent by SendPackets and read by
// ReadPackets to the packet quotas, blocks the socket-read threads in poll
// with a wake pipe per socket, and hands the datagrams that are not the
// engine's back to the manager thread through the manager's foreign ring.
//
// Threads: as ICtxEventHandler says. Record i's reader and debt belong to
// socket-read thread i, its send share to send thread i; the foreign writer
// to the engine's receive thread; the thread list to the thread that starts
// and stops the service threads. Wakeup from any thread.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "net/udp_record_read.h"
#include "udp_transport/udp_quota.h"
#include "udp_transport/wrapped_udp_socket.h"
#include "utp3/circular_buffer.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/receive_message_record.h"

namespace zuza {

// The ring of datagrams the engine hands back to the manager thread.
using ForeignRing = Utp3::CircularBuffer<Utp3::ReceiveMessageRecord>;

// What the manager thread sleeps on between passes: a notification is kept
// until the next wait takes it, so none is lost between a pass and a wait.
class ManagerWakeCondition {
 public:
  void Signal();
  // Until signalled or the monotonic deadline; true when signalled.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

// The process-wide choice between batched and one-datagram socket calls
// (net.enable_mmsg).
std::atomic<bool>& UdpBatchingSwitch();

class Utp3CtxEventHandler final : public Utp3::ICtxEventHandler {
 public:
  struct Options {
    // Sleeps of the failure back-off (a seam for tests).
    BackoffSleeper backoff_sleep = SleepWhole;
    // Also counts the foreign datagrams dropped, when given; it outlives
    // the handler.
    std::atomic<uint64_t>* dropped_counter = nullptr;
  };

  // One socket record per socket, in order. ring and wake belong to the
  // owning manager and outlive the handler.
  Utp3CtxEventHandler(std::span<const std::shared_ptr<WrappedUdpSocket>> sockets, ForeignRing* ring,
                      ManagerWakeCondition* wake, UdpQuotaData& send_quota, UdpQuotaData& receive_quota,
                      double mmsg_buffer_factor, Options options);
  Utp3CtxEventHandler(std::span<const std::shared_ptr<WrappedUdpSocket>> sockets, ForeignRing* ring,
                      ManagerWakeCondition* wake, UdpQuotaData& send_quota, UdpQuotaData& receive_quota,
                      double mmsg_buffer_factor)
      : Utp3CtxEventHandler(sockets, ring, wake, send_quota, receive_quota, mmsg_buffer_factor, Options()) {}
  // Commits an open writer (without signalling), joins the threads still
  // listed, closes the wake pipes and releases the quota shares.
  ~Utp3CtxEventHandler() override;
  Utp3CtxEventHandler(const Utp3CtxEventHandler&) = delete;
  Utp3CtxEventHandler& operator=(const Utp3CtxEventHandler&) = delete;

  uint64_t SendPackets(size_t thread_index, std::span<mmsghdr> batch) override;
  bool SendTo(const Utp3::SockAddr& to, std::span<const uint8_t> datagram) override;
  int64_t Now() override;
  void Log(std::string_view text) override;
  uint32_t Random32() override;
  Utp3::ThreadHandle StartThread(std::function<void()> body) override;
  void JoinThread(Utp3::ThreadHandle handle) override;
  uint64_t ReadPackets(size_t socket_index, Utp3::ReceiveMessageRecord* first, Utp3::ReceiveMessageRecord* end,
                       int64_t now_us) override;
  bool WaitReadable(size_t socket_index) override;
  void QueueForeignDatagram(Utp3::ReceiveMessageRecord& record) override;
  void CommitForeignDatagrams() override;
  void Wakeup() override;

  size_t socket_count() const { return records_.size(); }
  // Datagrams read but not yet paid for on that socket.
  uint64_t receive_debt(size_t socket_index) const { return records_[socket_index]->debt; }
  // Foreign datagrams lost because the ring was at its maximum.
  uint64_t foreign_dropped() const { return foreign_dropped_.load(std::memory_order_relaxed); }
  double mmsg_buffer_factor() const { return mmsg_buffer_factor_; }

 private:
  struct alignas(64) SocketRecord {
    SocketRecord(const std::shared_ptr<WrappedUdpSocket>& socket, size_t index, UdpQuotaData& send_quota,
                 UdpQuotaData& receive_quota);
    ~SocketRecord();
    SocketRecord(const SocketRecord&) = delete;
    SocketRecord& operator=(const SocketRecord&) = delete;

    std::shared_ptr<WrappedUdpSocket> socket;
    int fd;
    size_t index;
    UdpQuotaData& send_quota;
    QuotaSlot* send_share;
    UdpRecordReader reader;
    UdpQuotaData& receive_quota;
    QuotaSlot* receive_share;
    uint64_t debt = 0;
    // The socket and the wake pipe's read end; -1 for a pipe that could
    // not be made, which poll passes over.
    pollfd poll_set[2];
    int wake_pipe[2] = {-1, -1};
  };

  // Pays what the share holds towards the debt; true when it is paid.
  static bool PayDebt(SocketRecord& record);

  const Options options_;
  ForeignRing* const ring_;
  ManagerWakeCondition* const wake_;
  const double mmsg_buffer_factor_;
  // Never moved while the handler lives: the service threads use the
  // records in place.
  std::vector<std::unique_ptr<SocketRecord>> records_;
  std::optional<ForeignRing::Writer> writer_;
  std::atomic<uint64_t> foreign_dropped_{0};
  std::map<Utp3::ThreadHandle, std::thread> threads_;
  Utp3::ThreadHandle next_handle_ = 1;
};

}  // namespace zuza
