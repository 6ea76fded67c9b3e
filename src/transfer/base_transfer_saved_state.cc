// BaseTransfer's record in the manager's saved state: written by SaveState
// in a fixed key order, read back by LoadState, so that a record saved,
// loaded and saved again comes out byte for byte the same.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "history_reporter/transfer_event_handler.h"
#include "settings/setting_ids.h"
#include "discovery/known_hosts.h"
#include "history/peer_event_sink.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"

namespace zuza {

bool BaseTransfer::Serialize(VavoSerializer& out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  out.AppendRaw("d");
  const bool saved = SaveState(out);
  out.AppendRaw("e");
  return saved;
}

bool BaseTransfer::SaveState(VavoSerializer& out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  out.AppendString("folder_id").AppendUInt64(id_);
  out.AppendString("job_id").AppendUtf8(job_id_);
  out.AppendString("status_str").AppendUtf8(status_text_);
  out.AppendString("ui_name").AppendUtf8(ui_name_);
  out.AppendString("local_vavo").AppendInt(local_vavo_ ? 1 : 0);
  out.AppendString("path_patterns").AppendRaw("l");
  for (const auto& [key, path] : path_patterns_)
    out.AppendRaw("d").AppendString("key").AppendUtf8(key).AppendString("path").AppendUtf8(path).AppendRaw(
        "e");
  out.AppendRaw("e");
  BencodedDict key_dict;
  if (key_) key_->Save(key_dict, false);
  out.AppendString("key").AppendEntity(BencView(key_dict));
  if (acl_) {
    BencodedDict acl_dict;
    if (!acl_->Save(acl_dict)) return false;
    out.AppendString("acl").AppendEntity(BencView(acl_dict));
  }
  folder_state_->Serialize(out);
  discovery_settings_->WriteLabels(&out);
  known_hosts_->SaveState(&out);
  out.AppendString("peers").AppendRaw("l");
  for (const std::shared_ptr<VavoPeer>& peer : peers_) peer->Serialize(out);
  out.AppendRaw("e");
  out.AppendString("min_allowed_interface").AppendInt(min_allowed_interface_);
  out.AppendString("allowed_ssids").AppendRaw("l");
  for (const std::string& ssid : allowed_ssids_) out.AppendUtf8(ssid);
  out.AppendRaw("e");
  out.AppendString("date_added").AppendInt64(date_added_);
  if (files_controller_) files_controller_->SaveConfig(out);
  out.AppendString("size").AppendRaw("d");
  size_.Save(out);
  out.AppendRaw("e");
  out.AppendString("size_accum").AppendRaw("d");
  size_accum_.Save(out);
  out.AppendRaw("e");
  SaveCounters(out);
  BencodedDict settings;
  GetSettings()->SaveToDict(&settings);
  out.AppendString("sett").AppendEntity(BencView(settings));
  out.AppendString("metadata").AppendUtf8(metadata_);
  out.AppendString("start_id").AppendInt64(start_id_);
  return true;
}

void BaseTransfer::SaveCounters(VavoSerializer& out) const {
  out.AppendString("down_transferred").AppendUInt64(counters_.down_transferred);
  out.AppendString("up_transferred").AppendUInt64(counters_.up_transferred);
  out.AppendString("files_downloaded").AppendUInt64(counters_.files_downloaded);
  out.AppendString("disconnects").AppendUInt64(counters_.disconnects);
  out.AppendString("progress_down").AppendUInt64(counters_.progress_down);
  out.AppendString("last_vavo_completed").AppendUInt64(counters_.last_vavo_completed);
  out.AppendString("ever_connected").AppendInt(counters_.ever_connected ? 1 : 0);
}

void BaseTransfer::LoadCounters(const BencodedDict& saved) {
  counters_.down_transferred = static_cast<uint64_t>(saved.GetInt64("down_transferred"));
  counters_.up_transferred = static_cast<uint64_t>(saved.GetInt64("up_transferred"));
  counters_.files_downloaded = static_cast<uint64_t>(saved.GetInt64("files_downloaded"));
  counters_.disconnects = static_cast<uint64_t>(saved.GetInt64("disconnects"));
  counters_.progress_down = static_cast<uint64_t>(saved.GetInt64("progress_down"));
  counters_.last_vavo_completed = static_cast<uint64_t>(saved.GetInt64("last_vavo_completed"));
  counters_.ever_connected = saved.GetIntFlag("ever_connected");
}

void BaseTransfer::LoadDiscovery(const BencodedDict& saved) {
  known_hosts_->LoadState(saved);
  discovery_settings_->ReadLabels(saved);
}

bool BaseTransfer::LoadState(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (const BencodedDict* settings = saved.GetDictConst("sett")) GetSettings()->LoadFromDict(*settings);
  OnSettingsLoaded();
  ApplyTransferPriority(GetSettings()->Get<int32_t>(kFolderDefaultsTransferPriority));

  const TransferHost* host = GetTransferHost();
  const BencodedDict* key_dict = saved.GetDictConst("key");
  if (key_dict) {
    if (std::shared_ptr<FolderKey> key = FolderKey::Load(host ? host->GetUserIdentity() : nullptr, *key_dict))
      key_ = std::move(key);
  }
  if (!key_) {
    ErSetError(ErrorScope::kFolderSetup, VAVO_ERROR::SE_SM_INVALID_SECRET, false, "");
    const std::string shown = key_dict ? key_dict->ToJson() : "nullptr";
    LogMaskedStrict(kLogCore, "SF[%O]: failed to load key from config, dict = %S", &GetLogKey(),
                    shown.c_str());
    return false;
  }

  // A record an older version saved has been brought up to date by now: the
  // manager hands every folder its record migrated (Upgrade::MigrateFolderState)
  // before the folder reads it, so that the key above is found in its place.
  disk_io_ = std::move(disk_io);
  if (const BencodedDict* size = saved.GetDictConst("size")) size_.Load(*size);
  if (const BencodedDict* size = saved.GetDictConst("size_accum")) size_accum_.Load(*size);

  // An access list beside a key that is not certificate-managed was never
  // written by SaveState: it is skipped.
  const BencodedDict* acl_dict = saved.GetDictConst("acl");
  if (acl_dict && key_->IsManaged()) {
    auto& managed = static_cast<ManagedFolderKey&>(*key_);
    std::shared_ptr<FolderACL> acl =
        FolderACL::FolderACLFromDict(managed.GetRootCertificate(), *acl_dict, this);
    if (acl) {
      AdoptACL(acl);
      managed.SetACL(std::move(acl));
      change_strategy_task_.Schedule("Folder loaded");
    }
  }

  LoadDiscovery(saved);
  id_ = static_cast<uint64_t>(saved.GetInt64("folder_id"));
  job_id_ = saved.GetString("job_id");
  status_text_ = saved.GetString("status_str");
  ui_name_ = saved.GetString("ui_name");
  EnsureFolderId();
  event_handler_->SetFolderId(id_);
  event_handler_->SetJobId(job_id_);
  event_handler_->SetFolderName(GetName());
  if (saved.GetIntFlag("local_vavo")) EnableLocalVavoMode();
  metadata_ = saved.GetString("metadata");
  date_added_ = saved.GetInt64("date_added");
  folder_state_->Load(saved);
  InitRunState(IsActive());

  files_controller_ = LoadFilesController(saved);
  if (files_controller_) files_controller_->SetListener(this);
  if (files_controller_ && acl_) acl_->SetFilesController(files_controller_, *key_);

  if (const BencodedList* patterns = saved.GetListConst("path_patterns")) {
    for (size_t i = 0; i < patterns->Size(); ++i) {
      const BencodedDict* element = patterns->GetDictConst(i);
      if (!element || !element->Find("key") || !element->Find("path")) continue;
      path_patterns_[element->GetString("key")] = element->GetString("path");
    }
  }
  LoadPeers(saved);
  min_allowed_interface_ = saved.GetInt("min_allowed_interface");
  if (const BencodedList* ssids = saved.GetListConst("allowed_ssids")) {
    for (size_t i = 0; i < ssids->Size(); ++i) allowed_ssids_.insert(ssids->GetString(i));
  }
  LoadCounters(saved);
  if (!peers_.empty()) counters_.ever_connected = true;
  // A record older than the peers' own times lost its last sync: the latest
  // one the peers remember stands for it.
  if (counters_.last_vavo_completed == 0) {
    for (const std::shared_ptr<VavoPeer>& peer : peers_)
      counters_.last_vavo_completed = std::max(counters_.last_vavo_completed, peer->GetLastVavoCompleted());
  }
  if (files_controller_) update_peers_stat_task_.Schedule("Folder initialized");
  SetStartId(saved.GetInt64("start_id"));
  return true;
}

void BaseTransfer::LoadPeers(const BencodedDict& saved) {
  const BencodedList* saved_peers = saved.GetListConst("peers");
  if (!saved_peers) return;
  const int64_t max_age =
      int64_t{run_context_->main_settings()->peer_expiration_days.load(std::memory_order_relaxed)} * 86400;
  const int64_t now = CachedWallClockSeconds.load();
  PeerEventSink* events = GetPeerEventSink();
  for (size_t i = 0; i < saved_peers->Size(); ++i) {
    const BencodedDict* element = saved_peers->GetDictConst(i);
    if (!element) continue;
    const int32_t position = static_cast<int32_t>(i);
    std::shared_ptr<VavoPeer> peer =
        VavoPeer::VavoPeerFromState(GetSettings(), *element, position, this, run_context_->main_settings());
    if (!peer || FindPeer(peer->GetPeerID())) continue;
    if (now - static_cast<int64_t>(peer->GetLastSeen()) >= max_age) continue;
    // As a record made when a device is found, its index is its place in
    // the availability table.
    peer->SetSlotIndex(position);
    if (events && !peer->GetName().empty()) events->SetPeerName(peer->GetPeerID(), peer->GetName());
    peers_.push_back(std::move(peer));
    SortPeers();
  }
}

}  // namespace zuza
