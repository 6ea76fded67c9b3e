#pragma once
// The REST API's event stream (GET /api/v2/events): the version 2 event
// queue turns 28 core notifications into events, {"id", "type", "typename"}
// and the kind's own fields, and answers each waiting poll with every
// queued event newer than the id it gave, newest first:
// {"data": {"events": [...], "id": last id}, "method", "path", "status": 0}.
//
// Folder and file notifications of hidden transfers (service folders, a
// folder waiting for its removal) publish nothing; removal, pause, resume
// and download notifications of the management agent's transfer jobs
// neither. Nothing is queued before the first poll: the queue joins the
// core listeners then and stays.
//
// A folder error that comes or goes is an event of its own (kinds 35 and
// 36) with the folder's record and the error's ("error": code, "message",
// and for an error about a file its "path" and system error), so that a
// script learns which file failed and why without asking; warnings make
// none.
//
// Threads: notifications on any thread that raises them (the queue's own
// mutex guards the events); the route on the core message thread with the
// core lock and the network lock held.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/api_router.h"
#include "api/api_events.h"
#include "api/api_v2.h"
#include "base/no_destructor.h"
#include "codec/benc_dict.h"

namespace zuza {

class VavoApiConnection;

// The kinds the queue publishes (EventTypeName names others as well).
enum class V2EventType : int32_t {
  kVavoPaused = 2,
  kVavoResumed = 3,
  kDeviceNameChanged = 4,
  kFolderAdded = 6,
  kFolderDestroyed = 7,
  kFolderRemoved = 8,
  kFolderPermissionChanged = 9,
  kFolderSelectiveVavoModeChanged = 10,
  kFolderPaused = 12,
  kFolderResumed = 13,
  kFolderMoved = 14,
  kLocalFileAdded = 20,
  kLocalFileChanged = 21,
  kLocalFileRemoved = 22,
  kRemoteFileAdded = 23,
  kRemoteFileChanged = 24,
  kRemoteFileRemoved = 25,
  kFileDownloadCompleted = 26,
  kNewAccessRequest = 27,
  kDeleteAccessRequest = 28,
  kRequestStateChanged = 29,
  kRequestApproved = 30,
  kRequestRejected = 31,
  kRequestExpired = 32,
  kNewShareAdded = 33,
  kLinkShareAdded = 34,
  kFolderErrorAdded = 35,
  kFolderErrorRemoved = 36,
};

class VavoDevApiV2::V2EventDispatcher : public VavoApiEvents::EventDispatcher {
 public:
  // The process's queue. Made on first use and never freed: waiting
  // connections and posted deliveries point at it until the process ends.
  static V2EventDispatcher& Get();

  // The route's own part, after the shared steps: refuses a request that
  // came without a connection, reads the optional "id", and parks the poll
  // (the connection's earlier one goes unanswered) until an event newer
  // than "id" is queued; without "id", or with -1, until the next event.
  // With an "id" a delivery is posted at once, for the events queued
  // already. kApiReplyHeld, or the error's status with the reply filled.
  int32_t Poll(const BencodedDict& params, BencodedDict& reply, VavoApiConnection* connection);

  void OnVavoPaused() override;
  void OnVavoResumed() override;
  void OnDeviceNameChanged(std::string_view name) override;
  void OnTransferRemoved(BaseTransfer* transfer, bool from_all_devices) override;
  void OnTransferPaused(BaseTransfer* transfer, bool global) override;
  void OnTransferResumed(BaseTransfer* transfer, bool global) override;
  void OnVavoFolderAdded(BaseTransfer* transfer) override;
  void OnVavoFolderDestroyed(BaseTransfer* transfer) override;
  void OnVavoFolderAccessChanged(BaseTransfer* transfer) override;
  void OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* transfer, bool selective) override;
  void OnVavoFolderMoved(BaseTransfer* transfer) override;
  void OnFileDownloadCompleted(const VavoFileEntry& file, BaseTransfer* transfer, bool success) override;
  void OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnRemoteFileChanged(const VavoFileEntry& file, BaseTransfer* transfer, const PeerID& peer) override;
  void OnNewAccessRequest(const std::shared_ptr<AccessRequest>& request) override;
  void OnAccessRequestDeleted(const std::shared_ptr<AccessRequest>& request) override;
  void OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) override;
  void OnRequestApproved(BaseTransfer* transfer) override;
  void OnRequestRejected(BaseTransfer* transfer) override;
  void OnRequestExpired(BaseTransfer* transfer) override;
  void OnNewShareAdded(BaseTransfer* transfer, int32_t error_code, bool read_only) override;
  void OnLinkShareAdded(BaseTransfer* transfer, int32_t error_code) override;
  void OnTransferErrorAdded(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) override;
  void OnTransferErrorRemoved(BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry) override;

 protected:
  friend class NoDestructor<V2EventDispatcher>;
  V2EventDispatcher() = default;
  // For a queue of a test: ids from last_id on, deliveries through poster.
  V2EventDispatcher(int32_t last_id, DeliveryPoster poster) : EventDispatcher(last_id, poster) {}

  void AppendEventToReply(Waiter& waiter, const VavoApiEvents::ApiEvent& event) override;
  void SendReply(Waiter& waiter, int32_t last_id) override;

 private:
  // Queues an event of the kind with the fields, then posts the delivery.
  void Publish(V2EventType type, BencodedDict fields);
  // A folder notification: nothing for a hidden transfer (or none), and
  // with jobs_too false nothing for a transfer job; else {"folder"}.
  void PublishFolder(V2EventType type, BaseTransfer* transfer, bool jobs_too, BencodedDict fields = {});
  // A file notification of a shown transfer: "path", "peerid" when a peer
  // is given, and "folder" for a folder (with always_folder for a job too).
  void PublishFile(V2EventType type, const VavoFileEntry& file, BaseTransfer* transfer, const PeerID* peer,
                   bool always_folder = false);
  // A folder error of a shown transfer: {"error", "folder"}; nothing for a
  // warning.
  void PublishError(V2EventType type, BaseTransfer* transfer, const std::shared_ptr<BaseTransferError>& entry);
};

// GET /api/v2/events ("getEvents"): the shared steps with "id" allowed,
// then V2EventDispatcher::Poll on the process's queue.
ApiRoute ApiV2GetEvents;

}  // namespace zuza
