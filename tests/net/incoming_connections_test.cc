#include "net/incoming_connections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "core/message_thread_fixture.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"

namespace zuza {
namespace incoming_connections_test {

// A one-pipe stack that reports the state it was deleted in.
class WatchedPipe : public DataPipe {
 public:
  explicit WatchedPipe(std::promise<State>* deleted) : deleted_(deleted) {}
  ~WatchedPipe() override { deleted_->set_value(state()); }

 private:
  std::promise<State>* deleted_;
};

class IncomingConnectionsTest : public MessageThreadTest {
 protected:
  void TearDown() override {
    SetIncomingConnectionHandler(nullptr);
    SetIncomingConnectionsRefused(false);
    MessageThreadTest::TearDown();
    // Finishes the stacks handed to the pool and ends its cleanup thread.
    ConnectionPool::Instance().StopCleanupThread();
  }

  // The state the discarded stack was deleted in, once the pool has torn it
  // down.
  DataPipe::State WaitForDeletion() {
    std::future<DataPipe::State> deleted = deleted_.get_future();
    EXPECT_EQ(deleted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return deleted.get();
  }

  std::promise<DataPipe::State> deleted_;
};

TEST_F(IncomingConnectionsTest, RefusedByFlagOrWithoutCoreThread) {
  EXPECT_FALSE(IsIncomingConnectionRefused());
  SetIncomingConnectionsRefused(true);
  EXPECT_TRUE(IsIncomingConnectionRefused());
  SetIncomingConnectionsRefused(false);
  EXPECT_FALSE(IsIncomingConnectionRefused());

  StopThread();
  EXPECT_TRUE(IsIncomingConnectionRefused());
}

TEST_F(IncomingConnectionsTest, HandlerTakesTheStackOnTheCoreThread) {
  std::promise<std::pair<DataPipe*, bool>> got;
  std::unique_ptr<DataPipe> taken;
  SetIncomingConnectionHandler([&](std::unique_ptr<DataPipe> top) {
    taken = std::move(top);
    got.set_value({taken.get(), IsOnMessageThread()});
  });
  EXPECT_TRUE(HasIncomingConnectionHandler());

  auto pipe = std::make_unique<WatchedPipe>(&deleted_);
  DataPipe* const sent = pipe.get();
  HandOverIncomingConnection(std::move(pipe));
  std::future<std::pair<DataPipe*, bool>> arrived = got.get_future();
  ASSERT_EQ(arrived.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [received, on_core] = arrived.get();
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(on_core);
  // The handler owns it: still open.
  EXPECT_EQ(taken->state(), DataPipe::State::kNotConnected);

  taken->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  ConnectionPool::Instance().ReleaseToCleanup(taken.release());
  EXPECT_EQ(WaitForDeletion(), DataPipe::State::kClosed);
}

// Without a handler the stack is closed and torn down by the pool.
TEST_F(IncomingConnectionsTest, WithoutHandlerTheStackIsClosedAndReleased) {
  EXPECT_FALSE(HasIncomingConnectionHandler());
  HandOverIncomingConnection(std::make_unique<WatchedPipe>(&deleted_));
  EXPECT_EQ(WaitForDeletion(), DataPipe::State::kClosed);
}

// The core thread is gone: the hand-over message is refused, and the stack
// with it is closed and torn down rather than leaked.
TEST_F(IncomingConnectionsTest, UndeliveredHandOverClosesAndReleases) {
  bool called = false;
  SetIncomingConnectionHandler([&](std::unique_ptr<DataPipe>) { called = true; });
  StopThread();
  HandOverIncomingConnection(std::make_unique<WatchedPipe>(&deleted_));
  EXPECT_EQ(WaitForDeletion(), DataPipe::State::kClosed);
  EXPECT_FALSE(called);
}

}  // namespace incoming_connections_test
}  // namespace zuza
