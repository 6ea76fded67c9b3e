#include "management_agent/agent_js_api.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/vavo_notification.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/torrent_kind.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "management_agent/managed_client.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "settings/network_settings.h"
#include "settings/settings_values.h"
#include "torrent/base_torrent_file.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_file.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "webui/core_action.h"
#include "webui/vavo_ui_listener_controller.h"

namespace zuza {

namespace {

constexpr char kTransferNotFound[] = "transfer not found";
constexpr char kInvalidDirection[] = "'direction' value is invalid";
constexpr char kInvalidFiles[] = "'files' value is invalid";

enum class Direction { kDownloads = 1, kUploads = 2 };

std::optional<Direction> ReadDirection(const BencodedDict& params) {
  const char* text = params.GetStringPtr("direction");
  if (!text) return std::nullopt;
  const std::string value(text);
  if (value == "1") return Direction::kDownloads;
  if (value == "2") return Direction::kUploads;
  return std::nullopt;
}

// The limit of a list: the default without "files", empty when its text is
// no unsigned 64-bit number.
std::optional<uint64_t> ReadLimit(const BencodedDict& params, uint64_t fallback) {
  const char* text = params.GetStringPtr("files");
  if (!text) return fallback;
  uint64_t limit = 0;
  if (StrToUInt64(text, &limit) != 0) return std::nullopt;
  return limit;
}

// What both file lists read of a request: the transfer, the direction and
// the limit; the refusal's text when one of them is missing or bad.
struct FilesRequest {
  BaseTransfer* transfer = nullptr;
  Direction direction = Direction::kDownloads;
  uint64_t limit = 0;
  const char* error = nullptr;
};

FilesRequest ReadFilesRequest(const BencodedDict& params, uint64_t default_limit) {
  FilesRequest request;
  request.transfer = AgentJSApi::GetTransferFromRequest(params);
  if (!request.transfer) {
    request.error = kTransferNotFound;
    return request;
  }
  const std::optional<Direction> direction = ReadDirection(params);
  if (!direction) {
    request.error = kInvalidDirection;
    return request;
  }
  request.direction = *direction;
  const std::optional<uint64_t> limit = ReadLimit(params, default_limit);
  if (!limit) {
    request.error = kInvalidFiles;
    return request;
  }
  request.limit = *limit;
  return request;
}

void AppendFile(BencodedList& files, const VavoFileEntry& entry, int64_t status) {
  BencodedDict* file = files.AddDict();
  file->SetText("path", entry.GetPath());
  file->SetInt64("size", entry.size);
  file->SetInt64("status", status);
}

// 100 less the share of the pieces the peer lacks; 0 for an entry without
// pieces.
int64_t UploadStatus(uint32_t missing, uint32_t pieces) {
  return pieces == 0 ? 0 : 100 - int64_t{missing} * 100 / pieces;
}

}  // namespace

AgentJSApi::AgentJSApi() {
  Register("getactivefiles", &AgentJSApi::ApiGetActiveFiles);
  Register("getmanagedclientstate", &AgentJSApi::ApiGetManagedClientState);
  Register("setsettings", &AgentJSApi::ApiSetSettings);
  Register("getfilesqueue", &AgentJSApi::ApiGetFilesQueue);
  Register("setserveraddr", &AgentJSApi::ApiSetServerAddr);
}

BaseTransfer* AgentJSApi::GetTransferFromRequest(const BencodedDict& params) {
  VavoManager* manager = GetVavoManager();
  const char* text = params.GetStringPtr("id");
  uint64_t id = 0;
  if (!manager || !text || StrToUInt64(text, &id) != 0 || id == 0) return nullptr;
  const char* is_folder = params.GetStringPtr("isfolder");
  if (is_folder && !StringToBool(is_folder)) return manager->FindTransferById(id);
  return manager->FindFolderById(id);
}

unsigned AgentJSApi::ApiGetActiveFiles(const BencodedDict& params, BencodedDict& result,
                                       VavoApiActionSource /*source*/) {
  CoreAction core(*this, result);
  if (core.Failed()) return kFailed;
  const FilesRequest request = ReadFilesRequest(params, 0);
  if (request.error) return Fail(result, request.error);
  BaseTransfer* transfer = request.transfer;
  const std::shared_ptr<FolderKey>& key = transfer->GetKey();

  BencodedDict* value = result.AddDict("value");
  BencodedList* files = value->AddList("files");
  uint64_t count = 0;
  for (const std::unique_ptr<BaseTorrentFile>& torrent :
       core.Manager()->GetTorrentController().GetTorrents()) {
    using State = BaseTorrentFile::State;
    if (request.direction == Direction::kUploads && torrent->state == State::kDownload) continue;
    if (request.direction == Direction::kDownloads && torrent->state == State::kSeed) continue;
    if (!key || torrent->share_id != key->GetKeyId()) continue;
    const VavoFileEntry& entry = torrent->entry;
    if (request.direction == Direction::kDownloads) {
      ++count;
      if (request.limit != 0 && count > request.limit) continue;
      // Direct and archive torrents report no progress, and a zero total
      // cannot be divided by.
      const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(entry.size, 0));
      const auto* normal = dynamic_cast<const TorrentFile*>(torrent.get());
      const int64_t status = normal && torrent->GetKind() == TorrentKind::kTorrentFile && total != 0
                                 ? static_cast<int64_t>(normal->have_bytes * 100 / total)
                                 : 0;
      AppendFile(*files, entry, status);
      continue;
    }
    if (!torrent->controller) continue;
    const std::vector<std::shared_ptr<VavoPeer>> connections = torrent->GetConnections();
    FilesAvailability& availability = torrent->controller->GetPeerAvailability();
    uint32_t missing = 0;
    for (const std::shared_ptr<VavoPeer>& peer : transfer->GetPeers()) {
      if (!peer->IsReachable()) continue;
      const bool connected = std::any_of(connections.begin(), connections.end(), [&](const auto& other) {
        return other && other->GetPeerID() == peer->GetPeerID();
      });
      if (connected) missing = std::max(missing, availability.GetPeerPartialInfo(*peer, entry));
    }
    if (missing == 0) continue;
    ++count;
    if (request.limit == 0 || count <= request.limit) AppendFile(*files, entry, UploadStatus(missing, entry.total_pieces));
  }
  value->SetInt64("total_files", static_cast<int64_t>(count));
  return kOk;
}

