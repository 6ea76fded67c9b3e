#pragma once
// TCP stacks on loopback through the real network thread and the real core
// message thread: a fixture that runs both (with a name resolver), builds
// outgoing stacks and runs a peer listener whose accepted stacks it keeps,
// a watching top pipe, and plain blocking sockets for the far end where a
// test controls the timing. Everything a test starts is stopped in TearDown.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/message_thread_fixture.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_network_thread.h"
#include "net/data_pipe_thread_config.h"
#include "net/dns_resolver.h"
#include "net/incoming_connections.h"
#include "net/network_thread.h"
#include "net/outgoing_connection_builder.h"
#include "net/peer_listen_connection.h"
#include "net/socket_table.h"
#include "net/tcp_socket_pipe.h"
#include "net/tcp_socket_wrapper.h"
#include "netconfig/network_config.h"
#include "netconfig/network_lock.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"

namespace zuza {

inline constexpr std::chrono::seconds kPatience{30};

// The owner's end of a stack, on the core message thread: records what
// arrives, optionally writes every received span back down.
// Events recorded as text on any thread and awaited by the test.
class EventRecord {
 public:
  void Add(std::string event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class WatchingTop : public DataPipe {
 public:
  explicit WatchingTop(bool echo = false) : echo_(echo) {}

  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(reinterpret_cast<const char*>(span.data()), span.size());
      span_sizes_.push_back(span.size());
    }
    changed_.notify_all();
    if (echo_ && lower()) {
      lower()->Write(this, std::move(span));
    }
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    DataPipe::DataPipeOnState(from, state, error);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      states_.push_back(static_cast<int>(state));
      last_error_ = error;
    }
    changed_.notify_all();
  }

  // Waits until the predicate holds over the recorded state.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }
  bool WaitForState(int state) {
    return WaitFor([&] { return !states_.empty() && states_.back() == state; });
  }
  bool WaitForBytes(size_t count) {
    return WaitFor([&] { return received_.size() >= count; });
  }

  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<uint64_t> span_sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return span_sizes_;
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  DataPipeError last_error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_;
  }

 private:
  const bool echo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::vector<uint64_t> span_sizes_;
  std::vector<int> states_;
  DataPipeError last_error_;
};

inline ArenaSpan SpanOfText(const std::string& text) {
  ArenaSpan span = ArenaSpan::NewHeap(text.size());
  std::memcpy(span.data(), text.data(), text.size());
  return span;
}

// Bytes whose position shows in their value, so a lost or reordered piece
// shows up as a mismatch.
inline std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  return bytes;
}

inline SockAddr Loopback(uint16_t port, uint32_t host = INADDR_LOOPBACK) {
  SockAddr address;
  address.SetIPv4(host, port);
  return address;
}

inline uint16_t LocalPort(int fd) {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  return ntohs(bound.sin_port);
}

// A blocking listening socket on 127.0.0.x, any port.
inline UniqueFd PlainListener(uint32_t host = INADDR_LOOPBACK, int receive_buffer = 0) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  int on = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (receive_buffer > 0) setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd.Get(), 16), 0);
  return fd;
}

// Accepts within the test's patience; invalid on time-out.
inline UniqueFd AcceptWithin(int listener) {
  pollfd ready{listener, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) != 1) return UniqueFd();
  return UniqueFd(accept(listener, nullptr, nullptr));
}

