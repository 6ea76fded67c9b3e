#include "utp3_loopback/loopback_ctx_handler.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "platform/monotonic_clock.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace Utp3 {

namespace {

uint32_t SystemSeed() {
  uint32_t seed = 0;
  if (!FillCryptoRandomBytes(&seed, sizeof(seed))) seed = static_cast<uint32_t>(GetMonotonicMicroseconds());
  return seed;
}

}  // namespace

std::shared_ptr<LoopbackCtxHandler> LoopbackCtxHandler::Open(const Options& options, std::string& failure) {
  UniqueFd socket = OpenLoopbackUdpSocket(options.port, failure);
  if (!socket) return nullptr;
  const std::optional<SockAddr> address = BoundAddress(socket.Get());
  if (!address) {
    failure = std::string("getsockname(): ") + std::strerror(errno);
    return nullptr;
  }
  std::shared_ptr<LoopbackCtxHandler> handler(new LoopbackCtxHandler(options, std::move(socket), *address));
  for (const WakePipe& wake : handler->wakes_) {
    if (!wake.Valid()) {
      failure = "pipe2(): cannot make a wake pipe";
      return nullptr;
    }
  }
  return handler;
}

LoopbackCtxHandler::LoopbackCtxHandler(const Options& options, UniqueFd socket, const SockAddr& address)
    : options_(options),
      socket_(std::move(socket)),
      address_(address),
      wakes_(std::max<size_t>(options.socket_threads, 1)) {
  random_.SeedWord(options.seed ? *options.seed : SystemSeed());
}

LoopbackCtxHandler::~LoopbackCtxHandler() {
  Wakeup();
  std::map<ThreadHandle, std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (auto& [handle, thread] : threads) thread.join();
}

uint64_t LoopbackCtxHandler::SendPackets(size_t, std::span<mmsghdr> batch) {
  if (batch.empty()) return 0;
  const int sent = sendmmsg(socket_.Get(), batch.data(), static_cast<unsigned>(batch.size()), MSG_DONTWAIT);
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      Log(std::string("sendmmsg() failed: ") + std::strerror(errno));
    return 0;
  }
  return static_cast<uint64_t>(sent);
}

bool LoopbackCtxHandler::SendTo(const SockAddr& to, std::span<const uint8_t> datagram) {
  return sendto(socket_.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT, to.get(), to.SystemLength()) >
         0;
}

int64_t LoopbackCtxHandler::Now() {
  return static_cast<int64_t>(GetMonotonicMicroseconds());
}

void LoopbackCtxHandler::Log(std::string_view text) {
  std::lock_guard lock(log_mutex_);
  ++log_count_;
  if (options_.max_log_lines == 0) return;
  if (log_lines_.size() == options_.max_log_lines) log_lines_.pop_front();
  log_lines_.emplace_back(text);
}

uint32_t LoopbackCtxHandler::Random32() {
  std::lock_guard lock(random_mutex_);
  return random_.Next();
}

ThreadHandle LoopbackCtxHandler::StartThread(std::function<void()> body) {
  std::lock_guard lock(threads_mutex_);
  const ThreadHandle handle = next_handle_++;
  threads_.emplace(handle, std::thread(std::move(body)));
  return handle;
}

void LoopbackCtxHandler::JoinThread(ThreadHandle handle) {
  std::thread thread;
  {
    std::lock_guard lock(threads_mutex_);
    const auto found = threads_.find(handle);
    FATAL_ASSERT(found != threads_.end());
    thread = std::move(found->second);
    threads_.erase(found);
  }
  thread.join();
}