unsigned AgentJSApi::ApiGetFilesQueue(const BencodedDict& params, BencodedDict& result,
                                      VavoApiActionSource /*source*/) {
  CoreAction core(*this, result);
  if (core.Failed()) return kFailed;
  const FilesRequest request = ReadFilesRequest(params, 50);
  if (request.error) return Fail(result, request.error);
  BaseTransfer* transfer = request.transfer;
  const std::shared_ptr<VavoFilesController>& controller = transfer->GetFilesController();
  if (!controller) return Fail(result, "transfer is in invalid state");

  BencodedDict* value = result.AddDict("value");
  BencodedList* files = value->AddList("files");
  const TransferSettings& settings = *transfer->GetSettings();
  FilesAvailability& availability = controller->GetPeerAvailability();
  uint64_t listed = 0;
  const VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End() && (request.limit == 0 || listed < request.limit); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    // An entry not wanted is passed over with what lies under it, which
    // inherits the choice.
    if (!entry || !entry->IsWantedForDownload()) continue;
    const bool candidate =
        entry->NeedsDownload(settings) || (entry->HasContent() && entry->IsEmptyHashAllowed(settings));
    if (!candidate) continue;
    if (request.direction == Direction::kUploads) {
      if (!entry->IsPresentLocally(true) || transfer->GetPeers().empty()) continue;
      uint32_t missing = 0;
      bool peer_has_it = false;
      for (const std::shared_ptr<VavoPeer>& peer : transfer->GetPeers()) {
        if (availability.PeerHasWholeFile(*peer, *entry)) {
          peer_has_it = true;
          break;
        }
        missing = std::max(missing, availability.GetPeerPartialInfo(*peer, *entry));
      }
      if (peer_has_it || missing == 0) continue;
      AppendFile(*files, *entry, UploadStatus(missing, entry->total_pieces));
    } else {
      if (entry->total_pieces == 0 || entry->IsPresentLocally(true)) continue;
      const int64_t status = entry->HasContent() ? int64_t{entry->have_pieces} * 100 / entry->total_pieces : 0;
      AppendFile(*files, *entry, status);
    }
    ++listed;
  }

  FolderSizeStats sizes = transfer->GetSizeStats();
  sizes.Add(transfer->GetAccumulatedSizeStats());
  uint32_t total = 0;
  if (request.direction == Direction::kUploads) {
    total = sizes.UnsyncedSizeOnPeer().GetFiles();
  } else {
    // More files on disk than selected leaves none to fetch, rather than a
    // count wrapped below zero.
    const uint32_t selected = sizes.SelectedSizeOnPeer().GetFiles();
    const uint32_t on_disk = sizes.PayloadSizeOnDisk().GetFiles();
    total = selected > on_disk ? selected - on_disk : 0;
  }
  value->SetInt64("total_files", total);
  return kOk;
}

