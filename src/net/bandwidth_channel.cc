#include "net/bandwidth_channel.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "net/net_stats.h"
#include "platform/monotonic_clock.h"
#include "platform/thread_name.h"

namespace zuza {

namespace {

constexpr uint64_t kUsPerMs = 1000;

SocketStats::RateMeter& MeterOf(SocketStats& entry, bool upload) {
  return upload ? entry.upload() : entry.download();
}

// Sets both allowances of a new or newly limited entry from the limits.
void ApplyLimits(SocketStats& entry, int64_t upload_limit, int64_t download_limit) {
  if (entry.exempt()) return;
  entry.upload().SetLimited(upload_limit != 0);
  entry.download().SetLimited(download_limit != 0);
}

}  // namespace

BandwidthChannel::BandwidthChannel(NetStatsSet& stats) : stats_(stats) {}

BandwidthChannel::~BandwidthChannel() { Stop(); }

void BandwidthChannel::Start() {
  std::lock_guard lock(mutex_);
  assert(!thread_.joinable() && "the bandwidth channel's thread is already running");
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] { ThreadMain(); });
}

void BandwidthChannel::Stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BandwidthChannel::ThreadMain() {
  SetCurrentThreadName("bandwidth");
  std::unique_lock lock(mutex_);
  while (running_) {
    const uint64_t period_ms =
        upload_limit_ != 0 || download_limit_ != 0 ? kLimitedPeriodMs : kUnlimitedPeriodMs;
    // A condition wait rather than a sleep, so that Stop need not wait out a
    // whole period.
    if (wake_.wait_for(lock, std::chrono::milliseconds(period_ms), [this] { return !running_; })) break;
    RunPassLocked(GetMonotonicMicroseconds());
  }
}

void BandwidthChannel::RunPassAt(uint64_t now_us) {
  std::lock_guard lock(mutex_);
  RunPassLocked(now_us);
}

void BandwidthChannel::RunPassLocked(uint64_t now_us) {
  if (upload_limit_ != 0 || download_limit_ != 0) {
    Refill(now_us);
  } else {
    UpdateMetersIfDue(now_us);
  }
  FoldIfDue(now_us);
}

void BandwidthChannel::SetDirectionLimit(int64_t& stored, int64_t limit, bool upload) {
  if (limit == stored) return;
  for (SocketStats& entry : entries_) {
    if (!entry.exempt()) MeterOf(entry, upload).SetLimited(limit != 0);
  }
  stored = limit;
}

void BandwidthChannel::SetLimits(int64_t upload_limit, int64_t download_limit) {
  std::lock_guard lock(mutex_);
  SetDirectionLimit(upload_limit_, upload_limit, true);
  SetDirectionLimit(download_limit_, download_limit, false);
}

SocketStats* BandwidthChannel::AddSocket(bool exempt, bool internet, bool peer_connection) {
  std::lock_guard lock(mutex_);
  SocketStats& entry = entries_.emplace_back(this, exempt, internet, peer_connection);
  if (exempt) {
    entry.upload().SetLimited(false);
    entry.download().SetLimited(false);
  }
  ApplyLimits(entry, upload_limit_, download_limit_);
  return &entry;
}

SocketStats* BandwidthChannel::AddSocketLike(const SocketStats& like) {
  return AddSocket(true, like.internet(), like.peer_connection());
}

void BandwidthChannel::RemoveSocket(SocketStats* entry) { RemoveSocketAt(entry, GetMonotonicMicroseconds()); }

void BandwidthChannel::RemoveSocketAt(SocketStats* entry, uint64_t now_us) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [entry](const SocketStats& e) { return &e == entry; });
  assert(it != entries_.end() && "removing a bandwidth entry that is not registered");
  if (it == entries_.end()) return;
  UpdateMetersIfDue(now_us);
  // Whatever the meter update left pending (it was not due, or the first
  // update had not happened yet) still counts: the entry is gone after this.
  entry->upload().FlushPending();
  entry->download().FlushPending();
  entry->UpdateGlobalStats(stats_);
  entries_.erase(it);
}

size_t BandwidthChannel::socket_count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void BandwidthChannel::UpdateMetersIfDue(uint64_t now_us) {
  if (!last_meter_us_ || now_us < *last_meter_us_) {
    last_meter_us_ = now_us;
    return;
  }
  const uint64_t ms = (now_us - *last_meter_us_) / kUsPerMs;
  if (ms == 0) return;
  last_meter_us_ = now_us;
  for (SocketStats& entry : entries_) {
    entry.upload().UpdateRate(ms);
    entry.download().UpdateRate(ms);
  }
}

void BandwidthChannel::Refill(uint64_t now_us) {
  float dt = 0.0f;
  if (last_refill_us_) {
    if (now_us > *last_refill_us_) dt = static_cast<float>(now_us - *last_refill_us_) / 1e6f;
  }
  if (!last_refill_us_ || now_us >= *last_refill_us_) last_refill_us_ = now_us;
  UpdateMetersIfDue(now_us);

  for (const bool upload : {true, false}) {
    const int64_t limit = upload ? upload_limit_ : download_limit_;
    uint64_t demand_sum = 0;
    for (SocketStats& entry : entries_) {
      const SocketStats::RateMeter& meter = MeterOf(entry, upload);
      const std::optional<int64_t> allowance = meter.Allowance();
      if (allowance && *allowance < static_cast<int64_t>(meter.demand)) demand_sum += meter.demand * meter.weight;
    }
    const float factor = demand_sum != 0 ? static_cast<float>(limit) / static_cast<float>(demand_sum) : 1.0f;
    for (SocketStats& entry : entries_) {
      SocketStats::RateMeter& meter = MeterOf(entry, upload);
      const std::optional<int64_t> allowance = meter.Allowance();
      if (!allowance) continue;
      const int64_t demand = static_cast<int64_t>(meter.demand);
      const int64_t cap = std::max(demand, entry.minimum_burst());
      int64_t add = 0;
      if (*allowance < demand) {
        add = static_cast<int64_t>(static_cast<float>(demand) * factor * meter.weight * dt);
        if (*allowance + add > demand) add = cap - *allowance;
      } else if (*allowance > demand) {
        add = cap - *allowance;
      }
      if (add != 0) meter.AddToAllowance(add);
    }
  }
}

void BandwidthChannel::FoldIfDue(uint64_t now_us) {
  if (!last_stats_us_ || now_us < *last_stats_us_) {
    last_stats_us_ = now_us;
    return;
  }
  const uint64_t ms = (now_us - *last_stats_us_) / kUsPerMs;
  if (ms < 1000) return;
  last_stats_us_ = now_us;
  for (SocketStats& entry : entries_) entry.UpdateGlobalStats(stats_);
  stats_.Update(ms);
}

}  // namespace zuza
