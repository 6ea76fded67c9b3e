// The web UI's per-folder preferences and maintenance: the preferences
// dialog of a folder (relay, tracker, LAN search, known hosts, pause and
// stop, archive, transfer priority), its selective-sync mode, its known
// hosts, a forced rescan, the archived copy of a file, and the queue of
// files still being exchanged with one peer.
//
// Every action takes the core lock and refuses once the registry shuts
// down.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "base/number_text.h"
#include "base/string_parse.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "entries/vavo_node_base.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/files_availability.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "logging/debug_options.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

constexpr char kNoFolder[] = "can't find folder by folderid";
constexpr int64_t kHighestTransferPriority = 4;
constexpr uint64_t kDefaultQueueLength = 50;

VavoFolder* AsFolder(BaseTransfer& transfer) {
  return dynamic_cast<VavoFolder*>(&transfer);
}

void LogClearing(const BaseTransfer& transfer) {
  LogLine("Clearing folder contents for selective sync folder '%S'.", transfer.GetPath().c_str());
}

// The transfer priority the request gives: 0 to 4.
std::optional<BaseTransfer::PriorityType> ReadTransferPriority(const BencodedDict& params) {
  const char* text = params.GetStringPtr("transferpriority");
  int64_t number = 0;
  if (!text || !*text || StrToInt64(text, &number) != 0 || number < 0 || number > kHighestTransferPriority)
    return std::nullopt;
  return static_cast<BaseTransfer::PriorityType>(number);
}

// The queue's walk: the entries wanted for download, in tree order, below
// the root (a subtree is entered only through a wanted folder).
template <typename Visit>
void ForEachWantedEntry(const VavoFileEntryTree& tree, Visit&& visit) {
  using Node = VavoNodeBase<VavoFileEntry>;
  std::vector<const Node*> pending;
  auto push_children = [&pending](const Node& node) {
    const size_t first = pending.size();
    for (const Node* child : node.GetChildren()) pending.push_back(child);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };
  push_children(*tree.GetRoot());
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    VavoFileEntry* entry = node->GetData();
    if (!entry || !entry->IsWantedForDownload()) continue;
    visit(*entry);
    push_children(*node);
  }
}

void AppendQueueItem(BencodedList& files, const char* action, const VavoFileEntry& entry) {
  BencodedDict* item = files.AddDict();
  item->SetTextCStr("action", action);
  item->SetText("file", entry.GetPath());
  item->SetInt64("size", entry.size);
}

}  // namespace

bool DeletesToTrash(BaseTransfer& transfer) {
  if (const std::shared_ptr<VavoFilesController>& files = transfer.GetFilesController())
    return files->IsArchiveEnabled();
  const VavoFolder* folder = AsFolder(transfer);
  return folder && folder->UsesSyncTrash();
}

void SetDeletesToTrash(BaseTransfer& transfer, bool on) {
  if (VavoFolder* folder = AsFolder(transfer)) {
    folder->SetUsesSyncTrash(on);
  } else if (const std::shared_ptr<VavoFilesController>& files = transfer.GetFilesController()) {
    files->SetArchiveEnabled(on);
  }
}

void WriteTransferPreferences(BaseTransfer& transfer, BencodedDict& value) {
  const TransferSettings& settings = *transfer.GetSettings();
  value.SetBool("relay", !HasFeature(kFeatureNoRelay) && settings.Get<bool>(kFolderDefaultsUseRelay));
  value.SetBool("usetracker", settings.Get<bool>(kFolderDefaultsUseTracker));
  value.SetBool("searchlan", transfer.GetDiscoverySettings().GetSearchLan());
  value.SetBool("usehosts", transfer.GetKnownHosts().GetUseKnownHosts());
  const std::shared_ptr<FolderKey>& key = transfer.GetKey();
  value.SetBool("iswritable", key && key->IsReadWrite());
  value.SetBool("paused", transfer.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason));
  value.SetBool("stopped", transfer.GetFolderState()->IsStopped());
}

void ApplyTransferPreferences(BaseTransfer& transfer, const TransferPreferenceChanges& changes) {
  TransferSettings& settings = *transfer.GetSettings();
  if (changes.relay) settings.SetByIndex<bool>(kFolderDefaultsUseRelay, *changes.relay);
  if (changes.usetracker) settings.SetByIndex<bool>(kFolderDefaultsUseTracker, *changes.usetracker);
  if (changes.searchlan) transfer.GetDiscoverySettings().SetSearchLan(*changes.searchlan);
  if (changes.usehosts) transfer.GetKnownHosts().SetUseKnownHosts(*changes.usehosts);
  if (changes.overwrite) {
    if (const std::shared_ptr<VavoFilesController>& files = transfer.GetFilesController())
      files->SetOverwriteChanges(*changes.overwrite);
  }
  if (changes.stopped) {
    if (*changes.stopped) {
      transfer.Stop(false);
    } else {
      transfer.Start(false);
    }
  }
  if (changes.paused) {
    if (*changes.paused) {
      transfer.Pause(FolderState::kPausedByUser, "");
    } else {
      transfer.Unpause(FolderState::kPausedByUser);
    }
  }
}

