// vavo.dat: reading it at start, loading it on the core message thread, the
// first state of a new device, and saving it.
//
// The writer emits the keys in a fixed order (not sorted); readers look keys
// up by name. Everything up to "tags" is the state body, which the periodic
// save compares with what is on disk; "stat" follows it, so the usage
// counters alone never cause a write.

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/log.h"
#include "base/named_values.h"
#include "base/string_parse.h"
#include "cloud/cloud_credentials.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "core/run_context.h"
#include "core/tag_map.h"
#include "core/usage_counters.h"
#include "files/bencoded_file.h"
#include "files/safe_save.h"
#include "folder_config/folder_config_cache.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "manager/settings_backup.h"
#include "manager/speed_scheduler.h"
#include "manager/state_migration.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/event_notifications_controller.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/setting_ids.h"
#include "settings/settings_events.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

constexpr char kStateFileName[] = "vavo.dat";

std::atomic<int64_t> g_version_change_time{0};

void SetPeerIdSetting(const PeerID& id) { g_main_settings.peer_id.Set(id.ToByteVector()); }

}  // namespace

int64_t GetVersionChangeTime() { return g_version_change_time.load(std::memory_order_relaxed); }

void VavoManager::ReadStateFile() {
  BencEntity state;
  const std::optional<std::string> path = GetStorageFilePath(kStateFileName);
  const int code = path ? LoadBencodedFile(path->c_str(), &state) : kLoadMissing;
  bool usable = code == kLoadOk || code == kLoadMissing;
  if (code == kLoadOk) {
    if (BencodedDict* dict = state.AsDict())
      loaded_state_ = std::make_unique<BencodedDict>(std::move(*dict));
    else
      usable = false;
  }
  ReportStateFile(usable);
}

void VavoManager::ReportStateFile(bool succeeded) {
  ReportStateFileAccess(kStateFileName, succeeded);
  core_state_->ReportSettingsFileAccess(kStateFileName, succeeded);
}

void VavoManager::MakeNewPeerId() {
  const PeerID id = PeerID::Generate();
  SetLocalPeerId(id);
  SetPeerIdSetting(id);
  LogNamedValue("My new PeerID", "%s", id.Format().c_str());
}

void VavoManager::LoadState() {
  CoreLock lock;
  const std::unique_ptr<BencodedDict> loaded = std::move(loaded_state_);
  const BencodedDict empty;
  const BencodedDict& state = loaded ? *loaded : empty;
  if (shutting_down_) return;
  Upgrade::BackupSettings(state);

  const BencEntity* version_entry = state.Find("version");
  const std::string version = state.GetString("version");
  if (state.Size() != 0) LogLine("Loading vavo.dat version %s, current version %s", version.c_str(), kStateVersion);

  bool supported = false;
  bool new_identity = false;
  if (version_entry) {
    if (version != kStateVersion) {
      g_version_change_time.store(CachedWallClockSeconds.load());
      GetStat().ReportUpgrade(version);
    }
    // An unparsable version packs as all bits set: it must not count as new.
    const uint32_t packed = ParseVersionPacked(version);
    supported = packed != kInvalidPackedVersion && packed > kOldestUnsupportedVersion;
  } else {
    g_version_change_time.store(CachedWallClockSeconds.load());
    GetStat().ReportUpgrade("");
  }

  // An unsupported file starts the counters empty, as a new installation.
  GetUsageCounters().Load(supported ? state : empty, SettingsView(g_main_settings));
  if (!supported) {
    LogMasked(kLogCore, "Unsupported or empty vavo.dat file");
    // Before the new identity's save, which writes their state.
    event_notifications_->Load(nullptr);
    StartWithEmptyConfig();
    speed_scheduler_->Load(nullptr);
  } else {
    const std::string stored_volume = state.GetString("volume_id");
    const std::string current_volume = VavoPlatformAPI::GetVolumeId();
    const ByteVector stored_id = g_main_settings.peer_id.Get();
    if (!stored_volume.empty() && stored_volume != current_volume) {
      LogMasked(kLogCore, "Volume change detected: old value: \"%s\" new value: \"%s\". Generate new PeerID",
                stored_volume.c_str(), current_volume.c_str());
      MakeNewPeerId();
      new_identity = true;
    } else if (stored_id.size() == PeerID::kSize) {
      const PeerID id = PeerID::FromBytes(stored_id);
      SetLocalPeerId(id);
      LogNamedValue("My PeerID", "%s", id.Format().c_str());
    } else {
      MakeNewPeerId();
      new_identity = true;
    }

    device_name_ = state.GetString("device");
    session_stats_->Init();
    {
      std::lock_guard<std::mutex> event_lock(event_id_mutex_);
      event_counter_ = static_cast<uint64_t>(state.GetInt64("next_event_id", 0));
    }
    if (state.GetInt64("paused") != 0 && run_context_->settings()->Get<bool>(kAllowPauseFromUi))
      pause_sources_.Add(PauseReasons::kUserSource, 0, nullptr);
    if (const BencodedDict* identity = state.GetDictConst("identity")) user_identity_ = UserIdentity::FromDict(*identity);
    if (user_identity_ && !user_identity_->IsValid()) user_identity_.reset();

    if (const BencodedDict* cloud = state.GetDictConst("cloud")) LoadCloudCredentials(*cloud);
    FolderConfigCache::Load(state, run_context_->main_settings());
    LoadFolders(state);
    LoadAccessRequests(state);
    speed_scheduler_->Load(state.GetDictConst("speed_schedule"));
    event_notifications_->Load(state.GetDictConst("notifications"));
    Upgrade::MigrateLoadedState(*this, state);
    // After the folders and jobs: the client maps them by their ids.
    StartManagedClient(state.GetDictConst("VYX"));
    // After the folders: the save writes them back as they were loaded.
    if (new_identity) SaveNewIdentity("VavoManager::LoadState");
  }

  if (!supported) StartManagedClient(nullptr);
  // Every handler of the history events is registered by now.
  history_reporter_->CloseRegistration();

  if (!core_ready_notified_) {
    core_ready_notified_ = true;
    GetCoreListenerList().Notify(&VavoCoreListener::OnCoreReady);
  }
  state_loaded_ = true;
  last_purge_time_ = CachedNowSeconds.load();
  // The my-devices folder is ready before any listener hears of the state.
  if (VavoMasterFolder* master = master_folder_controller_->GetMasterFolder()) master->CompleteInit();
  GetCoreListenerList().Notify(&VavoCoreListener::OnConfigLoaded);
  GetStat().SetPerformanceTime(Stat::PerformanceTime::kStateLoaded, CachedWallClockSeconds.load());
  GetStat().ReportPerformanceStats();
}

