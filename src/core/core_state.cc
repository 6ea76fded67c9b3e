#include "core/core_state.h"

#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "netconfig/network_interfaces.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr int32_t kResourceCheckTicks = 60;
constexpr int32_t kDefaultDelaySeconds = 5;
constexpr int32_t kTrackerConnectionDelaySeconds = 30;
constexpr int32_t kTrackerListDelaySeconds = 35;
constexpr uint64_t kMebibyte = 1048576;
constexpr char kStateFileName[] = "vavo.dat";
constexpr char kSettingsFileName[] = "settings.dat";

constexpr auto kError = BaseError::ErrorType::kError;
constexpr auto kWarning = BaseError::ErrorType::kWarning;

std::atomic<CoreState*> g_core_state{nullptr};

const char* KindWord(const BaseCoreError& entry) {
  return entry.GetType() == kError ? "error" : "warning";
}

int Number(VAVO_ERROR code) {
  return static_cast<int>(code);
}

}  // namespace

CoreState::CoreState(std::unique_ptr<CoreStateSources> sources, SettingsView settings)
    : sources_(std::move(sources)), settings_(settings) {
  RegisterCoreListener(CoreListenerEntry(this, "CoreState"));
  g_core_state.store(this);
}

CoreState::~CoreState() {
  CoreState* self = this;
  g_core_state.compare_exchange_strong(self, nullptr);
  UnregisterCoreListener(this);
  changed_.DisconnectAll();
}

void CoreState::AddError(BaseError::ErrorType type, VAVO_ERROR code, std::string text, int32_t delay_seconds,
                         int32_t priority) {
  RunOnMessageThread([this, type, code, text = std::move(text), delay_seconds, priority] {
    auto found = entries_.find(code);
    if (found != entries_.end()) {
      found->second->ClearExpiry();
      return;
    }
    std::shared_ptr<BaseCoreError> entry;
    switch (type) {
      case kError:
        entry = std::make_shared<CoreError>(code, text, delay_seconds);
        break;
      case kWarning:
        entry = std::make_shared<CoreWarning>(code, text, delay_seconds);
        break;
      default:
        LogAssertFailed(__FILE__, __LINE__);
        return;
    }
    entry->SetPriority(priority);
    AddError(std::move(entry));
  });
}

void CoreState::AddError(std::shared_ptr<BaseCoreError> entry) {
  RunOnMessageThread([this, entry = std::move(entry)] {
    if (!entry || entries_.contains(entry->GetCode())) return;
    const VAVO_ERROR code = entry->GetCode();
    LogMaskedStrict(kLogCore, "CoreState: added pending %s - code: %d, message: \"%s\", delay: %d sec",
                    KindWord(*entry), Number(code), GetVavoErrorText(code).c_str(),
                    static_cast<int>(entry->GetActivationDelay()));
    entries_.emplace(code, entry);
    if (entry->IsActive()) NotifyErrorActivated(entry);
  });
}

void CoreState::RemoveError(VAVO_ERROR code, int64_t delay_seconds) {
  RunOnMessageThread([this, code, delay_seconds] {
    auto found = entries_.find(code);
    if (found == entries_.end()) return;
    if (delay_seconds > 0) {
      // The first scheduled removal stands.
      if (!found->second->HasExpiry()) found->second->SetExpiryTime(GetMonotonicSeconds() + delay_seconds);
      return;
    }
    const bool was_active = found->second->IsActive();
    entries_.erase(found);
    if (!was_active) return;
    LogMasked(kLogCore, "CoreState: removed error - code: %d, message: \"%s\"", Number(code),
              GetVavoErrorText(code).c_str());
    changed_.Emit(Event::kChanged);
  });
}

bool CoreState::HasError(VAVO_ERROR code, bool refresh) {
  if (refresh) Refresh();
  return entries_.contains(code);
}

std::shared_ptr<BaseCoreError> CoreState::GetError(VAVO_ERROR code) const {
  auto found = entries_.find(code);
  return found == entries_.end() ? nullptr : found->second;
}

std::vector<CoreErrorInfo> CoreState::GetErrors(bool refresh) {
  if (refresh) Refresh();
  std::vector<CoreErrorInfo> errors;
  for (const auto& [code, entry] : entries_) {
    if (!entry->IsActive()) continue;
    std::shared_ptr<BencodedDict> details;
    if (entry->HasDetails()) {
      details = std::make_shared<BencodedDict>();
      entry->FillDetails(*details);
    }
    errors.push_back({entry->GetType(), code, entry->GetText(), entry->GetLastUpdated(), entry->GetPriority(),
                      std::move(details)});
  }
  return errors;
}

