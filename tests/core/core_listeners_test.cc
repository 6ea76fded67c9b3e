#include "core/core_listeners.h"
#include "core/core_lock.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zuza {

namespace {

// Logs its name on every OnSecondsTick and runs its action on the first.
class Probe final : public VavoCoreListener {
 public:
  Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}

  void OnSecondsTick(int64_t /*now_seconds*/) override {
    log_->push_back(name_);
    if (!action_) return;
    std::function<void()> action = std::move(action_);
    action_ = nullptr;
    action();
  }

  void SetAction(std::function<void()> action) { action_ = std::move(action); }
  CoreListenerEntry Entry() { return CoreListenerEntry(this, name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::function<void()> action_;
};

// A list holding probes A, B and C in that order, and a spare D.
struct ListFixture {
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  std::vector<std::string> log;
  std::map<std::string, std::unique_ptr<Probe>> probes;
  CoreListenerList list;

  ListFixture() {
    for (const char* name : {"A", "B", "C", "D"}) probes[name] = std::make_unique<Probe>(name, &log);
    for (const char* name : {"A", "B", "C"}) EXPECT_TRUE(list.Add(probes[name]->Entry()));
  }
  Probe& operator[](const std::string& name) { return *probes[name]; }

  std::vector<std::string> Pass() {
    log.clear();
    list.Notify(&VavoCoreListener::OnSecondsTick, int64_t{7});
    return log;
  }
};

using Names = std::vector<std::string>;

TEST(CoreListenerList, ChangesDuringAPassTakeEffectAfterIt) {
  struct Case {
    const char* what;
    std::function<void(ListFixture&)> arrange;
    Names during;  // the pass in which the actions run
    Names after;   // the next pass
  };
  const Case cases[] = {
      {"a listener unregisters itself",
       [](ListFixture& f) { f["B"].SetAction([&f] { EXPECT_TRUE(f.list.Remove(&f["B"])); }); },
       {"A", "B", "C"},
       {"A", "C"}},
      {"the first listener unregisters itself",
       [](ListFixture& f) { f["A"].SetAction([&f] { EXPECT_TRUE(f.list.Remove(&f["A"])); }); },
       {"A", "B", "C"},
       {"B", "C"}},
      {"a listener unregisters the next one",
       [](ListFixture& f) { f["A"].SetAction([&f] { EXPECT_TRUE(f.list.Remove(&f["B"])); }); },
       {"A", "C"},
       {"A", "C"}},
      {"a listener unregisters the one before it",
       [](ListFixture& f) { f["C"].SetAction([&f] { EXPECT_TRUE(f.list.Remove(&f["A"])); }); },
       {"A", "B", "C"},
       {"B", "C"}},
      {"a listener registers another",
       [](ListFixture& f) { f["A"].SetAction([&f] { EXPECT_TRUE(f.list.Add(f["D"].Entry())); }); },
       {"A", "B", "C"},
       {"A", "B", "C", "D"}},
      {"a listener registers another and unregisters it again",
       [](ListFixture& f) {
         f["A"].SetAction([&f] {
           EXPECT_TRUE(f.list.Add(f["D"].Entry()));
           EXPECT_TRUE(f.list.Remove(&f["D"]));
         });
       },
       {"A", "B", "C"},
       {"A", "B", "C"}},
      {"a listener removes another and registers it again: it moves to the end",
       [](ListFixture& f) {
         f["A"].SetAction([&f] {
           EXPECT_TRUE(f.list.Remove(&f["B"]));
           EXPECT_TRUE(f.list.Add(f["B"].Entry()));
         });
       },
       {"A", "C"},
       {"A", "C", "B"}},
      {"a nested pass reaches every live listener",
       [](ListFixture& f) { f["B"].SetAction([&f] { f.list.Notify(&VavoCoreListener::OnSecondsTick, int64_t{8}); }); },
       {"A", "B", "A", "B", "C", "C"},
       {"A", "B", "C"}},
      {"a removal inside a nested pass holds for the outer pass too",
       [](ListFixture& f) {
         f["A"].SetAction([&f] { f.list.Notify(&VavoCoreListener::OnSecondsTick, int64_t{8}); });
         f["B"].SetAction([&f] { EXPECT_TRUE(f.list.Remove(&f["C"])); });
       },
       {"A", "A", "B", "B"},
       {"A", "B"}},
      {"a registration inside a nested pass waits for the outer pass to end",
       [](ListFixture& f) {
         f["C"].SetAction([&f] { f.list.Notify(&VavoCoreListener::OnSecondsTick, int64_t{8}); });
         f["B"].SetAction([&f] { EXPECT_TRUE(f.list.Add(f["D"].Entry())); });
       },
       {"A", "B", "C", "A", "B", "C"},
       {"A", "B", "C", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListFixture fixture;
    c.arrange(fixture);
    EXPECT_EQ(fixture.Pass(), c.during);
    EXPECT_EQ(fixture.Pass(), c.after);
  }
}

TEST(CoreListenerList, RefusesDoubleRegistrationAndUnknownRemoval) {
  ListFixture f;
  EXPECT_FALSE(f.list.Add(CoreListenerEntry(nullptr, "none")));
  // Already registered, under any name.
  EXPECT_FALSE(f.list.Add(CoreListenerEntry(&f["A"], "other")));
  EXPECT_FALSE(f.list.Remove(&f["D"]));
  EXPECT_FALSE(f.list.Remove(nullptr));

  // Still pending inside a pass: registered all the same.
  f["A"].SetAction([&f] {
    EXPECT_TRUE(f.list.Add(f["D"].Entry()));
    EXPECT_FALSE(f.list.Add(f["D"].Entry()));
    // Removed during the pass: it may register again (and waits).
    EXPECT_TRUE(f.list.Remove(&f["B"]));
    EXPECT_FALSE(f.list.Remove(&f["B"]));
  });
  EXPECT_EQ(f.Pass(), (Names{"A", "C"}));
  EXPECT_EQ(f.Pass(), (Names{"A", "C", "D"}));

  EXPECT_TRUE(f.list.Remove(&f["A"]));
  EXPECT_FALSE(f.list.Remove(&f["A"]));
  EXPECT_EQ(f.Pass(), (Names{"C", "D"}));
}

TEST(CoreListenerList, RemovingAPendingRegistrationCountsAsFound) {
  ListFixture f;
  f["A"].SetAction([&f] {
    EXPECT_TRUE(f.list.Add(f["D"].Entry()));
    EXPECT_TRUE(f.list.Remove(&f["D"]));
    EXPECT_FALSE(f.list.Remove(&f["D"]));
  });
  EXPECT_EQ(f.Pass(), (Names{"A", "B", "C"}));
  EXPECT_EQ(f.Pass(), (Names{"A", "B", "C"}));
}

TEST(CoreListenerList, AThrowingListenerEndsThePassAndTheListIsSettled) {
  ListFixture f;
  f["A"].SetAction([&f] {
    EXPECT_TRUE(f.list.Remove(&f["C"]));
    EXPECT_TRUE(f.list.Add(f["D"].Entry()));
    throw std::runtime_error("listener failed");
  });
  EXPECT_THROW(f.list.Notify(&VavoCoreListener::OnSecondsTick, int64_t{1}), std::runtime_error);
  EXPECT_EQ(f.log, (Names{"A"}));
  // The pass ended: registrations take effect at once again.
  EXPECT_TRUE(f.list.Remove(&f["B"]));
  EXPECT_EQ(f.Pass(), (Names{"A", "D"}));
}

TEST(CoreListenerList, NotifyEachHandsTheEntryBeforeTheCall) {
  ListFixture f;
  Names seen;
  f.list.NotifyEach([&](const CoreListenerEntry& entry) {
    seen.push_back(entry.name);
    CoreLock lock;
    entry.listener->OnSecondsTick(3);
  });
  EXPECT_EQ(seen, (Names{"A", "B", "C"}));
  EXPECT_EQ(f.log, (Names{"A", "B", "C"}));
}

TEST(CoreListenerList, TheCursorNamesTheLastCalledEntryUntilItGoes) {
  ListFixture f;
  f["B"].SetAction([] { EXPECT_EQ(GetLastCoreCallback()->name, "B"); });
  f.Pass();
  ASSERT_NE(GetLastCoreCallback(), nullptr);
  EXPECT_EQ(GetLastCoreCallback()->name, "C");
  EXPECT_EQ(GetLastCoreCallback()->listener, &f["C"]);
  EXPECT_TRUE(f.list.Remove(&f["C"]));
  EXPECT_EQ(GetLastCoreCallback(), nullptr);

  f.Pass();
  EXPECT_EQ(GetLastCoreCallback()->name, "B");
  // Dropped without being called.
  f.list.Clear();
  EXPECT_EQ(GetLastCoreCallback(), nullptr);
  EXPECT_EQ(f.Pass(), Names{});
}

// The manager's part: each transfer's own list follows the global one.
class TransferLists : public CoreListenerFanOut {
 public:
  void AddToTransfers(const CoreListenerEntry& entry) override {
    for (CoreListenerList& list : lists) list.Add(entry);
  }
  void RemoveFromTransfers(VavoCoreListener* listener) override {
    ++removals;
    for (CoreListenerList& list : lists) list.Remove(listener);
  }

  CoreListenerList lists[2];
  int removals = 0;
};

TEST(CoreListeners, RegistrationReachesTheGlobalListAndEveryTransfer) {
  // Passes run on the core message thread; the test body stands in for it.
  CoreLock core_lock;
  std::vector<std::string> log;
  Probe a("A", &log);
  Probe b("B", &log);
  TransferLists transfers;
  SetCoreListenerFanOut(&transfers);

  EXPECT_TRUE(RegisterCoreListener(a.Entry()));
  EXPECT_TRUE(RegisterCoreListener(b.Entry()));
  EXPECT_FALSE(RegisterCoreListener(a.Entry()));
  EXPECT_FALSE(RegisterCoreListener(CoreListenerEntry(nullptr, "none")));
  GetCoreListenerList().Notify(&VavoCoreListener::OnSecondsTick, int64_t{1});
  for (CoreListenerList& list : transfers.lists) list.Notify(&VavoCoreListener::OnSecondsTick, int64_t{1});
  EXPECT_EQ(log, (Names{"A", "B", "A", "B", "A", "B"}));

  EXPECT_TRUE(UnregisterCoreListener(&a));
  // Not in the global list: the transfers are asked all the same.
  EXPECT_FALSE(UnregisterCoreListener(&a));
  EXPECT_EQ(transfers.removals, 2);
  log.clear();
  GetCoreListenerList().Notify(&VavoCoreListener::OnSecondsTick, int64_t{1});
  for (CoreListenerList& list : transfers.lists) list.Notify(&VavoCoreListener::OnSecondsTick, int64_t{1});
  EXPECT_EQ(log, (Names{"B", "B", "B"}));

  EXPECT_TRUE(UnregisterCoreListener(&b));
  SetCoreListenerFanOut(nullptr);
  // Without a manager only the global list is involved.
  EXPECT_TRUE(RegisterCoreListener(a.Entry()));
  EXPECT_TRUE(UnregisterCoreListener(&a));
  EXPECT_EQ(transfers.removals, 3);
}

}  // namespace

}  // namespace zuza
