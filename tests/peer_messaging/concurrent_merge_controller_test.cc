#include "peer_messaging/concurrent_merge_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_fixture.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

// Device A asks device B for merges, one connection each; B admits them as
// its folder transfer does: the first message of a merge either starts it
// (CanStartMerge, AddActiveRequest) or waits (EnqueueRequest). A replayed
// message comes through the same path. Merges are named by the greeting
// each connection opens with: "m1", "m2", ...
class ConcurrentMergeControllerTest : public PeerMessageTest {
 protected:
  void SetUp() override {
    PeerMessageTest::SetUp();
    Connect(kPeerVersionPlainOnly, kPeerVersionPlainOnly);
    OnCore([&] {
      controller_ = std::make_unique<ConcurrentMergeController>(b_.context->settings());
      b_.callback.on_message = [this](PeerMessageConnection* connection, const BencodedDict& message) {
        Admit(connection, message);
      };
    });
  }

  void TearDown() override {
    OnCore([&] {
      b_.callback.on_message = nullptr;
      controller_.reset();
    });
    PeerMessageTest::TearDown();
  }

  // Opens merges m<first>..m<last> from A, in order.
  void Request(int first, int last) {
    for (int i = first; i <= last; ++i) OpenFromA("m" + std::to_string(i));
  }

  // B's connection of merge m<i> (B builds one per stream, in arrival order).
  PeerMessageConnection* OnB(int i) { return b_.connections.at(static_cast<size_t>(i - 1)).get(); }
  std::shared_ptr<PeerMessageConnection> SharedOnB(int i) { return b_.connections.at(static_cast<size_t>(i - 1)); }
  // A's end of merge m<i>.
  PeerMessageConnection* OnA(int i) { return a_.connections.at(static_cast<size_t>(i - 1)).get(); }

  // How many of A's connections saw their stream end.
  int EndedOnA() {
    return static_cast<int>(std::count(a_.callback.messages.begin(), a_.callback.messages.end(), "de"));
  }

  // A closes its end of merge m<i>; returns once B's connection has closed.
  void CloseFromA(int i) {
    OnCore([&] { OnA(i)->Close(); });
    ASSERT_TRUE(WaitOnCore([&] { return OnB(i)->callback() == nullptr; }));
  }

  // What the test reads of B's side, taken on the core thread.
  struct Snapshot {
    std::vector<std::string> started;
    std::vector<std::string> queued;
    size_t active = 0;
    size_t waiting = 0;
    bool can_start = false;
    bool idle = false;
  };
  Snapshot Look() {
    Snapshot look;
    OnCore([&] {
      look = {started_, queued_, controller_->active_count(), controller_->queued_count(),
              controller_->CanStartMerge(), controller_->IsIdle()};
    });
    return look;
  }

  using Names = std::vector<std::string>;

  std::unique_ptr<ConcurrentMergeController> controller_;
  // Merges in the order B started them; a replayed one comes again here.
  Names started_;
  // Merges in the order B made them wait.
  Names queued_;

  void Admit(PeerMessageConnection* connection, const BencodedDict& message) {
    // An empty message says the connection ends; finding it closed is left
    // to CheckExpiredRequests.
    if (message.Size() == 0) return;
    std::shared_ptr<PeerMessageConnection> held;
    for (const auto& candidate : b_.connections) {
      if (candidate.get() == connection) held = candidate;
    }
    ASSERT_TRUE(held);
    const std::string name = message.GetString("hello");
    if (controller_->CanStartMerge()) {
      controller_->AddActiveRequest(held);
      started_.push_back(name);
    } else {
      controller_->EnqueueRequest(message, held);
      queued_.push_back(name);
    }
  }
};

