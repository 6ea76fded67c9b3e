#pragma once
// UsageCounters: the persistent usage counters of this installation, saved
// as the dictionary "stat" in the manager's state file (vavo.dat), and the
// lifetime traffic totals among them. Every part of the program that counts
// something (discovery, the download strategies, the folder transfers, the
// packet handler, the folder registry, the share-link reports) reaches the
// one process-wide block through GetUsageCounters, which is why it sits in
// core; the usage statistics collector reads it for its reports.
//
// Threads: any. Each value is an atomic of its own (the packet handler adds
// to "direct" off the core thread, the traffic accounting runs where the
// bytes move); the recent peers have their own mutex. Load, Save and Reset
// run on the core message thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/recent_peer_list.h"
#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class VavoSerializer;

class UsageCounters {
 public:
  // The 64-bit counters, in the order the block is written.
  enum class Counter : size_t {
    kDirect,  // bytes of datagrams the packet handler could not take
    kRelay,   // carried through; nothing counts it
    kTrackerPeerLists,  // "tpr": peer lists from trackers processed
    kLanPings,          // "ppr": local-network pings accepted
    kFr,                // carried through
    kNestedFolderRefusals,   // "enf"
    kOtherFolderFailures,    // "eaf"
    kTi,                     // carried through
    kLinksCreated,           // "l"
    kLinksAdded,             // "la"
    kSelectedForDownload,    // "ssfs"
    kSelectiveFilesDownloaded,  // "ssfd"
    kDownloadsCancelled,     // "ssfc"
    kCount,
  };
  static constexpr size_t kCounterCount = static_cast<size_t>(Counter::kCount);
  // The saved keys of the counters above, in their order.
  static const std::array<const char*, kCounterCount> kCounterKeys;

  // Every value 0, "randomNumber" drawn.
  UsageCounters();
  UsageCounters(const UsageCounters&) = delete;
  UsageCounters& operator=(const UsageCounters&) = delete;

  void Add(Counter counter, uint64_t amount = 1);
  uint64_t Get(Counter counter) const;

  // Traffic accounting: adds to the total, stamps the last transfer with the
  // wall-clock now and, the first time, the first engagement.
  void AddUploadBytes(uint64_t bytes);
  void AddDownloadBytes(uint64_t bytes);
  void MarkEngaged();

  int64_t GetTotalUploadBytes() const { return total_upload_.load(std::memory_order_relaxed); }
  int64_t GetTotalDownloadBytes() const { return total_download_.load(std::memory_order_relaxed); }
  int64_t GetLastDataTransferTime() const { return last_data_transfer_.load(std::memory_order_relaxed); }
  int64_t GetFirstEngagementTime() const { return first_engagement_.load(std::memory_order_relaxed); }
  int32_t GetRandomNumber() const { return random_number_.load(std::memory_order_relaxed); }

  RecentPeerList& recent_peers() { return recent_peers_; }
  const RecentPeerList& recent_peers() const { return recent_peers_; }

  // Reads the block from the manager's state dictionary: "stat" when it has
  // one, else the top-level "directTotal" and "relayTotal" of older files
  // (every other counter 0).
  // A block without "totalUploadBytes" splits "data" (else "direct" +
  // "relay") evenly between the two totals; a block with none of them (as
  // files written before the block held anything have), or a state with
  // neither the block nor the older keys, takes the lifetime totals the
  // settings "tu" and "td" kept. A last transfer without a first
  // engagement dates the engagement to the start of this run. Marks the
  // block loaded whatever the state held. settings gives those totals.
  void Load(const BencodedDict& state, SettingsView settings);
  // Appends "stat" and its dictionary, keys in the fixed order (not sorted).
  void Save(VavoSerializer& out) const;
  bool IsLoaded() const { return loaded_.load(std::memory_order_acquire); }

  // Back to a new block: not loaded, every value 0, no recent peer, a new
  // "randomNumber".
  void Reset();

 private:
  void StampTransfer();
  void SeedTotalsFromSettings(SettingsView settings);

  std::array<std::atomic<uint64_t>, kCounterCount> counters_{};
  std::atomic<int64_t> last_data_transfer_{0};
  std::atomic<int64_t> first_engagement_{0};
  std::atomic<int64_t> total_upload_{0};
  std::atomic<int64_t> total_download_{0};
  std::atomic<int32_t> random_number_{0};
  std::atomic<bool> loaded_{false};
  RecentPeerList recent_peers_;
};

// The process-wide block: made on first use, never freed.
UsageCounters& GetUsageCounters();

}  // namespace zuza