void CoreState::Tick() {
  if (--resource_countdown_ <= 0) {
    CheckResources();
    resource_countdown_ = kResourceCheckTicks;
  }
  Refresh();
  // Listeners and slots run inside the walk and may change the registry:
  // walk the codes as they were.
  std::vector<VAVO_ERROR> codes;
  codes.reserve(entries_.size());
  for (const auto& [code, entry] : entries_) codes.push_back(code);
  uint64_t errors = 0;
  uint64_t warnings = 0;
  for (VAVO_ERROR code : codes) TickEntry(code, &errors, &warnings);
  active_errors_.store(errors);
  active_warnings_.store(warnings);
}

void CoreState::TickEntry(VAVO_ERROR code, uint64_t* errors, uint64_t* warnings) {
  auto found = entries_.find(code);
  if (found == entries_.end()) return;
  const std::shared_ptr<BaseCoreError> entry = found->second;
  const std::string text = entry->GetText();
  if (!entry->IsValid()) {
    const bool announced = entry->HasExpiry() && entry->IsActive();
    entries_.erase(found);
    if (!announced) return;
    LogMasked(kLogCore, "CoreState: removed error - code: %d, message: \"%s\"", Number(code), text.c_str());
    changed_.Emit(Event::kChanged);
    return;
  }
  if (!entry->IsActive()) {
    if (GetMonotonicSeconds() < entry->GetCreationTime() + entry->GetActivationDelay()) return;
    entry->SetActive(true);
    LogMasked(kLogCore, "CoreState: activated %s - code: %d, message: \"%s\"", KindWord(*entry), Number(code),
              text.c_str());
    changed_.Emit(Event::kChanged);
    NotifyErrorActivated(entry);
    // A slot or listener may have withdrawn it meanwhile.
    found = entries_.find(code);
    if (found == entries_.end() || found->second != entry || !entry->IsActive()) return;
  }
  switch (entry->GetType()) {
    case kError:
      ++*errors;
      break;
    case kWarning:
      ++*warnings;
      break;
    default:
      LogAssertFailed(__FILE__, __LINE__);
  }
}

void CoreState::CheckResources() {
  if (!sources_) return;
  const CoreStateSources::Memory memory = sources_->GetMemory();
  if (memory.total == 0 || memory.process == 0) return;
  LogMasked(kLogCore, "CoreState: Total memory: %Lu, used by Zuza: %Lu, percentage used: %0.2lf",
            static_cast<unsigned long long>(memory.total), static_cast<unsigned long long>(memory.process),
            100.0 * static_cast<double>(memory.process) / static_cast<double>(memory.total));
  LogMasked(kLogCore, "CoreState: Cpu load: %u", sources_->GetSystemCpuLoad());
  LogMasked(kLogCore, "CoreState: Process cpu load: %u", sources_->GetProcessCpuLoad());
  LogMasked(kLogCore, "CoreState: Network interfaces:");
  for (const auto& [name, interface] : GetNetworkInterfaces()) {
    LogMasked(kLogCore, "CoreState: Interface name: %s mac: %s", name.c_str(), interface.mac.c_str());
    for (const SockAddr& address : interface.addresses) LogMasked(kLogCore, "CoreState:  Addr: %A", &address);
  }

  // Above 90 percent, compared exactly.
  if (memory.process * 10 > memory.total * 9)
    AddError(kError, VAVO_ERROR::SE_NOT_ENOUGH_MEMORY, "", kDefaultDelaySeconds, 0);
  else
    RemoveError(VAVO_ERROR::SE_NOT_ENOUGH_MEMORY, 0);

  const int32_t threshold_mib = settings_->free_space_warning_threshold.load();
  const uint64_t threshold = threshold_mib > 0 ? static_cast<uint64_t>(threshold_mib) * kMebibyte : 0;
  auto is_low = [&](const std::string& path) {
    const CoreStateSources::DriveSpace drive = sources_->GetDriveSpace(path);
    return drive.capacity > drive.free && drive.free < threshold;
  };
  int32_t scope = 0;
  if (is_low(sources_->GetFoldersStoragePath())) scope |= CoreWarningFreeSpace::kFoldersStorageLow;
  if (is_low(sources_->GetFilesDefaultPath())) scope |= CoreWarningFreeSpace::kFilesDefaultLow;
  if (scope == 0) {
    RemoveError(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE, 0);
  } else if (auto existing =
                 ErrorCodeCast<CoreWarningFreeSpace>(GetError(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE))) {
    existing->SetScope(scope);
  } else {
    AddError(std::make_shared<CoreWarningFreeSpace>(scope, kDefaultDelaySeconds));
  }
}

