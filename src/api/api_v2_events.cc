#include "api/api_v2_events.h"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_param_readers.h"
#include "api/api_reply.h"
#include "api/api_router.h"
#include "api/vavo_api_connection.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "manager/access_request.h"
#include "transfer/base_transfer.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

using VavoApiEvents::ApiEvent;

// By kind; the empty ones have no name.
constexpr std::array<std::string_view, 37> kEventTypeNames = {
    "",
    "EVENT_TICK",
    "EVENT_VAVO_PAUSED",
    "EVENT_VAVO_RESUMED",
    "EVENT_DEVICE_NAME_CHANGED",
    "EVENT_FOLDER_CREATED",
    "EVENT_FOLDER_ADDED",
    "EVENT_FOLDER_DESTROYED",
    "EVENT_FOLDER_REMOVED",
    "EVENT_FOLDER_PERMISSION_CHANGED",
    "EVENT_FOLDER_SELECTIVE_VAVO_MODE_CHANGED",
    "EVENT_FOLDER_INVITE_GENERATED",
    "EVENT_FOLDER_PAUSED",
    "EVENT_FOLDER_RESUMED",
    "EVENT_FOLDER_MOVED",
    "EVENT_FOLDER_USER_ACCESS_CHANGED",
    "EVENT_PEER_FOUND",
    "EVENT_PEER_LOST",
    "EVENT_PEER_FOLDER_VAVO_ERROR",
    "",
    "EVENT_LOCAL_FILE_ADDED",
    "EVENT_LOCAL_FILE_CHANGED",
    "EVENT_LOCAL_FILE_REMOVED",
    "EVENT_REMOTE_FILE_ADDED",
    "EVENT_REMOTE_FILE_CHANGED",
    "EVENT_REMOTE_FILE_REMOVED",
    "EVENT_FILE_DOWNLOAD_COMPLETED",
    "EVENT_NEW_ACCESS_REQUEST",
    "EVENT_DELETE_ACCESS_REQUEST",
    "EVENT_REQUEST_STATE_CHANGED",
    "EVENT_REQUEST_APPROVED",
    "EVENT_REQUEST_REJECTED",
    "EVENT_REQUEST_EXPIRED",
    "EVENT_NEW_SHARE_ADDED",
    "EVENT_LINK_SHARE_ADDED",
    "EVENT_FOLDER_ERROR_ADDED",
    "EVENT_FOLDER_ERROR_REMOVED",
};

constexpr std::string_view kAllowed[] = {"id"};

void WriteFolder(BaseTransfer& transfer, BencodedDict& fields) {
  VavoDevApiV2::FillFolder(transfer, *fields.AddDict("folder"));
}

BencodedDict FolderFields(BaseTransfer* transfer) {
  BencodedDict fields;
  if (transfer) WriteFolder(*transfer, fields);
  return fields;
}

BencodedDict RequestFields(const std::shared_ptr<AccessRequest>& request) {
  BencodedDict fields;
  if (request) VavoDevApiV2::FillAccessRequest(*request, *fields.AddDict("request"), /*with_pending=*/true);
  return fields;
}

bool IsShown(const BaseTransfer* transfer) {
  return transfer && !transfer->IsHidden();
}

// The last seen id a poll's "id" gives: none for -1; a value outside 32 bits
// is no id ever issued, so it waits for nothing and gets every queued event.
std::optional<int32_t> LastSeenId(int64_t id) {
  if (id == -1) return std::nullopt;
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
    return VavoApiEvents::kEventIdLimit;
  return static_cast<int32_t>(id);
}

}  // namespace

std::string VavoDevApiV2::EventTypeName(int32_t kind) {
  if (kind >= 0 && static_cast<size_t>(kind) < kEventTypeNames.size() && !kEventTypeNames[kind].empty())
    return std::string(kEventTypeNames[kind]);
  return FormatString("UNKNOWN(%d)", kind);
}

VavoDevApiV2::V2EventDispatcher& VavoDevApiV2::V2EventDispatcher::Get() {
  // Never freed on purpose: see the declaration.
  static NoDestructor<V2EventDispatcher> dispatcher;
  return *dispatcher;
}

int32_t VavoDevApiV2::V2EventDispatcher::Poll(const BencodedDict& params, BencodedDict& reply,
                                              VavoApiConnection* connection) {
  if (!connection) return ReplyWebConnectionOnly(reply);
  int32_t status = 0;
  int64_t id = -1;
  const ApiParamRead read = ReadInt64Param("id", params, id);
  CheckParamResult("id", read, /*required=*/false, status, reply);
  if (status != 0) return status;
  const std::optional<int32_t> last_seen = read == ApiParamRead::kOk ? LastSeenId(id) : std::nullopt;
  BencodedDict answer(reply);
  answer.AddDict("data")->AddList("events");
  Wait(connection, std::move(answer), last_seen);
  if (last_seen) PostDeliverEvents();
  return kApiReplyHeld;
}