void ApplyTransferPreferences(BaseTransfer& transfer, const BencodedDict& params) {
  const auto flag = [&params](const char* key) -> std::optional<bool> {
    const char* text = params.GetStringPtr(key);
    return text ? std::optional<bool>(StringToBool(text)) : std::nullopt;
  };
  ApplyTransferPreferences(
      transfer,
      TransferPreferenceChanges{flag("relay"), flag("usetracker"), flag("searchlan"), flag("usehosts"),
                                flag("override"), flag("stopped"), flag("paused")});
}

unsigned VavoJSApi::ApiFolderPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Folder(params, "id", kNoFolder);
  if (!transfer) return kFailed;

  BencodedDict* value = result.AddDict("value");
  WriteTransferPreferences(*transfer, *value);
  const VavoFolder* folder = AsFolder(*transfer);
  value->SetBool("selectivesync", folder && folder->IsSelective());
  value->SetBool("deletetotrash", DeletesToTrash(*transfer));
  const std::shared_ptr<FolderKey>& key = transfer->GetKey();
  const bool writable = key && key->IsReadWrite();
  if (key && !key->IsManaged()) {
    if (const std::shared_ptr<VavoSecret> secret = key->GetSecret()) {
      value->SetInt64("secrettype", static_cast<int64_t>(secret->GetType()));
      const bool can_encrypt = secret->SupportsEncryption();
      value->SetBool("canencrypt", can_encrypt);
      if (writable) value->SetText("readonlysecret", secret->GetReadOnlyText());
      if (can_encrypt) value->SetText("encryptedsecret", secret->GetEncryptionText());
    }
  }
  if (!writable && transfer->GetFilesController())
    value->SetBool("override", transfer->GetSettings()->Get<bool>(kOverwriteChanges));
  const BaseTransfer::PriorityComparator* order = transfer->GetPriorityComparator();
  value->SetInt64("transferpriority", order ? static_cast<int64_t>(order->GetPriority()) : 0);
  return kOk;
}

unsigned VavoJSApi::ApiSetFolderPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Folder(params, "id", kNoFolder);
  if (!transfer) return kFailed;

  ApplyTransferPreferences(*transfer, params);
  if (const char* text = params.GetStringPtr("deletetotrash")) SetDeletesToTrash(*transfer, StringToBool(text));
  const VavoFolder* folder = AsFolder(*transfer);
  const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController();
  if (const char* text = params.GetStringPtr("clearfoldercontents");
      text && StringToBool(text) && folder && folder->IsSelective() && files) {
    LogClearing(*transfer);
    files->QueueCleanDownloadedFiles();
  }
  // What was applied above stays applied when the priority is refused.
  const std::optional<BaseTransfer::PriorityType> priority = ReadTransferPriority(params);
  if (!priority) return Fail(result, "Priority value is not valid");
  transfer->SetTransferPriority(*priority);
  return kOk;
}

unsigned VavoJSApi::ApiSetSelectiveSync(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Folder(params, "folderid", kNoFolder);
  if (!transfer) return kFailed;
  const char* clear_text = params.GetStringPtr("clearfoldercontents");
  bool clear = clear_text && StringToBool(clear_text);

  const VavoFolder* folder = AsFolder(*transfer);
  bool selective = folder && folder->IsSelective();
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  if (const char* text = params.GetStringPtr("selectivesync")) {
    selective = StringToBool(text);
    const char* suffix = !selective ? ""
                         : clear    ? " and download files will be purged"
                                    : " and downloaded files will be preserved";
    LogLine("Folder sync level being set to %s sync mode for folder '%S'%s.", selective ? "selective" : "full",
            transfer->GetPath().c_str(), suffix);
    code = transfer->SetSelectiveVavoMode(selective, true, nullptr);
    if (code != VAVO_ERROR::SE_NO_ERROR) clear = false;
  }
  // The files controller switches its mode from its own queue; the clearing
  // queued behind the switch runs in the mode asked for, so it goes by that
  // mode rather than the one still in force now.
  if (clear && selective && transfer->GetFilesController()) {
    LogClearing(*transfer);
    transfer->GetFilesController()->QueueCleanDownloadedFiles();
  }
  BencodedDict* value = result.AddDict("value");
  value->SetInt("error", static_cast<int32_t>(code));
  if (code != VAVO_ERROR::SE_NO_ERROR) value->SetText("message", GetVavoErrorText(code));
  return kOk;
}

unsigned VavoJSApi::ApiKnownHosts(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Transfer(params, kNoFolder);
  if (!transfer) return kFailed;
  BencodedList* list = result.AddList("value");
  int64_t index = 0;
  for (const std::string& peer : transfer->GetKnownHosts().GetList()) {
    BencodedDict* item = list->AddDict();
    item->SetText("peer", peer);
    item->SetInt64("index", index++);
  }
  return kOk;
}

