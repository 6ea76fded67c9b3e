// Relay connections and the manager: every one closes, with the streams it
// carries, when the network reloads and when the manager goes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/core_lock.h"
#include "discovery/relay_connection.h"
#include "discovery/relayed_socket.h"
#include "identity/peer_id.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "netconfig/network_state.h"
#include "platform/vavo_error.h"

namespace zuza {
namespace manager_relays_test {

constexpr auto kPatience = std::chrono::seconds(20);

// What reached the bottom of a relay connection's stack; it outlives the
// stack, which the connection pool tears down on its own thread.
struct BottomRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> states;

  bool WaitForClosed() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [this] { return !states.empty() && states.back() == 3; });
  }
};

// The TCP stack's place under a relay connection.
class RelayBottom : public DataPipe {
 public:
  explicit RelayBottom(std::shared_ptr<BottomRecord> record)
      : DataPipe(SockAddr::Parse("127.0.0.1:9"), TRANSPORT::TCP, false), record_(std::move(record)) {}
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->states.push_back(static_cast<int>(state));
    }
    record_->changed.notify_all();
    DataPipe::SetState(from, state, error);
  }
  bool Write(DataPipe*, ArenaSpan&& span) override {
    span.Release();
    return true;
  }

 private:
  std::shared_ptr<BottomRecord> record_;
};

class ManagerRelaysTest : public VavoManagerTest {
 protected:
  void TearDown() override {
    VavoManagerTest::TearDown();
    {
      // The relay connections are the core thread's, which has ended.
      CoreLock core_lock;
      if (top_) top_->DeleteLower();
      RelayConnection::SetStackBuilder(nullptr);
    }
    ConnectionPool::Instance().StopCleanupThread();
  }

  // A stream through a relay connection whose bottom records what reaches
  // it; the stream's top stays with the test.
  std::shared_ptr<BottomRecord> OpenStream() {
    auto record = std::make_shared<BottomRecord>();
    OnCore([&] {
      RelayConnection::SetStackBuilder([record](const SockAddr&) { return std::make_unique<RelayBottom>(record); });
      std::unique_ptr<RelayedSocket> stream =
          RelayConnection::OpenRelayedSocket(nullptr, DataPipeThreadConfig::GetDefaultConfig(),
                                             SockAddr::Parse("127.0.0.1:3000"), PeerID::FromString(kPeer));
      ASSERT_TRUE(stream);
      top_ = std::make_unique<DataPipe>();
      DataPipe::Attach(*top_, std::move(stream));
      EXPECT_EQ(RelayConnection::Registered().size(), 1u);
    });
    return record;
  }

  static constexpr const char* kPeer = "20000000000000000000000000000000000012AB";
  std::unique_ptr<DataPipe> top_;
};

TEST_F(ManagerRelaysTest, ANetworkReloadClosesTheRelayConnectionsAndTheirStreams) {
  VavoManager* manager = StartManager();
  std::shared_ptr<BottomRecord> record = OpenStream();
  {
    CoreLock lock;
    ASSERT_TRUE(manager->ChangeNetwork(NetworkState::ConnectionType::WIRED_NETWORK));
  }
  ASSERT_TRUE(record->WaitForClosed());
  OnCore([&] {
    EXPECT_TRUE(RelayConnection::Registered().empty());
    EXPECT_EQ(top_->state(), DataPipe::State::kClosed);
    EXPECT_EQ(top_->error().code, VAVO_ERROR::SE_SHUTTING_DOWN);
    EXPECT_EQ(static_cast<RelayedSocket*>(top_->lower())->relay(), nullptr);
  });
}

TEST_F(ManagerRelaysTest, TheManagersEndClosesTheRelayConnectionsAndTheirStreams) {
  StartManager();
  std::shared_ptr<BottomRecord> record = OpenStream();
  DestroyVavoManager();
  // The core thread has ended: the test reads its relay registry in its place.
  CoreLock core_lock;
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_EQ(record->states, std::vector<int>{3});
  EXPECT_TRUE(RelayConnection::Registered().empty());
  EXPECT_EQ(top_->state(), DataPipe::State::kClosed);
  EXPECT_EQ(top_->error().code, VAVO_ERROR::SE_SHUTTING_DOWN);
}

}  // namespace manager_relays_test
}  // namespace zuza