void VavoManager::LoadFolders(const BencodedDict& state) {
  const BencodedList* folders = state.GetListConst("folders");
  const BencodedList* jobs = state.GetListConst("transfer_jobs");
  const size_t expected = (folders ? folders->Size() : 0) + (jobs ? jobs->Size() : 0);
  load_progress_.Begin(static_cast<int64_t>(expected), state.GetInt64("total_entries", 0),
                       GetMonotonicMicroseconds());
  for (size_t i = 0; folders && i < folders->Size(); ++i) {
    const BencodedDict* saved = folders->GetDictConst(i);
    const int32_t type = saved ? saved->GetInt("folder_type", 0) : 0;
    if (saved && type == 0 && !core_ready_notified_) {
      core_ready_notified_ = true;
      GetCoreListenerList().Notify(&VavoCoreListener::OnCoreReady);
    }
    std::shared_ptr<BaseTransfer> folder = saved ? CreateFolderObject(type) : nullptr;
    if (!folder) {
      load_progress_.DropExpected();
      continue;
    }
    std::vector<CoreListenerEntry> listeners;
    GetCoreListenerList().NotifyEach([&listeners](const CoreListenerEntry& entry) { listeners.push_back(entry); });
    const bool loaded = folder->LoadFolderState(Upgrade::MigratedFolderState(*saved, *folder), listeners, disk_io_);
    if (const std::shared_ptr<VavoFilesController>& controller = folder->GetFilesController())
      controller->QueueCleanTempFiles();
    if (!loaded) {
      load_progress_.DropExpected();
      continue;
    }
    // Registration gives the folder a copy of every global listener.
    RegisterVavoFolder(folder);
    if (type == VavoMasterFolder::kFolderType) {
      if (auto* master = dynamic_cast<VavoMasterFolder*>(folder.get()))
        master_folder_controller_->SetMasterFolder(master);
    }
    load_progress_.CountLoaded(folder->GetSizeStats().TreeSize().GetFiles(), GetMonotonicMicroseconds());
  }
  if (!jobs) return;
  for (size_t i = 0; i < jobs->Size(); ++i) {
    const BencodedDict* saved = jobs->GetDictConst(i);
    std::vector<CoreListenerEntry> listeners;
    GetCoreListenerList().NotifyEach([&listeners](const CoreListenerEntry& entry) { listeners.push_back(entry); });
    std::shared_ptr<TransferJob> job = saved ? TransferJob::Load(*run_context_, *saved, disk_io_, listeners) : nullptr;
    // A share-files job kept long enough after its expiry is not restored.
    if (!job || job->ShouldBeRemoved()) {
      load_progress_.DropExpected();
      continue;
    }
    const int64_t files = job->GetSizeStats().TreeSize().GetFiles();
    RegisterTransferJob(std::move(job));
    load_progress_.CountLoaded(files, GetMonotonicMicroseconds());
  }
}

