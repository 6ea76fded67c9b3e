#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utp3/shared_socket_list.h"

namespace zuza {

namespace Utp3 {

namespace {

struct TestSocket {
  explicit TestSocket(bool listening, int id = 0) : listening(listening), id(id) {}
  ~TestSocket() { alive = false; }
  bool IsListening() const { return listening; }

  bool listening;
  int id;
  std::atomic<bool> alive{true};
  std::atomic<uint64_t> touches{0};
};

using List = SharedSocketList<TestSocket>;

Sleeper Recorder(std::vector<int64_t>& sleeps) {
  return [&sleeps](std::chrono::microseconds duration) { sleeps.push_back(duration.count()); };
}

std::vector<int> Ids(const std::vector<TestSocket*>& sockets) {
  std::vector<int> ids;
  for (const TestSocket* socket : sockets) ids.push_back(socket->id);
  return ids;
}

TEST(SharedSocketListTest, PublishesConnectionSocketsBeforeListenersAndRemovesByPointer) {
  int wakes = 0;
  auto wake = [&wakes] { ++wakes; };
  const auto listener = std::make_shared<TestSocket>(true, 1);
  const auto first = std::make_shared<TestSocket>(false, 2);
  const auto second = std::make_shared<TestSocket>(false, 3);

  // The list's one user takes each publication at the list's first pause.
  std::vector<int64_t> pauses;
  std::unique_ptr<List> list;
  List::UserSlot* slot = nullptr;
  list = std::make_unique<List>([&](std::chrono::microseconds duration) {
    pauses.push_back(duration.count());
    list->Wait(*slot);
  });
  slot = &list->Register();
  list->Add(first, wake);
  list->Add(listener, wake);
  list->Add(second, wake);
  ASSERT_EQ(slot->snapshot.size(), 3u);
  EXPECT_FALSE(slot->snapshot[0]->IsListening());
  EXPECT_FALSE(slot->snapshot[1]->IsListening());
  EXPECT_EQ(slot->snapshot[2]->id, 1);
  EXPECT_EQ(pauses, std::vector<int64_t>(3, 1662));

  EXPECT_EQ(list->Remove(first.get(), wake), first);
  EXPECT_EQ(Ids(slot->snapshot), (std::vector<int>{3, 1}));
  EXPECT_EQ(list->Remove(first.get(), wake), nullptr) << "a socket not listed publishes nothing";
  EXPECT_EQ(pauses.size(), 4u);
  EXPECT_EQ(wakes, 4);
}

TEST(SharedSocketListTest, TheEleventhRegistrationThrowsEvenAfterReleases) {
  List list;
  std::vector<List::UserSlot*> slots;
  for (int i = 0; i < 10; ++i) slots.push_back(&list.Register());
  list.Release(*slots[3]);
  try {
    list.Register();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Too many users for this SharedSocketList instance");
  }
  // A slot outside the list attaches once.
  List::UserSlot own;
  EXPECT_TRUE(list.Attach(own));
  EXPECT_FALSE(list.Attach(own));
}

TEST(SharedSocketListTest, PublishPausesOnceWithoutUsersAndGrowsItsPausesForALaggingUser) {
  std::vector<int64_t> sleeps;
  List alone(Recorder(sleeps));
  alone.Add(std::make_shared<TestSocket>(false), nullptr);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{1662}));

  // A released user is not waited for.
  List::UserSlot& gone = alone.Register();
  alone.Release(gone);
  sleeps.clear();
  alone.Add(std::make_shared<TestSocket>(false), nullptr);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{1662}));

  // A user that catches up only at the 200th look.
  std::vector<int64_t> lagging;
  std::unique_ptr<List> list;
  List::UserSlot* slot = nullptr;
  list = std::make_unique<List>([&](std::chrono::microseconds duration) {
    lagging.push_back(duration.count());
    if (lagging.size() == 200) list->Wait(*slot);
  });
  slot = &list->Register();
  list->Add(std::make_shared<TestSocket>(false), nullptr);
  ASSERT_EQ(lagging.size(), 200u);
  EXPECT_EQ(lagging[0], 1662);
  EXPECT_EQ(lagging[1], 1922);
  EXPECT_EQ(lagging[40], 99976);
  EXPECT_EQ(lagging.back(), 100000);
  EXPECT_TRUE(std::is_sorted(lagging.begin(), lagging.end()));
}

