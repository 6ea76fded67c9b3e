#include "utp3_loopback/udp_forwarder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace zuza {

namespace Utp3 {

namespace {

// Datagrams read per call, each into a slot as large as any UDP payload.
constexpr size_t kReadBatch = 16;
constexpr size_t kSlotSize = 65536;
// Datagrams sent per call.
constexpr size_t kSendBatch = 64;

bool Chance(std::mt19937_64& random, double p) {
  // The engine's output is fixed by the standard, unlike its distributions.
  return static_cast<double>(random() >> 11) * 0x1.0p-53 < p;
}

}  // namespace

std::unique_ptr<UdpForwarder> UdpForwarder::Start(const SockAddr& a, const SockAddr& b,
                                                  const Options& options, std::string& failure) {
  UniqueFd socket = OpenLoopbackUdpSocket(0, failure);
  if (!socket) return nullptr;
  const std::optional<SockAddr> address = BoundAddress(socket.Get());
  if (!address) {
    failure = std::string("getsockname(): ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<UdpForwarder> forwarder(new UdpForwarder(std::move(socket), *address, a, b, options));
  if (!forwarder->wake_.Valid()) {
    failure = "pipe2(): cannot make the wake pipe";
    return nullptr;
  }
  forwarder->thread_ = std::thread([raw = forwarder.get()] { raw->Run(); });
  return forwarder;
}

UdpForwarder::UdpForwarder(UniqueFd socket, const SockAddr& address, const SockAddr& a, const SockAddr& b,
                           const Options& options)
    : socket_(std::move(socket)), address_(address), options_(options), end_a_(a), end_b_(b) {
  directions_[0].to = b;
  directions_[0].random.seed(options.seed * 2);
  directions_[1].to = a;
  directions_[1].random.seed(options.seed * 2 + 1);
}

UdpForwarder::~UdpForwarder() {
  Stop();
}

void UdpForwarder::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
}

UdpForwarder::Counts UdpForwarder::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

bool UdpForwarder::WaitCounts(const std::function<bool(const Counts&)>& done,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(counts_); });
}

void UdpForwarder::Forward(Direction& direction, std::vector<uint8_t> bytes, std::vector<Outgoing>& out,
                           Counts& counts) {
  ++counts.received;
  // Three draws for every datagram, so that a datagram's fate does not
  // depend on those of the others.
  const bool drop = Chance(direction.random, options_.faults.drop);
  const bool duplicate = Chance(direction.random, options_.faults.duplicate);
  const bool reorder = Chance(direction.random, options_.faults.reorder);
  if (drop) {
    ++counts.dropped;
    return;
  }
  const int copies = duplicate ? 2 : 1;
  if (duplicate) ++counts.duplicated;
  if (reorder && !direction.held) {
    direction.held = Held{std::move(bytes), copies, std::chrono::steady_clock::now()};
    return;
  }
  for (int i = 1; i < copies; ++i) out.push_back({&direction.to, bytes});
  out.push_back({&direction.to, std::move(bytes)});
  if (direction.held) {
    ++counts.reordered;
    for (int i = 0; i < direction.held->copies; ++i) out.push_back({&direction.to, direction.held->bytes});
    direction.held.reset();
  }
}

void UdpForwarder::Release(bool every, std::vector<Outgoing>& out, Counts& counts) {
  const auto now = std::chrono::steady_clock::now();
  for (Direction& direction : directions_) {
    if (!direction.held) continue;
    const bool due = options_.max_hold && now - direction.held->since >= *options_.max_hold;
    if (!every && !due) continue;
    ++counts.released;
    for (int i = 0; i < direction.held->copies; ++i) out.push_back({&direction.to, direction.held->bytes});
    direction.held.reset();
  }
}