inline UniqueFd PlainConnect(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval patience{static_cast<time_t>(std::chrono::seconds(kPatience).count()), 0};
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly count bytes (less on EOF, error or time-out).
inline std::string ReadBytes(int fd, size_t count) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < count) {
    ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// Reads until the peer closes; the second value says whether it did.
inline std::pair<std::string, bool> ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return {bytes, true};
    if (n < 0) return {bytes, false};
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// For conditions nothing signals (the speeds and backlog the network thread
// publishes on the pipe): checks until it holds or the patience runs out.
inline bool PollUntil(const std::function<bool()>& done, std::chrono::seconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short nap, not a spin: on a loaded machine the threads polled need
    // the core more than the poller does.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class TcpStackTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    MessageThreadTest::SetUp();
    saved_config_ = Network_GetConfig();
    Network_Initialize(&network_record_, &resolver_, network_hooks_);
    ASSERT_TRUE(IsNetworkThreadRunning());
  }

  void TearDown() override {
    for (auto& top : tops_) Discard(std::move(top));
    {
      std::lock_guard<std::mutex> lock(accepted_mutex_);
      for (auto& top : accepted_) Discard(std::move(top));
    }
    // The stacks' teardown needs both threads.
    ConnectionPool::Instance().StopCleanupThread();
    SetIncomingConnectionHandler(nullptr);
    if (listener_) {
      OnNetwork([this] { DeleteSocket(std::exchange(listener_, nullptr)); });
    }
    Network_Stop(&network_record_);
    Network_SetConfig(saved_config_);
    MessageThreadTest::TearDown();
    ConnectionPool::Instance().StopCleanupThread();
  }

  // Runs the function on the network thread and waits for it.
  void OnNetwork(const std::function<void()>& function) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    ASSERT_TRUE(Network_PostTask([&function, done] {
      function();
      done->set_value();
    }));
    ASSERT_EQ(ran.wait_for(kPatience), std::future_status::ready);
  }

  // A peer listener on 127.0.0.1 whose accepted stacks get a watching top
  // (echoing when asked); returns its port.
  uint16_t Listen(bool echo, int receive_buffer = 0) {
    InstallHandler(echo);
    uint16_t port = 0;
    OnNetwork([&] {
      listener_ = new PeerListenConnection();
      if (!listener_->ListenOn(Loopback(0)) || listener_->fd() < 0) return;
      if (receive_buffer > 0) {
        setsockopt(listener_->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer, sizeof receive_buffer);
      }
      port = static_cast<uint16_t>(listener_->GetLocalPort());
    });
    EXPECT_NE(port, 0);
    return port;
  }

  void InstallHandler(bool echo) {
    SetIncomingConnectionHandler([this, echo](std::unique_ptr<DataPipe> top) {
      auto watching = std::make_unique<WatchingTop>(echo);
      DataPipe::Attach(*watching, std::move(top));
      {
        std::lock_guard<std::mutex> lock(accepted_mutex_);
        accepted_.push_back(std::move(watching));
      }
      accepted_changed_.notify_all();
    });
  }

  // The n-th accepted stack's top (0 first), once it has arrived.
  WatchingTop* WaitForAccepted(size_t n) {
    std::unique_lock<std::mutex> lock(accepted_mutex_);
    if (!accepted_changed_.wait_for(lock, kPatience, [&] { return accepted_.size() > n; })) return nullptr;
    return accepted_[n].get();
  }

  // An outgoing stack from the builder under a watching top; kept by the
  // fixture.
  WatchingTop* Build(const std::function<void(OutgoingConnectionBuilder&)>& fill) {
    auto top = std::make_unique<WatchingTop>();
    bool built = false;
    OnCore([&] {
      OutgoingConnectionBuilder builder;
      builder.Init(nullptr, &DataPipeThreadConfig::GetDefaultConfig());
      fill(builder);
      std::unique_ptr<DataPipe> stack = builder.Build();
      builder.Destroy();
      if (!stack) return;
      DataPipe::Attach(*top, std::move(stack));
      built = true;
    });
    EXPECT_TRUE(built);
    tops_.push_back(std::move(top));
    return tops_.back().get();
  }

  // Closes a stack from above and gives it to the pool's teardown.
  void Discard(std::unique_ptr<WatchingTop> top) {
    if (!top) return;
    if (IsMessageThreadRunning()) {
      OnCore([&] { top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError()); });
    } else {
      top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    }
    ConnectionPool::Instance().ReleaseToCleanup(top.release());
  }

  void WriteFromCore(WatchingTop* top, const std::string& bytes, size_t piece = 65536) {
    OnCore([&] {
      for (size_t at = 0; at < bytes.size(); at += piece) {
        top->lower()->Write(top, SpanOfText(bytes.substr(at, piece)));
      }
    });
  }

  // Set before SetUp.
  NetworkThreadHooks network_hooks_;
  DnsResolver resolver_;
  ThreadRecord network_record_;
  NetworkConfig saved_config_;
  PeerListenConnection* listener_ = nullptr;  // network thread
  std::vector<std::unique_ptr<WatchingTop>> tops_;
  std::mutex accepted_mutex_;
  std::condition_variable accepted_changed_;
  std::vector<std::unique_ptr<WatchingTop>> accepted_;
};

}  // namespace zuza
