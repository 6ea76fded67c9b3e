#include "net/incoming_connections.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/message_thread.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"

namespace zuza {

namespace {

std::atomic<bool> g_refused{false};

std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by HandlerMutex.
IncomingConnectionHandler& Handler() {
  static IncomingConnectionHandler handler;
  return handler;
}

IncomingConnectionHandler CurrentHandler() {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  return Handler();
}

// Closes a stack nobody took and queues it for teardown: the pool stops its
// cross-thread layers before deleting them.
void DiscardStack(std::unique_ptr<DataPipe> top) {
  top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  ConnectionPool::Instance().ReleaseToCleanup(top.release());
}

// Holds the stack while the hand-over message is in flight.
class PendingStack {
 public:
  explicit PendingStack(std::unique_ptr<DataPipe> top) : top_(std::move(top)) {}
  PendingStack(PendingStack&&) = default;
  PendingStack& operator=(PendingStack&&) = delete;
  ~PendingStack() {
    if (top_) DiscardStack(std::move(top_));
  }

  void Deliver() {
    IncomingConnectionHandler handler = CurrentHandler();
    if (handler) handler(std::move(top_));
  }

 private:
  std::unique_ptr<DataPipe> top_;
};

}  // namespace

bool IsIncomingConnectionRefused() {
  return g_refused.load() || !IsMessageThreadRunning();
}

void SetIncomingConnectionsRefused(bool refused) {
  g_refused.store(refused);
}

void SetIncomingConnectionHandler(IncomingConnectionHandler handler) {
  IncomingConnectionHandler previous;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    previous = std::exchange(Handler(), std::move(handler));
  }
  // The previous handler's captures are released outside the lock.
}

bool HasIncomingConnectionHandler() {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  return static_cast<bool>(Handler());
}

void HandOverIncomingConnection(std::unique_ptr<DataPipe> top) {
  auto deliver = [pending = PendingStack(std::move(top))]() mutable { pending.Deliver(); };
  // A refused message is destroyed at once, which discards the stack.
  PostThreadMessage(std::make_unique<GenericCallbackMessageT<decltype(deliver)>>(std::move(deliver)));
}

}  // namespace zuza
