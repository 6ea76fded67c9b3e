#pragma once
// What the peer record's tests share: the global settings a record reads,
// set for the test and restored after it, a fake clock whose readings are in
// the clock cache, a folder settings chain, and a small tree of files.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "base/sockaddr.h"
#include "core/core_lock.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"

namespace zuza {

inline SockAddr IPv4(uint32_t ip, uint16_t port) {
  SockAddr address;
  address.SetIPv4(ip, port);
  return address;
}

class PeerRecordTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  static constexpr int32_t kMinQueue = 1000;
  static constexpr int32_t kMaxQueue = 1000000;
  static constexpr int64_t kMaxActive = 2;

  PeerRecordTest()
      : saved_choke_(g_main_settings.choke_peers.exchange(1)),
        saved_min_(g_main_settings.peer_min_queue.exchange(kMinQueue)),
        saved_max_(g_main_settings.peer_max_queue.exchange(kMaxQueue)),
        saved_active_(g_main_settings.peer_max_active_downloads.exchange(kMaxActive)),
        tree_(TestHashProvider(), '/') {
    RegisterSettings(root_.get());
    RefreshClockCache();
    tree_.CreateRoot("/data/f");
  }
  ~PeerRecordTest() override {
    g_main_settings.choke_peers.store(saved_choke_);
    g_main_settings.peer_min_queue.store(saved_min_);
    g_main_settings.peer_max_queue.store(saved_max_);
    g_main_settings.peer_max_active_downloads.store(saved_active_);
  }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }

  VavoFileEntry* AddFile(const char* path) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = EntryType::kFile;
    entry.size = 4096;
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = tree_.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  const uint8_t saved_choke_;
  const int32_t saved_min_;
  const int32_t saved_max_;
  const int64_t saved_active_;
  FakeClock clock_;
  std::shared_ptr<TransferSettings> root_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<TransferSettings> folder_ = std::make_shared<TransferSettings>(root_);
  VavoFileEntryTree tree_;
};

}  // namespace zuza