TEST_F(ConcurrentMergeControllerTest, TheSixthWaitsAndEachEndStartsOneWaitingMerge) {
  Request(1, 8);
  Snapshot look = Look();
  EXPECT_EQ(look.started, (Names{"m1", "m2", "m3", "m4", "m5"}));
  EXPECT_EQ(look.queued, (Names{"m6", "m7", "m8"}));
  EXPECT_FALSE(look.can_start);

  OnCore([&] { controller_->OnMergeFinished(OnB(1)); });
  look = Look();
  EXPECT_EQ(look.started, (Names{"m1", "m2", "m3", "m4", "m5", "m6"}));
  // No other waiting merge was offered to the owner (it would have had to
  // wait again).
  EXPECT_EQ(look.queued, (Names{"m6", "m7", "m8"}));
  EXPECT_EQ(look.active, 5u);
  EXPECT_EQ(look.waiting, 2u);
  EXPECT_FALSE(look.can_start);

  OnCore([&] { controller_->OnMergeFinished(OnB(4)); });
  look = Look();
  EXPECT_EQ(look.started.back(), "m7");
  EXPECT_EQ(look.started.size(), 7u);
  EXPECT_EQ(look.waiting, 1u);

  // A merge that is not listed changes nothing while every place is taken.
  OnCore([&] { controller_->OnMergeFinished(OnB(1)); });
  look = Look();
  EXPECT_EQ(look.started.size(), 7u);
  EXPECT_EQ(look.active, 5u);
  EXPECT_EQ(look.waiting, 1u);

  // The bound is read on every call: one more place lets the next end, even
  // of an unlisted merge, start the last waiting one.
  OnCore([&] { b_.context->settings()->SetByIndex<int32_t>(kMergeMaxConcurrent, 6); });
  EXPECT_TRUE(Look().can_start);
  OnCore([&] { controller_->OnMergeFinished(OnB(1)); });
  look = Look();
  EXPECT_EQ(look.started.back(), "m8");
  EXPECT_EQ(look.active, 6u);
  EXPECT_EQ(look.waiting, 0u);

  // The merges' own connections were never touched.
  OnCore([&] {
    for (int i = 1; i <= 8; ++i) EXPECT_NE(OnB(i)->callback(), nullptr) << i;
  });
  for (int i : {2, 3, 5, 6, 7, 8}) OnCore([&] { controller_->OnMergeFinished(OnB(i)); });
  EXPECT_TRUE(Look().idle);
}

// The bound compares as the signed setting it is: no value lets more merges
// run than it says, a negative one included.
TEST_F(ConcurrentMergeControllerTest, TheBoundAdmitsNoMoreThanItSays) {
  Request(1, 1);
  const struct {
    int32_t max;
    bool can_start;  // with one merge running
  } cases[] = {{-1, false}, {0, false}, {1, false}, {2, true}};
  for (const auto& c : cases) {
    OnCore([&] {
      b_.context->settings()->SetByIndex<int32_t>(kMergeMaxConcurrent, c.max);
      EXPECT_EQ(controller_->CanStartMerge(), c.can_start) << c.max;
    });
  }
}

TEST_F(ConcurrentMergeControllerTest, AnExclusiveMergeClosesTheOthersAndHoldsTheWaitingOnes) {
  Request(1, 6);
  OnCore([&] { EXPECT_TRUE(controller_->SetExclusiveMerge(SharedOnB(3))); });
  ASSERT_TRUE(WaitOnCore([&] { return EndedOnA() == 4; }));
  OnCore([&] {
    for (int i : {1, 2, 4, 5}) {
      EXPECT_EQ(OnB(i)->callback(), nullptr) << i;
      EXPECT_EQ(OnB(i)->socket(), nullptr) << i;
    }
    EXPECT_NE(OnB(3)->callback(), nullptr);
    EXPECT_NE(OnB(6)->callback(), nullptr);
  });
  Snapshot look = Look();
  EXPECT_EQ(look.active, 1u);
  EXPECT_EQ(look.waiting, 1u);
  EXPECT_FALSE(look.can_start);

  // New merges wait behind the exclusive one although places are free.
  Request(7, 8);
  look = Look();
  EXPECT_EQ(look.queued, (Names{"m6", "m7", "m8"}));
  EXPECT_EQ(look.waiting, 3u);

  // Neither another merge's end nor the check for closed ones starts them:
  // the merges closed by the exclusive one are no longer listed.
  {
    ScopedLogMask mask(64);
    CaptureLog log;
    OnCore([&] {
      controller_->OnMergeFinished(OnB(1));
      controller_->CheckExpiredRequests();
    });
    EXPECT_FALSE(log.Contains("is closed"));
  }
  look = Look();
  EXPECT_EQ(look.started.size(), 5u);
  EXPECT_EQ(look.waiting, 3u);

  OnCore([&] { controller_->OnMergeFinished(OnB(3)); });
  look = Look();
  EXPECT_EQ(look.started, (Names{"m1", "m2", "m3", "m4", "m5", "m6"}));
  EXPECT_EQ(look.active, 1u);
  EXPECT_EQ(look.waiting, 2u);
  EXPECT_TRUE(look.can_start);
  // Ending the exclusive merge leaves its connection to its owner.
  OnCore([&] { EXPECT_NE(OnB(3)->callback(), nullptr); });
  EXPECT_EQ(Look().active, 1u);
}

