#include "core/usage_counters.h"

#include "base/no_destructor.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "platform/clock_cache.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

// From the system's random source, not the program's generator: the block
// is made on first use, which may come before start-up seeds that one, and
// an unseeded draw would put every installation in one share. A failed
// source leaves 0, a draw like any other.
int32_t DrawRandomNumber() {
  uint32_t value = 0;
  if (!FillCryptoRandomBytes(&value, sizeof(value))) value = 0;
  return static_cast<int32_t>(value % 100);
}

// Negative totals from a damaged file would turn into enormous unsigned
// figures in the reports and the status.
int64_t NonNegative(int64_t value) { return value < 0 ? 0 : value; }

// A block with none of the keys the totals are read from.
bool HoldsNoTotals(const BencodedDict& stat) {
  for (const char* key : {"totalUploadBytes", "totalDownloadDytes", "data", "direct", "relay"})
    if (stat.Find(key)) return false;
  return true;
}

}  // namespace

const std::array<const char*, UsageCounters::kCounterCount> UsageCounters::kCounterKeys = {
    "direct", "relay", "tpr", "ppr", "fr", "enf", "eaf", "ti", "l", "la", "ssfs", "ssfd", "ssfc"};

UsageCounters::UsageCounters() : random_number_(DrawRandomNumber()) {}

void UsageCounters::Add(Counter counter, uint64_t amount) {
  counters_[static_cast<size_t>(counter)].fetch_add(amount, std::memory_order_relaxed);
}

uint64_t UsageCounters::Get(Counter counter) const {
  return counters_[static_cast<size_t>(counter)].load(std::memory_order_relaxed);
}

void UsageCounters::StampTransfer() {
  const int64_t now = CachedWallNow();
  last_data_transfer_.store(now, std::memory_order_relaxed);
  int64_t none = 0;
  first_engagement_.compare_exchange_strong(none, now, std::memory_order_relaxed);
}

void UsageCounters::AddUploadBytes(uint64_t bytes) {
  total_upload_.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  StampTransfer();
}

void UsageCounters::AddDownloadBytes(uint64_t bytes) {
  total_download_.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  StampTransfer();
}

void UsageCounters::MarkEngaged() {
  int64_t none = 0;
  first_engagement_.compare_exchange_strong(none, CachedWallNow(), std::memory_order_relaxed);
}

void UsageCounters::Load(const BencodedDict& state, SettingsView settings) {
  if (const BencodedDict* stat = state.GetDictConst("stat")) {
    for (size_t i = 0; i < kCounterCount; ++i)
      counters_[i].store(static_cast<uint64_t>(stat->GetInt64(kCounterKeys[i], 0)), std::memory_order_relaxed);
    if (HoldsNoTotals(*stat)) {
      SeedTotalsFromSettings(settings);
    } else if (stat->Find("totalUploadBytes")) {
      total_upload_.store(NonNegative(stat->GetInt64("totalUploadBytes", 0)), std::memory_order_relaxed);
      total_download_.store(NonNegative(stat->GetInt64("totalDownloadDytes", 0)), std::memory_order_relaxed);
    } else {
      const int64_t data =
          stat->Find("data") ? stat->GetInt64("data", 0)
                             : static_cast<int64_t>(Get(Counter::kDirect) + Get(Counter::kRelay));
      total_upload_.store(NonNegative(data) >> 1, std::memory_order_relaxed);
      total_download_.store(NonNegative(data) >> 1, std::memory_order_relaxed);
    }
    last_data_transfer_.store(stat->GetInt64("lastDataTrasferredTime", 0), std::memory_order_relaxed);
    first_engagement_.store(stat->GetInt64("firstEngagementTime", GetFirstEngagementTime()),
                            std::memory_order_relaxed);
    random_number_.store(stat->GetInt("randomNumber", GetRandomNumber()), std::memory_order_relaxed);
    if (GetLastDataTransferTime() != 0 && GetFirstEngagementTime() == 0)
      first_engagement_.store(MonotonicToWallClock(GetStartTime()), std::memory_order_relaxed);
    const BencodedDict* refs = stat->GetDictConst("refs");
    const BencodedList* peers = refs ? refs->GetListConst("peers") : nullptr;
    if (peers) recent_peers_.Load(*peers);
  } else {
    for (std::atomic<uint64_t>& counter : counters_) counter.store(0, std::memory_order_relaxed);
    counters_[static_cast<size_t>(Counter::kDirect)].store(static_cast<uint64_t>(state.GetInt64("directTotal", 0)),
                                                          std::memory_order_relaxed);
    counters_[static_cast<size_t>(Counter::kRelay)].store(static_cast<uint64_t>(state.GetInt64("relayTotal", 0)),
                                                         std::memory_order_relaxed);
    // A state this old never held the totals: the settings' copy of them is
    // the only one.
    SeedTotalsFromSettings(settings);
  }
  loaded_.store(true, std::memory_order_release);
}

void UsageCounters::SeedTotalsFromSettings(SettingsView settings) {
  total_upload_.store(NonNegative(settings->tu.load(std::memory_order_relaxed)), std::memory_order_relaxed);
  total_download_.store(NonNegative(settings->td.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

void UsageCounters::Save(VavoSerializer& out) const {
  out.AppendString("stat").AppendRaw("d");
  for (size_t i = 0; i < kCounterCount; ++i) out.AppendString(kCounterKeys[i]).AppendUInt64(Get(static_cast<Counter>(i)));
  out.AppendString("lastDataTrasferredTime").AppendInt64(GetLastDataTransferTime());
  out.AppendString("firstEngagementTime").AppendInt64(GetFirstEngagementTime());
  out.AppendString("totalUploadBytes").AppendInt64(GetTotalUploadBytes());
  out.AppendString("totalDownloadDytes").AppendInt64(GetTotalDownloadBytes());
  out.AppendString("randomNumber").AppendInt(GetRandomNumber());
  out.AppendString("refs").AppendRaw("d").AppendString("peers");
  recent_peers_.Save(out);
  out.AppendRaw("e").AppendRaw("e");
}

void UsageCounters::Reset() {
  loaded_.store(false, std::memory_order_release);
  for (std::atomic<uint64_t>& counter : counters_) counter.store(0, std::memory_order_relaxed);
  last_data_transfer_.store(0, std::memory_order_relaxed);
  first_engagement_.store(0, std::memory_order_relaxed);
  total_upload_.store(0, std::memory_order_relaxed);
  total_download_.store(0, std::memory_order_relaxed);
  random_number_.store(DrawRandomNumber(), std::memory_order_relaxed);
  recent_peers_.Clear();
}

UsageCounters& GetUsageCounters() {
  static NoDestructor<UsageCounters> counters;
  return *counters;
}

}  // namespace zuza