void VavoManager::StartWithEmptyConfig() {
  session_stats_->Init();
  MakeNewPeerId();
  char host[1024];
  device_name_ = gethostname(host, sizeof(host)) == 0 ? std::string(host, strnlen(host, sizeof(host))) : std::string();
  {
    std::lock_guard<std::mutex> event_lock(event_id_mutex_);
    event_counter_ = 0;
  }
  // With a user interface in use too: the new identity must not wait for a
  // later save.
  SaveNewIdentity("VavoManager::StartWithEmptyConfig");
}

void VavoManager::StartManagedClient(const BencodedDict* saved) {
  CoreLock lock;
  if (!config_ || managed_client_ || !management_agent_maker_) return;
  const BencodedDict* context = saved ? saved->GetDictConst("context") : nullptr;
  const bool saved_server = context && !context->GetString("management_server_address").empty();
  if (config_->vyx->host.empty() && !saved_server) return;
  managed_client_ = management_agent_maker_(run_context_);
  if (!managed_client_) return;
  managed_client_->Init(saved, config_->vyx);
  managed_client_->CheckConnection(true);
}

void VavoManager::SaveNewIdentity(const char* caller) {
  CoreLock lock;
  SaveSettings();
  if (!SaveState()) LogMasked(kLogCore, "%s: failed to save configuration file", caller);
}

bool VavoManager::WriteState(VavoSerializer* out) {
  ZUZA_DCHECK_CORE_LOCKED();
  out->AppendString("version").AppendString(kStateVersion);
  out->AppendString("volume_id").AppendString(VavoPlatformAPI::GetVolumeId().c_str());
  out->AppendString("device").AppendUtf8(device_name_);
  out->AppendString("next_event_id").AppendUInt64(GetEventCounter());
  out->AppendString("paused").AppendInt(pause_sources_.Has(PauseReasons::kUserSource) ? 1 : 0);
  uint64_t total_entries = 0;
  out->AppendString("folders").AppendRaw("l");
  for (const BaseTransfer* folder : sync_folders_) {
    if (!folder->Serialize(*out)) return false;
    total_entries += folder->GetSizeStats().TreeSize().GetFiles();
  }
  out->AppendRaw("e");
  out->AppendString("transfer_jobs").AppendRaw("l");
  for (const BaseTransfer* job : transfer_jobs_) {
    if (!job->Serialize(*out)) return false;
  }
  out->AppendRaw("e");
  out->AppendString("total_entries").AppendUInt64(total_entries);
  if (user_identity_) {
    BencodedDict identity;
    if (!user_identity_->ToDict(&identity)) return false;
    out->AppendString("identity").AppendEntity(identity);
  }
  BencodedDict cloud;
  SerializeCloudCredentials(cloud);
  out->AppendString("cloud").AppendEntity(cloud);
  FolderConfigCache::Save(out);
  SaveAccessRequests(out);
  BencodedDict notifications;
  event_notifications_->Save(notifications);
  out->AppendString("notifications").AppendEntity(notifications);
  if (managed_client_) {
    out->AppendString("VYX").AppendRaw("d");
    managed_client_->SaveState(*out);
    out->AppendRaw("e");
  }
  out->AppendString("speed_schedule");
  speed_scheduler_->Save(*out);
  BencodedDict settings;
  run_context_->settings()->SaveToDict(&settings);
  out->AppendString("sett").AppendEntity(settings);
  SerializeTags(out, agent_tags_);
  return true;
}

bool VavoManager::WriteStateFile(VavoSerializer* record) {
  GetUsageCounters().Save(*record);
  record->AppendRaw("e");
  const std::optional<std::string> path = GetStorageFilePath(kStateFileName);
  const bool saved = path && record->SaveToFile(path->c_str());
  ReportStateFile(saved);
  return saved;
}

bool VavoManager::SaveState() {
  ZUZA_DCHECK_CORE_LOCKED();
  VavoSerializer record;
  record.AppendRaw("d");
  if (!WriteState(&record)) return false;
  return WriteStateFile(&record);
}

bool VavoManager::SaveStateIfChanged() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (last_saved_state_.empty()) {
    VavoSerializer first;
    first.AppendRaw("d");
    if (!WriteState(&first) || first.CopyTo(&last_saved_state_) != 0) return false;
  }
  const int64_t now = CachedNowSeconds.load();
  if (last_periodic_save_ && now - *last_periodic_save_ < g_main_settings.config_save_interval.load(std::memory_order_relaxed)) return true;
  last_periodic_save_ = now;

  VavoSerializer record;
  record.AppendRaw("d");
  ByteVector body;
  if (!WriteState(&record) || record.CopyTo(&body) != 0) return false;
  if (body == last_saved_state_) return true;
  if (!WriteStateFile(&record)) return false;
  last_saved_state_ = std::move(body);
  return true;
}

}  // namespace zuza