void CoreState::Refresh() {
  CoreLock lock;
  if (!sources_) return;
  if (sources_->AreTrackerListsAvailable()) {
    RemoveError(VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR, 0);
    if (const std::optional<bool> missing = sources_->IsTrackerConnectionMissing()) {
      if (*missing)
        AddError(kWarning, VAVO_ERROR::SE_NO_TRACKER_CONNECTION, "", kTrackerConnectionDelaySeconds, 0);
      else
        RemoveError(VAVO_ERROR::SE_NO_TRACKER_CONNECTION, 0);
    }
  } else {
    AddError(kError, VAVO_ERROR::SE_NO_TRACKER_LIST_ERROR, "", kTrackerListDelaySeconds, 0);
    RemoveError(VAVO_ERROR::SE_NO_TRACKER_CONNECTION, 0);
  }

  const std::optional<CoreStateSources::MasterFolderErrors> master = sources_->GetMasterFolderErrors();
  if (master) {
    if (auto existing =
            ErrorCodeCast<CoreWarningMasterFolderError>(GetError(VAVO_ERROR::SE_MASTER_FOLDER_ERROR))) {
      if (master->codes.empty())
        RemoveError(VAVO_ERROR::SE_MASTER_FOLDER_ERROR, 0);
      else
        existing->SetErrors(master->codes);
    } else if (!master->codes.empty()) {
      AddError(std::make_shared<CoreWarningMasterFolderError>(master->codes, kDefaultDelaySeconds));
    }
  }
  if (master && master->not_enough_free_space)
    AddError(kError, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, "", kDefaultDelaySeconds, 0);
  else
    RemoveError(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, 0);
}

void CoreState::SetNetworkAvailable(bool available) {
  if (available)
    RemoveError(VAVO_ERROR::SE_NO_NETWORK, 0);
  else
    AddError(kError, VAVO_ERROR::SE_NO_NETWORK, "", kDefaultDelaySeconds, 0);
}

void CoreState::CheckNetworkAtStart() {
  if (!sources_) return;
  if (const std::optional<bool> available = sources_->IsNetworkAvailable()) SetNetworkAvailable(*available);
}

void CoreState::SetTrackerTime(int64_t tracker_time) {
  if (tracker_time == -1) return;
  // Both as 32-bit values; the difference wraps as theirs would.
  const auto now = static_cast<uint32_t>(CachedWallClockSeconds.load());
  time_difference_ = static_cast<int32_t>(now - static_cast<uint32_t>(tracker_time));
  EvaluateTimeDifference();
}

void CoreState::RecheckTimeDifference() {
  EvaluateTimeDifference();
}

void CoreState::EvaluateTimeDifference() {
  const int32_t max_difference = settings_->vavo_max_time_diff.load();
  if (max_difference > 0 && std::llabs(time_difference_) > max_difference / 2)
    AddError(kError, VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "", kDefaultDelaySeconds, 0);
  else
    RemoveError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, 0);
}

void CoreState::ReportSettingsFileAccess(std::string_view file_name, bool succeeded) {
  if (file_name != kStateFileName && file_name != kSettingsFileName) return;
  CoreLock lock;
  if (const std::shared_ptr<BaseCoreError> entry = GetError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS)) {
    const auto files = std::dynamic_pointer_cast<SettingsFilesError>(entry);
    if (!files) return;
    if (succeeded)
      files->RemoveFile(file_name);
    else
      files->AddFile(file_name);
    if (files->GetFiles().empty()) RemoveError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS, 0);
    return;
  }
  if (succeeded) return;
  auto files = std::make_shared<SettingsFilesError>();
  files->AddFile(file_name);
  AddError(std::move(files));
}

void CoreState::NotifyErrorActivated(const std::shared_ptr<BaseCoreError>& entry) {
  GetCoreListenerList().Notify(&VavoCoreListener::OnCoreStateChanged, entry);
}

CoreState* GetCoreState() {
  return g_core_state.load();
}

}  // namespace zuza
