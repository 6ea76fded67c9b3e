#pragma once
// What the tests of the engine with its service threads share: a context on
// a loopback handler, and socket owners that stream a deterministic byte sequence,
// hash what they sent and received, close when done (or leave that to the
// peer) and have their socket removed when the test says, or at their end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "crypto/hash.h"
#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/recv_data_queue.h"
#include "utp3/service_threads.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"
#include "utp3_loopback/loopback_ctx_handler.h"
#include "utp3_loopback/manager_thread.h"

namespace zuza {

namespace Utp3 {

// A context with service threads on its own UDP socket of 127.0.0.1.
struct LoopbackEngine {
  explicit LoopbackEngine(const ContextConfig& config, uint32_t seed = 1) {
    LoopbackCtxHandler::Options options;
    options.seed = seed;
    options.socket_threads = static_cast<size_t>(config.max_socket_threads);
    std::string failure;
    handler = LoopbackCtxHandler::Open(options, failure);
    EXPECT_NE(handler, nullptr) << failure;
    context = Context::Create(config);
    context->SetEventHandler(handler);
  }
  // A test that failed half way still stops what it started.
  ~LoopbackEngine() {
    if (context && handler && !AllJoined()) Shutdown();
  }
  LoopbackEngine(const LoopbackEngine&) = delete;
  LoopbackEngine& operator=(const LoopbackEngine&) = delete;

  // The owner's shutdown, on the owner's thread.
  void Shutdown() {
    context->RequestStop();
    handler->Wakeup();
    context->StopServiceThreads();
    context->ForceDisconnectSockets();
  }

  // Every service thread that was started has been joined.
  bool AllJoined() const {
    if (context->ack_thread() || context->dispatch_thread() || context->recv_thread()) return false;
    if (!context->send_threads().empty()) return false;
    return std::all_of(context->socket_read_threads().begin(), context->socket_read_threads().end(),
                       [](const std::shared_ptr<SocketReadThread>& thread) { return thread->handle() == 0; });
  }

  std::shared_ptr<LoopbackCtxHandler> handler;
  std::shared_ptr<Context> context;
};

// The bytes an owner sends: a fixed pseudo-random pattern whose length is
// no power of two, repeated.
inline const std::vector<uint8_t>& StreamPattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> bytes(1048576 + 13);
    uint32_t x = 0x9E3779B9u;
    for (uint8_t& byte : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      byte = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
  }();
  return pattern;
}

// Owns one connection on the manager's thread: writes to_send bytes of the
// pattern starting at offset, takes expected bytes and closes once both are
// done. The test schedules its socket's removal (Remove); the owner keeps
// the socket weakly, so that its removal destroys it.
class StreamOwner : public ISocketEventHandler, public std::enable_shared_from_this<StreamOwner> {
 public:
  StreamOwner(Context& context, uint64_t to_send, uint64_t expected, size_t offset)
      : context_(context), to_send_(to_send), expected_(expected), offset_(offset) {}

  void Attach(const std::shared_ptr<ISocket>& socket) {
    socket_ = socket;
    socket->SetEventHandler(shared_from_this());
  }

  void OnData(std::span<RecvChunk> chunks) override {
    for (RecvChunk& chunk : chunks) {
      received_hash_.Update(chunk.bytes.data(), chunk.bytes.size());
      received += chunk.bytes.size();
      chunk.buffer.Reset();
    }
    CloseWhenDone();
  }
  void OnWritable() override {
    connected = true;
    Pump();
  }
  void OnError(int32_t code, std::string_view) override {
    errors.push_back(code);
    Ended();
  }
  void OnAccept(const SockAddr&, const std::shared_ptr<ISocket>&) override {}
  void OnClose() override {
    ++closes;
    Ended();
  }
  void Remove() {
    if (std::shared_ptr<ISocket> socket = socket_.lock()) context_.ScheduleRemoval(socket);
  }
  // The owner leaves closing to the peer: it only reads and writes.
  void NeverClose() { never_closes_ = true; }
  // At its end (OnClose or OnError) the owner removes its socket at once,
  // as the daemon's do, then runs then.
  void LeaveOnEnd(std::function<void()> then = {}) {
    leaves_on_end_ = true;
    then_ = std::move(then);
  }
  bool ended() const { return closes + errors.size() > 0; }

  // Once all is sent and received: the digests of both directions.
  ByteVector SentDigest() { return sent_hash_.Final(); }
  ByteVector ReceivedDigest() { return received_hash_.Final(); }
  bool gone() const { return socket_.expired(); }
  // Writes no further than limit bytes until the next call.
  void LimitWrites(uint64_t limit) {
    limit_ = limit;
    Pump();
  }
  bool done() const { return sent == to_send_ && received == expected_; }

  bool connected = false;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t closes = 0;
  bool close_called = false;
  std::vector<int32_t> errors;

 private:
  void Pump() {
    const std::shared_ptr<ISocket> socket = socket_.lock();
    if (!socket) return;
    const std::vector<uint8_t>& pattern = StreamPattern();
    const uint64_t end = std::min(to_send_, limit_);
    while (sent < end) {
      const size_t at = (offset_ + sent) % pattern.size();
      const size_t length = static_cast<size_t>(std::min<uint64_t>(end - sent, pattern.size() - at));
      const uint64_t n = socket->Write(std::span(pattern).subspan(at, std::min<size_t>(length, 65536)));
      if (n == 0) break;
      sent_hash_.Update(pattern.data() + at, static_cast<size_t>(n));
      sent += n;
    }
    if (sent < end) socket->RequestWritable();
    CloseWhenDone();
  }

  void Ended() {
    if (!leaves_on_end_) return;
    Remove();
    if (then_) std::exchange(then_, nullptr)();
  }

  void CloseWhenDone() {
    if (never_closes_ || close_called || !done()) return;
    if (std::shared_ptr<ISocket> socket = socket_.lock()) {
      close_called = true;
      socket->Close();
    }
  }

  Context& context_;
  uint64_t to_send_;
  uint64_t expected_;
  size_t offset_;
  uint64_t limit_ = UINT64_MAX;
  bool never_closes_ = false;
  bool leaves_on_end_ = false;
  std::function<void()> then_;
  std::weak_ptr<ISocket> socket_;
  Sha2 sent_hash_;
  Sha2 received_hash_;
};

// A listener's owner: the n-th connection accepted gets make(n) as owner.
class AcceptingOwner : public ISocketEventHandler {
 public:
  explicit AcceptingOwner(std::function<std::shared_ptr<StreamOwner>(size_t)> make)
      : make_(std::move(make)) {}

  void OnData(std::span<RecvChunk> chunks) override {
    for (RecvChunk& chunk : chunks) chunk.buffer.Reset();
  }
  void OnWritable() override {}
  void OnError(int32_t code, std::string_view) override { errors.push_back(code); }
  void OnAccept(const SockAddr&, const std::shared_ptr<ISocket>& socket) override {
    std::shared_ptr<StreamOwner> owner = make_(accepted.size());
    owner->Attach(socket);
    accepted.push_back(owner);
  }
  void OnClose() override {}

  std::vector<std::shared_ptr<StreamOwner>> accepted;
  std::vector<int32_t> errors;

 private:
  std::function<std::shared_ptr<StreamOwner>(size_t)> make_;
};

}  // namespace Utp3

}  // namespace zuza