void VavoDevApiV2::V2EventDispatcher::AppendEventToReply(Waiter& waiter, const ApiEvent& event) {
  waiter.reply->AddDict("data")->AddList("events")->Append(BencEntity(BencodedDict(event.value)));
}

void VavoDevApiV2::V2EventDispatcher::SendReply(Waiter& waiter, int32_t last_id) {
  waiter.reply->AddDict("data")->SetInt("id", last_id);
  waiter.reply->SetInt64("status", 0);
  std::string body;
  std::string content_type;
  WriteJsonReply(body, *waiter.reply, content_type);
  VavoApiConnection& connection = *waiter.connection;
  connection.SendResponseHeaders(static_cast<int64_t>(body.size()), 200, content_type.c_str(), nullptr,
                                 /*no_cache=*/true, /*keep_alive=*/true, nullptr, /*ask_credentials=*/false);
  connection.Write(body.data(), body.size());
  connection.HandOverForNextRequest();
}

void VavoDevApiV2::V2EventDispatcher::Publish(V2EventType type, BencodedDict fields) {
  const auto kind = static_cast<int32_t>(type);
  fields.SetInt("type", kind);
  fields.SetStringObj("typename", EventTypeName(kind));
  {
    std::unique_lock<std::mutex> lock = Lock();
    ApiEvent& event = AddEvent(lock);
    event.value = std::move(fields);
    event.value.SetInt("id", event.id);
  }
  PostDeliverEvents();
}