std::optional<std::chrono::nanoseconds> UdpForwarder::WaitLimit() const {
  if (!options_.max_hold) return std::nullopt;
  std::optional<std::chrono::nanoseconds> limit;
  const auto now = std::chrono::steady_clock::now();
  for (const Direction& direction : directions_) {
    if (!direction.held) continue;
    const auto left = std::max<std::chrono::nanoseconds>(direction.held->since + *options_.max_hold - now,
                                                         std::chrono::nanoseconds(0));
    limit = limit ? std::min(*limit, left) : left;
  }
  return limit;
}

void UdpForwarder::Send(std::vector<Outgoing>& out, Counts& counts) {
  std::array<mmsghdr, kSendBatch> headers;
  std::array<iovec, kSendBatch> vectors;
  size_t next = 0;
  while (next < out.size()) {
    const size_t count = std::min(kSendBatch, out.size() - next);
    for (size_t i = 0; i < count; ++i) {
      Outgoing& datagram = out[next + i];
      vectors[i] = {datagram.bytes.data(), datagram.bytes.size()};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(datagram.to->get());
      headers[i].msg_hdr.msg_namelen = datagram.to->SystemLength();
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(socket_.Get(), headers.data(), static_cast<unsigned>(count), 0);
    if (sent > 0) {
      counts.forwarded += static_cast<uint64_t>(sent);
      next += static_cast<size_t>(sent);
    } else {
      // The first of the run was refused: it is lost, the rest are tried.
      ++counts.send_failures;
      ++next;
    }
  }
  out.clear();
}

void UdpForwarder::Publish(const Counts& counts) {
  {
    std::lock_guard lock(mutex_);
    counts_ = counts;
  }
  changed_.notify_all();
}

void UdpForwarder::Run() {
  std::vector<std::vector<uint8_t>> slots(kReadBatch, std::vector<uint8_t>(kSlotSize));
  std::array<mmsghdr, kReadBatch> headers{};
  std::array<iovec, kReadBatch> vectors{};
  std::array<sockaddr_storage, kReadBatch> sources{};
  std::vector<Outgoing> out;
  Counts counts;
  for (;;) {
    std::array<pollfd, 2> fds{{{socket_.Get(), POLLIN, 0}, {wake_.read_fd(), POLLIN, 0}}};
    const std::optional<std::chrono::nanoseconds> limit = WaitLimit();
    timespec timeout{};
    if (limit) {
      timeout.tv_sec = static_cast<time_t>(limit->count() / 1000000000);
      timeout.tv_nsec = static_cast<long>(limit->count() % 1000000000);
    }
    const int ready = ppoll(fds.data(), fds.size(), limit ? &timeout : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) wake_.Drain();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    for (;;) {
      for (size_t i = 0; i < kReadBatch; ++i) {
        vectors[i] = {slots[i].data(), slots[i].size()};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &sources[i];
        headers[i].msg_hdr.msg_namelen = sizeof(sources[i]);
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int got = recvmmsg(socket_.Get(), headers.data(), kReadBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) break;
      for (int i = 0; i < got; ++i) {
        if (sources[i].ss_family != AF_INET) {
          ++counts.strays;
          continue;
        }
        sockaddr_in source_in;
        std::memcpy(&source_in, &sources[i], sizeof(source_in));
        const SockAddr source(source_in);
        const auto bytes = std::span<const uint8_t>(slots[i].data(), headers[i].msg_len);
        if (source == end_a_) {
          Forward(directions_[0], {bytes.begin(), bytes.end()}, out, counts);
        } else if (source == end_b_) {
          Forward(directions_[1], {bytes.begin(), bytes.end()}, out, counts);
        } else {
          ++counts.strays;
        }
      }
      Send(out, counts);
      if (static_cast<size_t>(got) < kReadBatch) break;
    }
    Release(false, out, counts);
    Send(out, counts);
    Publish(counts);
  }
  Release(true, out, counts);
  Send(out, counts);
  Publish(counts);
}

}  // namespace Utp3

}  // namespace zuza
