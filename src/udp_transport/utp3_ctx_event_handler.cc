#include "udp_transport/utp3_ctx_event_handler.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "base/log.h"
#include "net/udp_log.h"
#include "platform/affinity_masks.h"
#include "platform/monotonic_clock.h"
#include "platform/random_bytes.h"
#include "utp3/sleep.h"

namespace zuza {

namespace {

// A socket record's sleep while it owes receive tokens.
constexpr std::chrono::microseconds kDebtSleep{1000};

}  // namespace

void ManagerWakeCondition::Signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  changed_.notify_one();
}

bool ManagerWakeCondition::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool signalled = changed_.wait_until(lock, deadline, [this] { return signalled_; });
  signalled_ = false;
  return signalled;
}

std::atomic<bool>& UdpBatchingSwitch() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

Utp3CtxEventHandler::SocketRecord::SocketRecord(const std::shared_ptr<WrappedUdpSocket>& socket, size_t index,
                                                UdpQuotaData& send_quota, UdpQuotaData& receive_quota)
    : socket(socket),
      fd(socket->fd()),
      index(index),
      send_quota(send_quota),
      send_share(send_quota.AcquireShare()),
      reader(socket->fd(), socket->local_address().port),
      receive_quota(receive_quota),
      receive_share(receive_quota.AcquireShare()) {
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogMaskedStrict(kLogUdp, "UDP: pipe() failed %d", errno);
    wake_pipe[0] = wake_pipe[1] = -1;
  }
  poll_set[0] = {fd, POLLIN, 0};
  poll_set[1] = {wake_pipe[0], POLLIN, 0};
}

Utp3CtxEventHandler::SocketRecord::~SocketRecord() {
  for (int end : wake_pipe) {
    if (end >= 0) close(end);
  }
  send_quota.ReleaseShare(send_share);
  receive_quota.ReleaseShare(receive_share);
}

Utp3CtxEventHandler::Utp3CtxEventHandler(std::span<const std::shared_ptr<WrappedUdpSocket>> sockets,
                                         ForeignRing* ring, ManagerWakeCondition* wake, UdpQuotaData& send_quota,
                                         UdpQuotaData& receive_quota, double mmsg_buffer_factor, Options options)
    : options_(options), ring_(ring), wake_(wake), mmsg_buffer_factor_(mmsg_buffer_factor) {
  records_.reserve(sockets.size());
  for (size_t i = 0; i < sockets.size(); ++i) {
    records_.push_back(std::make_unique<SocketRecord>(sockets[i], i, send_quota, receive_quota));
  }
}

Utp3CtxEventHandler::~Utp3CtxEventHandler() {
  writer_.reset();
  Wakeup();
  for (auto& [handle, thread] : threads_) thread.join();
}

uint64_t Utp3CtxEventHandler::SendPackets(size_t thread_index, std::span<mmsghdr> batch) {
  FATAL_ASSERT(thread_index < records_.size());
  SocketRecord& record = *records_[thread_index];
  const uint64_t count = std::min<uint64_t>(batch.size(), UdpQuotaData::Available(*record.send_share));
  if (count == 0) return 0;
  uint64_t sent = 0;
  if (UdpBatchingSwitch().load(std::memory_order_relaxed)) {
    const int result = sendmmsg(record.fd, batch.data(), static_cast<unsigned>(count), 0);
    if (result < 0) return 0;
    sent = static_cast<uint64_t>(result);
  } else {
    for (; sent < count; ++sent) {
      const msghdr& header = batch[sent].msg_hdr;
      if (header.msg_iovlen == 0) break;
      const iovec& vector = header.msg_iov[0];
      if (sendto(record.fd, vector.iov_base, vector.iov_len, 0, static_cast<const sockaddr*>(header.msg_name),
                 header.msg_namelen) <= 0) {
        break;
      }
    }
  }
  UdpQuotaData::Take(*record.send_share, sent);
  return sent;
}

bool Utp3CtxEventHandler::SendTo(const Utp3::SockAddr& to, std::span<const uint8_t> datagram) {
  if (records_.empty()) return false;
  return sendto(records_[0]->fd, datagram.data(), datagram.size(), 0, to.get(), to.SystemLength()) > 0;
}

int64_t Utp3CtxEventHandler::Now() { return static_cast<int64_t>(GetMonotonicMicroseconds()); }

