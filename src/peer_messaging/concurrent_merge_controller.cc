#include "peer_messaging/concurrent_merge_controller.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/log.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_connection_callback.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

ConcurrentMergeController::ConcurrentMergeController(std::shared_ptr<TransferSettings> settings)
    : settings_(std::move(settings)) {}

ConcurrentMergeController::~ConcurrentMergeController() { Clear(); }

size_t ConcurrentMergeController::MaxConcurrent() const {
  // A negative value admits nothing, as 0 does, rather than turning into a
  // bound no count ever reaches.
  return static_cast<size_t>(std::max(settings_->Get<int32_t>(kMergeMaxConcurrent), 0));
}

bool ConcurrentMergeController::CanStartMerge() const {
  if (exclusive_) return false;
  return active_.size() < MaxConcurrent();
}

void ConcurrentMergeController::AddActiveRequest(std::shared_ptr<PeerMessageConnection> connection) {
  if (!LOG_ASSERT(connection)) return;
  active_.push_back(MergeRequest{BencodedDict(), std::move(connection)});
}

void ConcurrentMergeController::EnqueueRequest(const BencodedDict& message,
                                               std::shared_ptr<PeerMessageConnection> connection) {
  if (!LOG_ASSERT(connection)) return;
  queue_.push_back(MergeRequest{message, std::move(connection)});
}

void ConcurrentMergeController::OnMergeFinished(PeerMessageConnection* connection) {
  if (exclusive_.get() == connection) exclusive_.reset();
  const auto is_it = [connection](const MergeRequest& request) { return request.connection.get() == connection; };
  // The removed requests are held until the lists are consistent again: the
  // last reference to the connection may be among them.
  std::vector<MergeRequest> removed;
  if (auto it = std::find_if(active_.begin(), active_.end(), is_it); it != active_.end()) {
    removed.push_back(std::move(*it));
    active_.erase(it);
  }
  if (auto it = std::find_if(queue_.begin(), queue_.end(), is_it); it != queue_.end()) {
    removed.push_back(std::move(*it));
    queue_.erase(it);
  }
  if (!exclusive_ && active_.size() < MaxConcurrent()) StartNextQueued();
}

void ConcurrentMergeController::StartNextQueued() {
  // A closed waiting merge is dropped and the next one tried, so an open one
  // behind it does not wait for another merge to end while a place is free.
  while (!queue_.empty()) {
    MergeRequest request = std::move(queue_.front());
    queue_.erase(queue_.begin());
    PeerMessageConnectionCallback* const callback = request.connection ? request.connection->callback() : nullptr;
    if (!callback) continue;
    // The owner admits the merge anew from inside the call and may edit the
    // lists; the request, out of them already, keeps the connection alive.
    callback->OnPeerMessage(request.connection.get(), request.message);
    return;
  }
}

bool ConcurrentMergeController::SetExclusiveMerge(std::shared_ptr<PeerMessageConnection> connection) {
  exclusive_ = std::move(connection);
  std::vector<MergeRequest> others;
  std::vector<MergeRequest> kept;
  for (MergeRequest& request : active_) {
    (request.connection == exclusive_ ? kept : others).push_back(std::move(request));
  }
  active_ = std::move(kept);
  // Closed once the list is settled; Close calls no owner back.
  for (const MergeRequest& request : others) request.connection->Close();
  return true;
}

void ConcurrentMergeController::CheckExpiredRequests() {
  // The snapshot keeps every connection alive while OnMergeFinished edits the
  // lists (and while a replayed owner may add to them).
  std::vector<std::shared_ptr<PeerMessageConnection>> snapshot;
  snapshot.reserve(active_.size() + queue_.size() + 1);
  for (const MergeRequest& request : active_) snapshot.push_back(request.connection);
  for (const MergeRequest& request : queue_) snapshot.push_back(request.connection);
  if (exclusive_) snapshot.push_back(exclusive_);
  for (const std::shared_ptr<PeerMessageConnection>& connection : snapshot) {
    if (!connection || connection->callback()) continue;
    LogMasked(kLogMerge, "%S - request[%p] is closed", "CheckExpiredRequests",
              static_cast<const void*>(connection.get()));
    OnMergeFinished(connection.get());
  }
}

void ConcurrentMergeController::Clear() {
  std::vector<MergeRequest> active = std::move(active_);
  std::vector<MergeRequest> queue = std::move(queue_);
  active_.clear();
  queue_.clear();
  exclusive_.reset();
  for (const MergeRequest& request : active) request.connection->Close();
  for (const MergeRequest& request : queue) request.connection->Close();
}

bool ConcurrentMergeController::IsIdle() const { return !exclusive_ && active_.empty() && queue_.empty(); }

}  // namespace zuza