TEST_F(ConcurrentMergeControllerTest, ClosedMergesAreFinishedByTheExpiryCheck) {
  ScopedLogMask mask(64);
  CaptureLog log;
  Request(1, 7);
  const auto closed_line = [&](int i) {
    char text[96];
    std::snprintf(text, sizeof text, "CheckExpiredRequests - request[0x%016" PRIxPTR "] is closed",
                  reinterpret_cast<uintptr_t>(OnB(i)));
    return std::string(text);
  };

  // A waiting merge whose peer went away is forgotten, with nothing started.
  CloseFromA(6);
  OnCore([&] { controller_->CheckExpiredRequests(); });
  EXPECT_TRUE(log.Contains(closed_line(6)));
  Snapshot look = Look();
  EXPECT_EQ(look.waiting, 1u);
  EXPECT_EQ(look.active, 5u);
  EXPECT_EQ(look.started.size(), 5u);

  // A running one that closed frees its place for the next waiting merge.
  CloseFromA(2);
  OnCore([&] { controller_->CheckExpiredRequests(); });
  EXPECT_TRUE(log.Contains(closed_line(2)));
  look = Look();
  EXPECT_EQ(look.started.back(), "m7");
  EXPECT_EQ(look.active, 5u);
  EXPECT_EQ(look.waiting, 0u);

  // Open merges are left alone.
  log.Clear();
  OnCore([&] { controller_->CheckExpiredRequests(); });
  EXPECT_FALSE(log.Contains("is closed"));
  EXPECT_EQ(Look().active, 5u);
}

// The oldest waiting merge may have closed before its turn: the next open
// one takes the free place rather than waiting for another merge to end.
TEST_F(ConcurrentMergeControllerTest, AClosedWaitingMergeDoesNotHoldBackTheNext) {
  Request(1, 7);
  CloseFromA(6);
  OnCore([&] { controller_->OnMergeFinished(OnB(1)); });
  const Snapshot look = Look();
  EXPECT_EQ(look.started.back(), "m7");
  EXPECT_EQ(look.active, 5u);
  EXPECT_EQ(look.waiting, 0u);
}

TEST_F(ConcurrentMergeControllerTest, ClearAndDestructionCloseEveryListedConnection) {
  const struct {
    const char* name;
    bool destroy;
  } cases[] = {{"clear", false}, {"destroy", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request(1, 7);
    OnCore([&] {
      if (c.destroy) {
        controller_.reset();
      } else {
        controller_->Clear();
        EXPECT_TRUE(controller_->IsIdle());
        EXPECT_TRUE(controller_->CanStartMerge());
      }
      for (int i = 1; i <= 7; ++i) EXPECT_EQ(OnB(i)->callback(), nullptr) << i;
    });
    EXPECT_TRUE(WaitOnCore([&] { return EndedOnA() == 7; }));
    // A new pair of devices for the next case.
    Disconnect();
    Connect(kPeerVersionPlainOnly, kPeerVersionPlainOnly);
    OnCore([&] {
      controller_ = std::make_unique<ConcurrentMergeController>(b_.context->settings());
      b_.callback.on_message = [this](PeerMessageConnection* connection, const BencodedDict& message) {
        Admit(connection, message);
      };
      started_.clear();
      queued_.clear();
    });
  }
}

}  // namespace
}  // namespace zuza
