// Readers on other threads while the core thread changes values: run this
// under the ThreadSanitizer build as well (-DZUZA_TSAN=ON).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/benc_list.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "settings/typed_val.h"

namespace zuza {

namespace {

using TS = TransferSettings;
using namespace std::chrono_literals;

const std::string kTextA(64, 'a');
const std::string kTextB(64, 'b');
const TS::TextList kListA = {"x"};
const TS::TextList kListB = {"p", "q", "r"};

BencEntity List(const TS::TextList& texts) {
  BencodedList list;
  for (const std::string& text : texts) list.AppendText(text.c_str());
  return BencEntity(std::move(list));
}

// Counts the calls, so the fan-out runs a listener on every change.
class Counter : public TS::CallbackListener {
 public:
  void OnSettingChanged(size_t, const TS::BaseVal* value, const TS::BaseVal*) override {
    calls += value != nullptr;
  }
  size_t calls = 0;
};

TEST(TransferSettingsThreads, EightReadersWhileOneThreadWrites) {
  constexpr int kReaders = 8;
  constexpr int kReads = 20000;
  constexpr int kMaxRounds = 100000;
  auto root = std::make_shared<TS>(nullptr);
  RegisterSettings(root.get());
  auto global = std::make_shared<TS>(root);
  auto folder = std::make_shared<TS>(global);

  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      const TS& store = r % 2 ? *folder : *global;
      started.fetch_add(1);
      for (int n = 0; n < kReads; ++n) {
        std::string text = store.Get<std::string>(kPauseIf);
        TS::TextList list = store.Get<TS::TextList>(kFolderDefaultsLimitPeersTo);
        int32_t number = store.Get<int32_t>(kHistoryMaxEvents);
        double ratio = store.Get<double>(kPeerQueueFactor);
        TS::Duration delay = store.Get<TS::Duration>(kNetUtp3NagleDelayMax);
        (void)store.Get<bool>(kLanEncryptData);  // a word read racing the writer
        bool whole = (text == kTextA || text == kTextB || text.empty()) &&
                     (list == kListA || list == kListB || list.empty()) &&
                     (number == 1000 || number == 1 || number == 2) && (ratio == 2.0 || ratio == 0.5) &&
                     (delay == 100ms || delay == 7ms || delay == 9ms);
        torn.fetch_add(whole ? 0 : 1);
        const TS::BaseVal* value = store.Lookup(kPauseIf);
        torn.fetch_add(value->Equals(*value) ? 0 : 1);
      }
      finished.fetch_add(1);
    });
  }
  while (started.load() < kReaders) std::this_thread::yield();

  Counter counter;
  global->AddListener(&counter);
  int rounds = 0;
  for (; rounds < kMaxRounds && finished.load() < kReaders; ++rounds) {
    bool odd = rounds % 2;
    global->SetString(kPauseIf, odd ? kTextA.c_str() : kTextB.c_str());
    global->SetValue(kFolderDefaultsLimitPeersTo, List(odd ? kListA : kListB), nullptr);
    global->SetByIndex<int32_t>(kHistoryMaxEvents, odd ? 1 : 2);
    global->SetByIndex<double>(kPeerQueueFactor, odd ? 0.5 : 2.0);
    global->SetByIndex<bool>(kLanEncryptData, odd);
    folder->SetString(kNetUtp3NagleDelayMax, odd ? "7" : "9");
    if (rounds % 3 == 0) folder->ResetValue(kNetUtp3NagleDelayMax);
    // A store made and dropped beside the notification walk of the child list.
    auto passing = std::make_shared<TS>(global);
    passing->SetString(kPauseIf, "");
  }
  for (std::thread& reader : readers) reader.join();
  global->RemoveListener(&counter);

  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(rounds, 0);
  EXPECT_GE(counter.calls, static_cast<size_t>(rounds) * 5);
}

// Folder stores made and destroyed on several threads join and leave their
// parent's child list while the core thread walks it.
TEST(TransferSettingsThreads, StoresMadeAndDroppedOnManyThreads) {
  auto root = std::make_shared<TS>(nullptr);
  RegisterSettings(root.get());
  auto global = std::make_shared<TS>(root);
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t) {
    makers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto folder = std::make_shared<TS>(global);
        EXPECT_GE(folder->Get<int32_t>(kHistoryMaxEvents), 1);
      }
    });
  }
  for (int i = 0; i < 600; ++i) global->SetByIndex<int32_t>(kHistoryMaxEvents, 1 + i % 2);
  for (std::thread& maker : makers) maker.join();
  EXPECT_EQ(global->Get<int32_t>(kHistoryMaxEvents), 2);
}

}  // namespace

}  // namespace zuza