TEST(SharedSocketListTest, WaitBlocksWhileOnlyListenersExistAndReturnsOnAConnectionOrStop) {
  auto list = std::make_shared<List>(SleepMicros);
  List::UserSlot& slot = list->Register();
  std::atomic<int> woke{0};
  std::thread user([&] {
    list->Wait(slot);
    woke = static_cast<int>(slot.snapshot.size());
  });
  // A list of listeners only keeps the user waiting.
  list->Add(std::make_shared<TestSocket>(true, 1), nullptr);
  EXPECT_EQ(woke, 0);
  // The blocked user counts as up to date, so this returns; its snapshot
  // then holds the connection first.
  const auto connection = list->Add(std::make_shared<TestSocket>(false, 2), nullptr);
  user.join();
  EXPECT_EQ(woke, 2);
  EXPECT_EQ(Ids(slot.snapshot), (std::vector<int>{2, 1}));

  // A user that has left is not waited for; one that comes back blocks
  // again until the list stops.
  list->Release(slot);
  list->Remove(connection.get(), nullptr);
  ASSERT_TRUE(list->Attach(slot));
  std::thread stopped_user([&] { list->Wait(slot); });
  list->Stop();
  stopped_user.join();
  EXPECT_EQ(Ids(slot.snapshot), (std::vector<int>{1}));
  // After Stop, Wait returns at once.
  EXPECT_TRUE(list->Wait(slot));
}

// A user that saw the list's version change, and reaches Wait only after a
// publication of listeners alone has been made and broadcast, still lets
// that publication complete: the slot records the version it waits at, not
// the one it saw. The pause gives up (throws) after about a minute, so that
// a slot left behind fails the test instead of hanging it.
TEST(SharedSocketListTest, AUserLateToAListenersOnlyPublicationDoesNotHoldItUp) {
  std::atomic<int> pauses{0};
  List list([&pauses](std::chrono::microseconds) {
    if (pauses.fetch_add(1) > 60000) throw std::runtime_error("the publication waited for its user");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  List::UserSlot& slot = list.Register();
  const uint64_t seen = list.version();
  ASSERT_NE(slot.seen_version.load(), seen);

  std::atomic<bool> published{false};
  std::string failure;
  std::thread context([&] {
    try {
      list.Add(std::make_shared<TestSocket>(true, 1), nullptr);
      published = true;
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
  });
  // The publication is made and broadcast before the user waits.
  for (int i = 0; i < 60000 && list.version() == seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(list.version(), seen);
  std::thread user([&] { list.Wait(slot); });
  context.join();
  EXPECT_TRUE(published) << failure;
  list.Stop();
  user.join();
  EXPECT_EQ(Ids(slot.snapshot), (std::vector<int>{1}));
  list.Release(slot);
}

// Nine users refresh and touch every socket of their snapshots while the
// context's thread adds and removes: a socket is destroyed as soon as its
// Remove returns, so a user touching it afterwards is a use after free.
TEST(SharedSocketListTest, NoUserTouchesASocketAfterItsRemoveReturned) {
  List list(SleepMicros);
  std::atomic<bool> stop{false};
  std::vector<List::UserSlot*> slots;
  for (int i = 0; i < 9; ++i) slots.push_back(&list.Register());
  std::vector<std::thread> users;
  for (List::UserSlot* slot : slots) {
    users.emplace_back([&list, &stop, slot] {
      while (!stop.load()) {
        const uint64_t v = list.version();
        if (v != slot->seen_version.load()) list.Wait(*slot);
        for (TestSocket* socket : slot->snapshot) {
          ASSERT_TRUE(socket->alive.load());
          socket->touches.fetch_add(1, std::memory_order_relaxed);
        }
        std::this_thread::yield();
      }
    });
  }

  // A listener keeps the list from ever being empty of sockets.
  list.Add(std::make_shared<TestSocket>(true, 0), nullptr);
  std::vector<std::shared_ptr<TestSocket>> held;
  for (int round = 0; round < 60; ++round) {
    held.push_back(list.Add(std::make_shared<TestSocket>(false, round + 1), nullptr));
    if (round % 3 == 2) {
      for (int k = 0; k < 2; ++k) {
        std::shared_ptr<TestSocket> removed = list.Remove(held.front().get(), nullptr);
        ASSERT_EQ(removed, held.front());
        held.erase(held.begin());
        removed.reset();  // the last owner: destroyed here
      }
    }
  }
  stop = true;
  list.Stop();
  for (std::thread& user : users) user.join();
  for (List::UserSlot* slot : slots) list.Release(*slot);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