void Utp3CtxEventHandler::Log(std::string_view text) {
  const std::string line(text);
  LogMaskedStrict(kLogUdp, "UDP: uTP3: %S", line.c_str());
}

uint32_t Utp3CtxEventHandler::Random32() {
  uint32_t value = 0;
  if (!FillCryptoRandomBytes(&value, sizeof value)) value = static_cast<uint32_t>(GetMonotonicMicroseconds());
  return value;
}

Utp3::ThreadHandle Utp3CtxEventHandler::StartThread(std::function<void()> body) {
  const Utp3::ThreadHandle handle = next_handle_++;
  const CpuSet mask = GetThreadAffinityMask(kAffinityNetwork);
  threads_.emplace(handle, std::thread([mask, body = std::move(body)] {
                     if (CpuSetHasAny(mask)) pthread_setaffinity_np(pthread_self(), sizeof mask, &mask);
                     body();
                   }));
  return handle;
}

void Utp3CtxEventHandler::JoinThread(Utp3::ThreadHandle handle) {
  const auto found = threads_.find(handle);
  FATAL_ASSERT(found != threads_.end());
  found->second.join();
  threads_.erase(found);
}

bool Utp3CtxEventHandler::PayDebt(SocketRecord& record) {
  if (record.debt != 0) record.debt -= UdpQuotaData::Take(*record.receive_share, record.debt);
  return record.debt == 0;
}

uint64_t Utp3CtxEventHandler::ReadPackets(size_t socket_index, Utp3::ReceiveMessageRecord* first,
                                          Utp3::ReceiveMessageRecord* end, int64_t now_us) {
  FATAL_ASSERT(socket_index < records_.size());
  SocketRecord& record = *records_[socket_index];
  if (!PayDebt(record)) return 0;
  const size_t filled = UdpBatchingSwitch().load(std::memory_order_relaxed)
                            ? record.reader.ReadSocketMmsgs(first, end, now_us, options_.backoff_sleep)
                            : record.reader.ReadSingles(first, end, options_.backoff_sleep);
  record.debt += filled - UdpQuotaData::Take(*record.receive_share, filled);
  return filled;
}

bool Utp3CtxEventHandler::WaitReadable(size_t socket_index) {
  FATAL_ASSERT(socket_index < records_.size());
  SocketRecord& record = *records_[socket_index];
  if (record.debt != 0) {
    if (!PayDebt(record)) Utp3::SleepMicros(kDebtSleep);
    return true;
  }
  for (;;) {
    const int ready = poll(record.poll_set, 2, -1);
    if (ready > 0) {
      FailureBackoff::Global().Reset();
      if (record.poll_set[1].revents != 0) {
        uint8_t drained[16];
        // The pipe is non-blocking: a read finding it empty is harmless.
        [[maybe_unused]] const ssize_t got = read(record.wake_pipe[0], drained, sizeof drained);
        record.poll_set[1].revents = 0;
      }
      return true;
    }
    if (ready == 0) return false;
    // A signal (the trace toggle) is no failure of the socket.
    if (errno == EINTR) continue;
    LogMaskedStrict(kLogUdp, "UDP: poll() failed %d", errno);
    options_.backoff_sleep(FailureBackoff::Global().NextDelay());
    return false;
  }
}

void Utp3CtxEventHandler::QueueForeignDatagram(Utp3::ReceiveMessageRecord& record) {
  if (!writer_) writer_.emplace(*ring_);
  // A failed append drops the datagram with the moved record.
  if (!writer_->Append(std::move(record))) {
    foreign_dropped_.fetch_add(1, std::memory_order_relaxed);
    if (options_.dropped_counter) options_.dropped_counter->fetch_add(1, std::memory_order_relaxed);
  }
  record.buffer.Reset();
  record.data = nullptr;
  record.length = 0;
}

void Utp3CtxEventHandler::CommitForeignDatagrams() {
  if (!writer_) return;
  writer_.reset();
  wake_->Signal();
}

void Utp3CtxEventHandler::Wakeup() {
  static constexpr char kWake = '1';
  for (const auto& record : records_) {
    if (record->wake_pipe[1] >= 0) [[maybe_unused]] const ssize_t written = write(record->wake_pipe[1], &kWake, 1);
  }
}

}  // namespace zuza