uint64_t LoopbackCtxHandler::ReadPackets(size_t socket_index, ReceiveMessageRecord* first,
                                         ReceiveMessageRecord* end, int64_t) {
  FATAL_ASSERT(socket_index < wakes_.size());
  if (socket_index != 0) return 0;
  const size_t count = static_cast<size_t>(end - first);
  if (count == 0) return 0;
  if (reader_.headers.size() < count) {
    reader_.headers.resize(count);
    reader_.vectors.resize(count);
    reader_.controls.resize(count);
  }
  for (size_t i = 0; i < count; ++i) {
    ReceiveMessageRecord& record = first[i];
    record.local = {};
    reader_.vectors[i] = {record.data, static_cast<size_t>(record.length)};
    msghdr& header = reader_.headers[i].msg_hdr;
    header = {};
    header.msg_name = &record.source;
    header.msg_namelen = sizeof(record.source);
    header.msg_iov = &reader_.vectors[i];
    header.msg_iovlen = 1;
    header.msg_control = reader_.controls[i].bytes.data();
    header.msg_controllen = reader_.controls[i].bytes.size();
    reader_.headers[i].msg_len = 0;
  }
  const int filled =
      recvmmsg(socket_.Get(), reader_.headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  if (filled <= 0) {
    if (filled < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Log(std::string("recvmmsg() failed: ") + std::strerror(errno));
    }
    return 0;
  }
  for (int i = 0; i < filled; ++i) {
    ReceiveMessageRecord& record = first[i];
    msghdr& header = reader_.headers[i].msg_hdr;
    // A datagram longer than the slice comes cut to it.
    record.length = reader_.headers[i].msg_len;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message)) {
      if (message->cmsg_level != IPPROTO_IP || message->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(message), sizeof(info));
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = address_.port();
      local.sin_addr = info.ipi_addr;
      std::memcpy(&record.local, &local, sizeof(local));
    }
  }
  return static_cast<uint64_t>(filled);
}

bool LoopbackCtxHandler::Poll(size_t socket_index, int timeout_ms) {
  const WakePipe& wake = wakes_[socket_index];
  // poll passes over an entry whose descriptor is negative.
  std::array<pollfd, 2> fds{
      {{socket_index == 0 ? socket_.Get() : -1, POLLIN, 0}, {wake.read_fd(), POLLIN, 0}}};
  const int ready = poll(fds.data(), fds.size(), timeout_ms);
  if (ready < 0) {
    Log(std::string("poll() failed: ") + std::strerror(errno));
    return false;
  }
  if (fds[1].revents != 0) wake.Drain();
  return ready > 0;
}

bool LoopbackCtxHandler::WaitReadable(size_t socket_index) {
  FATAL_ASSERT(socket_index < wakes_.size());
  return Poll(socket_index, -1);
}

bool LoopbackCtxHandler::WaitReadableFor(std::chrono::milliseconds timeout) {
  return Poll(0, static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, INT32_MAX)));
}

void LoopbackCtxHandler::QueueForeignDatagram(ReceiveMessageRecord& record) {
  if (queued_.size() < options_.max_foreign) {
    queued_.push_back({SockAddr::FromSystem(record.source).value_or(SockAddr()), {record.data, record.data + record.length}});
  } else {
    ++queued_dropped_;
  }
  record.buffer.Reset();
  record.data = nullptr;
  record.length = 0;
}

void LoopbackCtxHandler::CommitForeignDatagrams() {
  if (queued_.empty() && queued_dropped_ == 0) return;
  {
    std::lock_guard lock(foreign_mutex_);
    for (ForeignDatagram& datagram : queued_) {
      if (foreign_.size() < options_.max_foreign) {
        foreign_.push_back(std::move(datagram));
      } else {
        ++foreign_dropped_;
      }
    }
    foreign_dropped_ += std::exchange(queued_dropped_, 0);
    ++foreign_commits_;
  }
  queued_.clear();
  foreign_changed_.notify_all();
}

void LoopbackCtxHandler::Wakeup() {
  for (const WakePipe& wake : wakes_) wake.Signal();
}

std::vector<std::string> LoopbackCtxHandler::LogLines() const {
  std::lock_guard lock(log_mutex_);
  return {log_lines_.begin(), log_lines_.end()};
}

uint64_t LoopbackCtxHandler::log_count() const {
  std::lock_guard lock(log_mutex_);
  return log_count_;
}

std::vector<ForeignDatagram> LoopbackCtxHandler::TakeForeign() {
  std::lock_guard lock(foreign_mutex_);
  return std::exchange(foreign_, {});
}

bool LoopbackCtxHandler::WaitForeign(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(foreign_mutex_);
  return foreign_changed_.wait_for(lock, timeout, [&] { return foreign_.size() >= count; });
}

uint64_t LoopbackCtxHandler::foreign_commits() const {
  std::lock_guard lock(foreign_mutex_);
  return foreign_commits_;
}

uint64_t LoopbackCtxHandler::foreign_dropped() const {
  std::lock_guard lock(foreign_mutex_);
  return foreign_dropped_;
}

}  // namespace Utp3

}  // namespace zuza
