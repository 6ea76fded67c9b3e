#include "peers/vavo_peer.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/base64.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// A global byte count as read from the settings; a negative value counts as 0.
uint64_t ByteCountSetting(int64_t value) {
  return value > 0 ? static_cast<uint64_t>(value) : 0;
}

uint64_t WallClockNow() {
  const int64_t now = CachedWallClockSeconds.load(std::memory_order_relaxed);
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// The first of the files at or after the entry index.
template <typename Files>
auto FindDownloadingAt(Files& files, int32_t index) {
  return std::ranges::lower_bound(files, index, {}, &VavoPeer::DownloadingFiles::value_type::first);
}

}  // namespace

VavoPeer::VavoPeer(std::shared_ptr<TransferSettings> settings, const PeerID& id, int32_t creation_tag,
                   PeerOwner* owner, SettingsView main_settings)
    : settings_(std::move(settings)),
      main_settings_(main_settings),
      creation_tag_(creation_tag),
      owner_(owner),
      id_(id),
      choked_(main_settings_->choke_peers.load(std::memory_order_relaxed) != 0),
      queue_limit_(ByteCountSetting(main_settings_->peer_min_queue.load(std::memory_order_relaxed))),
      version_(0),
      idle_since_(static_cast<int64_t>(WallClockNow())) {}

VavoPeer::~VavoPeer() = default;

void VavoPeer::UpdateFound(const SockAddr& address, TRANSPORT transport, uint32_t version,
                           const ByteVector& user_id, bool encrypted) {
  ZUZA_DCHECK_CORE_LOCKED();
  address_ = address;
  last_address_ = address;
  if (address.IsLocalNetwork()) SetPriority(kLocalNetworkPriority);
  transport_ = transport;
  version_ = version;
  user_id_ = user_id;
  encrypted_peer_ = encrypted;
}

void VavoPeer::Reset() {
  ZUZA_DCHECK_CORE_LOCKED();
  address_ = SockAddr();
  transport_ = TRANSPORT::UNKNOWN;
  availability_hash_.clear();
  merged_root_hash_.clear();
  ClearDownloads();
}

std::string VavoPeer::GetUserIdBase32() const {
  ZUZA_DCHECK_CORE_LOCKED();
  return Base32Encode(user_id_);
}

std::string VavoPeer::GetAddressString() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!name_.empty()) return name_;
  return FormatString("%A", &address_);
}

void VavoPeer::TouchSeen() {
  ZUZA_DCHECK_CORE_LOCKED();
  last_seen_ = WallClockNow();
}

void VavoPeer::TouchDataSent() {
  ZUZA_DCHECK_CORE_LOCKED();
  last_data_sent_ = WallClockNow();
}

void VavoPeer::TouchDataReceived() {
  ZUZA_DCHECK_CORE_LOCKED();
  last_data_recv_ = WallClockNow();
}

void VavoPeer::Unchoke() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!choked_) return;
  LogLine("SP[%04X] unchoked", ShortId());
  choked_ = false;
  unchoked_at_ = CachedNowSeconds.load(std::memory_order_relaxed);
}

bool VavoPeer::Choke() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (choked_) return true;
  if (CachedNowSeconds.load(std::memory_order_relaxed) - unchoked_at_ <= kMinUnchokedSeconds) return false;
  LogLine("SP[%04X] choked", ShortId());
  choked_ = true;
  unchoked_at_ = 0;
  ClearDownloads();
  return true;
}

void VavoPeer::UpdateQueueLimit(uint64_t speed) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (speed == 0) speed = speed_meter_.GetDownSpeed();
  double factor = 2.0;
  if (LOG_ASSERT(settings_)) factor = settings_->Get<double>(kPeerQueueFactor);
  // A NaN factor (a hand-edited settings file) would pass clamp unchanged.
  factor = std::isnan(factor) ? 0.1 : std::clamp(factor, 0.1, 20.0);
  const uint64_t min_queue = ByteCountSetting(main_settings_->peer_min_queue.load(std::memory_order_relaxed));
  const uint64_t max_queue = ByteCountSetting(main_settings_->peer_max_queue.load(std::memory_order_relaxed));
  // Compared as doubles first: a product past 2^64 must not wrap to a small
  // limit.
  const double wanted = std::floor(static_cast<double>(speed) * factor);
  const uint64_t limited =
      wanted >= static_cast<double>(max_queue) ? max_queue : static_cast<uint64_t>(wanted);
  queue_limit_ = std::max(min_queue, limited);
}

bool VavoPeer::CanStartDownload() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t max_active = main_settings_->peer_max_active_downloads.load(std::memory_order_relaxed);
  return bytes_queued_ < queue_limit_ && static_cast<int64_t>(downloading_.size()) < max_active;
}

void VavoPeer::AddToDownloading(VavoFileEntry& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogLine("SP[%04X] AddToDownloading index = %d", ShortId(), entry.serial);
  const auto at = FindDownloadingAt(downloading_, entry.serial);
  if (at == downloading_.end() || at->first != entry.serial) downloading_.emplace(at, entry.serial, &entry);
}

void VavoPeer::RemoveFromDownloading(int32_t index) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogLine("SP[%04X] RemoveFromDownloading index = %d", ShortId(), index);
  const auto at = FindDownloadingAt(downloading_, index);
  if (at != downloading_.end() && at->first == index) downloading_.erase(at);
}

bool VavoPeer::IsDownloading(const VavoFileEntry& entry) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto at = FindDownloadingAt(downloading_, entry.serial);
  return at != downloading_.end() && at->first == entry.serial;
}

void VavoPeer::ClearDownloads() {
  ZUZA_DCHECK_CORE_LOCKED();
  downloading_.clear();
  download_refs_.clear();
  failed_downloads_.clear();
}

void VavoPeer::NoteFailedDownload(const VavoFileEntry& entry, const char* reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
  FailedDownload& record = failed_downloads_[&entry];
  if (record.failures != 0 && record.serial != entry.serial) record = FailedDownload();
  record.serial = entry.serial;
  record.last_failure = now;
  if (++record.failures >= kBlockingFailures) {
    const std::unique_ptr<StringSerializable> path = entry.GetPathFmt();
    LogLine("SP[%04X] Blocked downloading file %O due %s", ShortId(), path.get(), reason ? reason : "");
  }
}

bool VavoPeer::IsBlocked(const VavoFileEntry& entry) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto it = failed_downloads_.find(&entry);
  return it != failed_downloads_.end() && it->second.serial == entry.serial &&
         it->second.failures >= kBlockingFailures;
}

bool VavoPeer::ExpireFailedDownloads(int64_t max_age) {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t now = CachedNowSeconds.load(std::memory_order_relaxed);
  return std::erase_if(failed_downloads_,
                       [&](const auto& item) { return now - item.second.last_failure >= max_age; }) != 0;
}

void VavoPeer::SetMessageConnection(std::shared_ptr<PeerMessageConnection> connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  message_connection_ = std::move(connection);
}

void VavoPeer::SetOtherMessageConnection(std::shared_ptr<PeerMessageConnection> connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  other_message_connection_ = std::move(connection);
}

void VavoPeer::AddMessageConnection(std::shared_ptr<PeerMessageConnection> connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  message_connections_.push_back(std::move(connection));
}

void VavoPeer::RemoveMessageConnection(const PeerMessageConnection* connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::erase_if(message_connections_, [&](const auto& held) { return held.get() == connection; });
  if (message_connection_.get() == connection) message_connection_.reset();
  if (other_message_connection_.get() == connection) other_message_connection_.reset();
}

}  // namespace zuza