unsigned VavoJSApi::ApiSetKnownHosts(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Transfer(params, "'folderid', 'hosts' parameters are required");
  if (!transfer) return kFailed;
  // The folder's own copy of the text; its listeners hand the new list to
  // discovery. A read-only value is refused (and logged) by the store.
  transfer->GetSettings()->SetByIndex<std::string>(kFolderDefaultsKnownHosts, params.GetString("hosts"));
  return kOk;
}

unsigned VavoJSApi::ApiGetArchiveFilePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Folder(params, "folderid", kNoFolder);
  if (!transfer) return kFailed;
  const char* text = params.GetStringPtr("hash");
  if (!text) return Fail(result, "'hash' value is invalid");
  const std::optional<ByteVector> hash = Base64Decode(text);
  if (!hash) return Fail(result, "invalid hash is specified");
  std::string path;
  if (const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController()) {
    if (VavoTrashFolder* archive = files->GetArchive()) path = archive->FindDeletedFile(*hash).path;
  }
  result.SetText("value", path);
  return kOk;
}

unsigned VavoJSApi::ApiRescanFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Folder(params, "id", "Can't find folder by id");
  if (!transfer) return kFailed;
  if (const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController()) files->ForceScan("");
  return kOk;
}

unsigned VavoJSApi::ApiSetFileMode(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  uint64_t folder_id = 0;
  if (const char* text = params.GetStringPtr("folderid"); text && *text && StrToUInt64(text, &folder_id) != 0)
    return Fail(result, "'folderid' parameter must be a number");
  const std::string path = params.GetString("path");
  const char* selected_text = params.GetStringPtr("selected");
  const bool selected = selected_text && StringToBool(selected_text);
  const char* from_all_text = params.GetStringPtr("removefromall");
  const bool remove_from_all = from_all_text && StringToBool(from_all_text);

  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BaseTransfer* transfer = manager->FindFolderById(folder_id);
  if (!transfer) return Fail(result, "No folder with such id");
  const VavoFolder* folder = AsFolder(*transfer);
  if (!folder || !folder->IsSelective()) return Fail(result, "The folder is not in selective sync mode");
  const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController();
  VavoNode* node = files ? files->GetTree().FindNode(path) : nullptr;
  VavoFileEntry* entry = node ? node->GetData() : nullptr;
  if (!entry || !(remove_from_all || entry->type == EntryType::kFolder || selected != entry->IsSelectedForDownload()))
    return kOk;
  if (selected) {
    files->GetStrategy()->SelectForDownload(entry);
  } else {
    files->GetStrategy()->Deselect(entry, remove_from_all);
  }
  return kOk;
}

unsigned VavoJSApi::ApiQueue(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  uint64_t max = kDefaultQueueLength;
  if (const char* text = params.GetStringPtr("max"); text && (StrToUInt64(text, &max) != 0 || max == 0))
    return Fail(result, "'max' must be a positive number");

  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  uint64_t id = 0;
  const char* id_text = params.GetStringPtr("id");
  BaseTransfer* transfer =
      id_text && StrToUInt64(id_text, &id) == 0 && id != 0 ? manager->FindTransferById(id) : nullptr;
  if (!transfer) return Fail(result, kNoFolder);
  const std::shared_ptr<VavoPeer> peer = transfer->FindPeer(PeerID::FromString(params.GetString("peer")));
  if (!peer) return Fail(result, "can't find peer by peer_id");
  const std::shared_ptr<VavoFilesController>& files = transfer->GetFilesController();
  if (!files) return Fail(result, "folder is incorrect");

  const TransferSettings& settings = *transfer->GetSettings();
  const FilesAvailability& availability = files->GetPeerAvailability();
  BencodedDict* value = result.AddDict("value");
  BencodedList* list = value->AddList("files");
  std::vector<VavoFileEntryRef> downloads;
  uint64_t total = 0;
  ForEachWantedEntry(files->GetTree(), [&](VavoFileEntry& entry) {
    if (!entry.NeedsDownload(settings)) return;
    if (availability.GetPeerFileInfo(*peer, entry, false) != 0 && ++total <= max)
      downloads.emplace_back(&entry);
    if (availability.GetPeerPartialInfo(*peer, entry) != 0 && ++total <= max) AppendQueueItem(*list, "up", entry);
  });
  if (const BaseTransfer::PriorityComparator* order = transfer->GetPriorityComparator())
    std::sort(downloads.begin(), downloads.end(), *order);
  for (const VavoFileEntryRef& ref : downloads) {
    if (const VavoFileEntry* entry = ref.Resolve()) AppendQueueItem(*list, "down", *entry);
  }
  value->SetInt64("totalfiles", static_cast<int64_t>(total));
  return kOk;
}

}  // namespace zuza