void VavoDevApiV2::V2EventDispatcher::PublishFolder(V2EventType type, BaseTransfer* transfer, bool jobs_too,
                                                    BencodedDict fields) {
  if (!IsShown(transfer) || (!jobs_too && transfer->IsTransferJob())) return;
  WriteFolder(*transfer, fields);
  Publish(type, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::PublishFile(V2EventType type, const VavoFileEntry& file,
                                                  BaseTransfer* transfer, const PeerID* peer,
                                                  bool always_folder) {
  if (!IsShown(transfer)) return;
  BencodedDict fields;
  fields.SetStringObj("path", file.GetPath());
  if (peer) fields.SetStringObj("peerid", peer->ToBase32());
  if (always_folder || !transfer->IsTransferJob()) WriteFolder(*transfer, fields);
  Publish(type, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::PublishError(V2EventType type, BaseTransfer* transfer,
                                                   const std::shared_ptr<BaseTransferError>& entry) {
  const std::shared_ptr<TransferError> error = entry ? AsError(*entry) : nullptr;
  if (!error) return;
  BencodedDict fields;
  error->WriteSummary(*fields.AddDict("error"));
  PublishFolder(type, transfer, /*jobs_too=*/true, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::OnVavoPaused() {
  Publish(V2EventType::kVavoPaused, {});
}

void VavoDevApiV2::V2EventDispatcher::OnVavoResumed() {
  Publish(V2EventType::kVavoResumed, {});
}

void VavoDevApiV2::V2EventDispatcher::OnDeviceNameChanged(std::string_view name) {
  BencodedDict fields;
  fields.SetStringObj("newname", std::string(name));
  Publish(V2EventType::kDeviceNameChanged, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::OnTransferRemoved(BaseTransfer* transfer, bool from_all_devices) {
  BencodedDict fields;
  fields.SetBool("fromalldevices", from_all_devices);
  PublishFolder(V2EventType::kFolderRemoved, transfer, /*jobs_too=*/false, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::OnTransferPaused(BaseTransfer* transfer, bool /*global*/) {
  PublishFolder(V2EventType::kFolderPaused, transfer, /*jobs_too=*/false);
}

void VavoDevApiV2::V2EventDispatcher::OnTransferResumed(BaseTransfer* transfer, bool /*global*/) {
  PublishFolder(V2EventType::kFolderResumed, transfer, /*jobs_too=*/false);
}

void VavoDevApiV2::V2EventDispatcher::OnVavoFolderAdded(BaseTransfer* transfer) {
  PublishFolder(V2EventType::kFolderAdded, transfer, /*jobs_too=*/true);
}

void VavoDevApiV2::V2EventDispatcher::OnVavoFolderDestroyed(BaseTransfer* transfer) {
  PublishFolder(V2EventType::kFolderDestroyed, transfer, /*jobs_too=*/true);
}

void VavoDevApiV2::V2EventDispatcher::OnVavoFolderAccessChanged(BaseTransfer* transfer) {
  PublishFolder(V2EventType::kFolderPermissionChanged, transfer, /*jobs_too=*/true);
}

void VavoDevApiV2::V2EventDispatcher::OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* transfer,
                                                                           bool selective) {
  BencodedDict fields;
  fields.SetBool("selectivesync", selective);
  PublishFolder(V2EventType::kFolderSelectiveVavoModeChanged, transfer, /*jobs_too=*/true, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::OnVavoFolderMoved(BaseTransfer* transfer) {
  PublishFolder(V2EventType::kFolderMoved, transfer, /*jobs_too=*/true);
}

void VavoDevApiV2::V2EventDispatcher::OnFileDownloadCompleted(const VavoFileEntry& file,
                                                              BaseTransfer* transfer, bool /*success*/) {
  if (!IsShown(transfer) || transfer->IsTransferJob()) return;
  // Raised on the core message thread, where the tree may be read.
  BencodedDict fields;
  const VavoFilesController* files = transfer->GetFilesController().get();
  if (const VavoNode* node = files ? files->GetTree().FindNode(file.GetPath()) : nullptr;
      node && node->GetData())
    FillFileEntry(*node, *fields.AddDict("file"), *transfer, /*deep=*/false, /*members=*/false);
  PublishFolder(V2EventType::kFileDownloadCompleted, transfer, /*jobs_too=*/false, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::OnRemoteFileAdded(const VavoFileEntry& file, BaseTransfer* transfer,
                                                        const PeerID& peer) {
  PublishFile(V2EventType::kRemoteFileAdded, file, transfer, &peer);
}

void VavoDevApiV2::V2EventDispatcher::OnLocalFileAdded(const VavoFileEntry& file, BaseTransfer* transfer) {
  PublishFile(V2EventType::kLocalFileAdded, file, transfer, nullptr);
}

void VavoDevApiV2::V2EventDispatcher::OnRemoteFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer,
                                                          const PeerID& peer) {
  PublishFile(V2EventType::kRemoteFileRemoved, file, transfer, &peer);
}

void VavoDevApiV2::V2EventDispatcher::OnLocalFileRemoved(const VavoFileEntry& file, BaseTransfer* transfer) {
  PublishFile(V2EventType::kLocalFileRemoved, file, transfer, nullptr);
}

void VavoDevApiV2::V2EventDispatcher::OnLocalFileChanged(const VavoFileEntry& file, BaseTransfer* transfer) {
  PublishFile(V2EventType::kLocalFileChanged, file, transfer, nullptr);
}

void VavoDevApiV2::V2EventDispatcher::OnRemoteFileChanged(const VavoFileEntry& file, BaseTransfer* transfer,
                                                          const PeerID& peer) {
  PublishFile(V2EventType::kRemoteFileChanged, file, transfer, &peer, /*always_folder=*/true);
}

void VavoDevApiV2::V2EventDispatcher::OnNewAccessRequest(const std::shared_ptr<AccessRequest>& request) {
  Publish(V2EventType::kNewAccessRequest, RequestFields(request));
}

void VavoDevApiV2::V2EventDispatcher::OnAccessRequestDeleted(const std::shared_ptr<AccessRequest>& request) {
  Publish(V2EventType::kDeleteAccessRequest, RequestFields(request));
}

void VavoDevApiV2::V2EventDispatcher::OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) {
  Publish(V2EventType::kRequestStateChanged, RequestFields(request));
}

void VavoDevApiV2::V2EventDispatcher::OnRequestApproved(BaseTransfer* transfer) {
  Publish(V2EventType::kRequestApproved, FolderFields(transfer));
}

void VavoDevApiV2::V2EventDispatcher::OnRequestRejected(BaseTransfer* transfer) {
  Publish(V2EventType::kRequestRejected, FolderFields(transfer));
}

void VavoDevApiV2::V2EventDispatcher::OnRequestExpired(BaseTransfer* transfer) {
  Publish(V2EventType::kRequestExpired, FolderFields(transfer));
}

void VavoDevApiV2::V2EventDispatcher::OnNewShareAdded(BaseTransfer* transfer, int32_t error_code,
                                                      bool read_only) {
  BencodedDict fields = FolderFields(transfer);
  fields.SetInt("error", error_code);
  fields.SetBool("readonly", read_only);
  Publish(V2EventType::kNewShareAdded, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::OnLinkShareAdded(BaseTransfer* transfer, int32_t error_code) {
  BencodedDict fields = FolderFields(transfer);
  fields.SetInt("error", error_code);
  Publish(V2EventType::kLinkShareAdded, std::move(fields));
}

void VavoDevApiV2::V2EventDispatcher::OnTransferErrorAdded(BaseTransfer* transfer,
                                                           const std::shared_ptr<BaseTransferError>& entry) {
  PublishError(V2EventType::kFolderErrorAdded, transfer, entry);
}

void VavoDevApiV2::V2EventDispatcher::OnTransferErrorRemoved(BaseTransfer* transfer,
                                                             const std::shared_ptr<BaseTransferError>& entry) {
  PublishError(V2EventType::kFolderErrorRemoved, transfer, entry);
}

int32_t ApiV2GetEvents(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                       std::string& content_type, std::string& body, VavoApiConnection* connection) {
  return VavoDevApiV2::Handle("getEvents", kAllowed, params, content_type, body,
                              [connection](const BencodedDict& request, BencodedDict& reply) {
                                return VavoDevApiV2::V2EventDispatcher::Get().Poll(request, reply,
                                                                                   connection);
                              });
}

}  // namespace zuza