unsigned AgentJSApi::ApiGetManagedClientState(const BencodedDict& /*params*/, BencodedDict& result,
                                              VavoApiActionSource /*source*/) {
  CoreAction core(*this, result);
  if (core.Failed()) return kFailed;
  VavoManager* manager = GetVavoManager();
  const auto* client = manager ? dynamic_cast<const ManagedClient*>(manager->GetManagedClient().get()) : nullptr;
  if (!client) return Fail(result, "no managed client");
  BencodedDict* value = result.AddDict("value");
  value->SetInt("state", static_cast<int32_t>(client->state()));
  value->SetText("addr", client->GetServerAddress());
  value->SetInt64("policy_id", client->context().policy_id);
  if (!client->state_detail().empty()) value->SetText("message", client->state_detail());
  value->SetBool("management_server_config", client->HasConfiguredServer());
  return kOk;
}

unsigned AgentJSApi::ApiSetSettings(const BencodedDict& params, BencodedDict& result,
                                    VavoApiActionSource /*source*/) {
  CoreAction core(*this, result);
  if (core.Failed()) return kFailed;
  if (const char* text = params.GetStringPtr("show_notifications")) {
    const bool show = StringToBool(text);
    g_main_settings.notify_complete.store(show ? 1 : 0);
    VavoUIListenerController& controller = GetVavoUIListenerController();
    // Each change is told through the listeners that are there: the
    // disabling notice before they go, the enabling one after they come.
    const auto notice = std::make_shared<VavoNotificationDoNothing>("Info", "System notifications",
                                                                    show ? "Enabled" : "Disabled", true);
    if (!show) controller.ShowNotification(notice);
    controller.SetUserNotificationsEnabled(show);
    if (show) controller.ShowNotification(notice);
  }
  ApplyNetworkSettings(false, true);
  return kOk;
}

unsigned AgentJSApi::ApiSetServerAddr(const BencodedDict& params, BencodedDict& result,
                                      VavoApiActionSource /*source*/) {
  CoreAction core(*this, result);
  if (core.Failed()) return kFailed;
  if (!IsManagerStateLoaded()) return Fail(result, kNotInitialized);
  auto* client = dynamic_cast<ManagedClient*>(core.Manager()->GetManagedClient().get());
  // Without a client there is nobody to hand the address to.
  if (!client) return Fail(result, "no managed client");
  if (!client->SetServerAddress(params.GetString("address"))) return Fail(result, "Address is invalid or the same");
  return kOk;
}

}  // namespace zuza
