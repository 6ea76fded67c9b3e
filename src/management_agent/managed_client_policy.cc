// The console's policy: its sections applied in a fixed order (schedule,
// storages, advanced settings, folders, connectivity settings, tags), one
// status of them all, and the end of an application: the bind port check,
// the "Apply policy" history event and, on success, the new policy id.
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "cloud/cloud_config.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "core/run_context.h"
#include "core/tag_map.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_event_types.h"
#include "history_reporter/history_reporter.h"
#include "logging/debug_options.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_event_handler.h"
#include "manager/network_change_message.h"
#include "manager/pause_reasons.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_state.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/network_settings.h"
#include "settings/setting_ids.h"
#include "settings/settings_dict.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The "Apply policy" history event.
constexpr int32_t kApplyPolicyEventType = ToInt(HistoryEventType::kApplyPolicy);
constexpr int32_t kApplyPolicyEventLevel = 4;
constexpr int32_t kApplyPolicyEventCode = 1;
// The class bit of a setting whose change reloads the network.
constexpr uint32_t kNetworkReloadClass = 0x02;

bool IsSettingsFileInaccessible() {
  CoreState* core_state = GetCoreState();
  return core_state && core_state->HasError(VAVO_ERROR::SE_SETTINGS_NO_ACCESS, false);
}

// An empty list turns the schedule off; rules that set no cell fail the
// section.
int ApplySchedule(const BencodedList& rules) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return ManagedClient::kPolicyFailed;
  SpeedScheduler& scheduler = manager->GetSpeedScheduler();
  if (rules.Size() == 0) {
    scheduler.Disable();
    return ManagedClient::kPolicyApplied;
  }
  if (!SpeedScheduler::IsRuleList(rules)) return ManagedClient::kPolicyFailed;
  return scheduler.SetRules(rules) ? ManagedClient::kPolicyApplied : ManagedClient::kPolicyFailed;
}

// The console's tags replace the agent's without a word back to it: the
// listeners are not told, so no "tags" message answers the policy.
int ApplyAgentTags(const BencodedList& list) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return ManagedClient::kPolicyFailed;
  std::optional<TagMap> tags = TagsFromBencodedList(list);
  if (!tags) return ManagedClient::kPolicyFailed;
  manager->ReplaceAgentTags(std::move(*tags), false);
  return ManagedClient::kPolicyApplied;
}

// A port of 0, as a number or as text, asks for no port at all.
bool IsZeroPort(const BencEntity& value) {
  if (value.IsString()) return value.GetString() == "0";
  return (value.type() == kBencInt || value.type() == kBencInt64) && value.GetInt64() == 0;
}

}  // namespace

int ManagedClient::ApplyPolicy(const BencodedDict& policy) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (IsSettingsFileInaccessible()) return 0;
  const int64_t id = policy.GetInt64("id", -1);
  const BencodedDict* advanced = policy.GetDictConst("advanced_settings");
  const bool bind_port_given = advanced && advanced->GetInt64("bind_port", 0) != 0;
  const long long logged_id = static_cast<long long>(id);
  int status = 0;

  if (const BencodedList* schedule = policy.GetListConst("schedule")) {
    status = ApplySchedule(*schedule);
    Log(kLogAgentInfo, "policy[%Ld] applying - schedule applying status: %d", logged_id, status);
  }
  // Without a status or a line of its own: the list holds secrets.
  if (const BencodedList* storages = policy.GetListConst("storages")) LoadCloudConfigJson(*storages);
  if (advanced) {
    const int applied = ApplyAdvancedSettings(*advanced);
    Log(kLogAgentInfo, "policy[%Ld] applying - advanced_settings applying status: %d", logged_id, applied);
    status |= applied;
    GetCoreListenerList().Notify(&VavoCoreListener::OnAgentSettingsApplied, *advanced);
  }
  if (const BencodedDict* folders = policy.GetDictConst("folders")) {
    const int applied = ApplyFoldersPolicy(folders, policy.GetDictConst("scripts"));
    Log(kLogAgentInfo, "policy[%Ld] applying - Folders applying status: %d", logged_id, applied);
    status |= applied;
  }
  if (const BencodedDict* connectivity = policy.GetDictConst("connectivity_settings")) {
    const int applied = ProcessConnectivitySettings(*connectivity, id, status, bind_port_given);
    Log(kLogAgentInfo, "policy[%Ld] applying - connectivity_settings applying status: %d", logged_id, applied);
    status |= applied;
  }
  if (const BencodedList* tags = policy.GetListConst("tags")) {
    const int applied = ApplyAgentTags(*tags);
    Log(kLogAgentInfo, "policy[%Ld] applying - tags applying status: %d", logged_id, applied);
    status |= applied;
  }
  UpdateTagVariables();
  last_policy_time_ = CachedNow();
  FinishPolicyApplication(id, status, bind_port_given);
  return (status & kPolicyApplied) ? 1 : 0;
}

int ManagedClient::ReapplyPolicy() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (context_.policy.Size() == 0) return 0;
  LogSelf(kLogAgentMessages, "Reapplying policy");
  // The tags are the console's to change, not a restart's or a retry's.
  BencodedDict policy = context_.policy;
  policy.Remove("tags");
  return ApplyPolicy(policy);
}

void ManagedClient::FinishPolicyApplication(int64_t policy_id, int status, bool bind_port_given) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (status & kPolicyDeferred) return;
  if (status & kPolicyNetworkChanged) {
    const NetworkState::ConnectionType type = NetworkState::GetCurrent().type;
    PostNetworkChange(type);
    if (type == NetworkState::ConnectionType::NO_NETWORK) ApplyNetworkSettings(false, true);
  }
  CoreState* core_state = GetCoreState();
  const int32_t configured_port = g_main_settings.bind_port.load(std::memory_order_relaxed);
  const int32_t actual_port = g_main_settings.actual_bind_port.load(std::memory_order_relaxed);
  if (bind_port_given && configured_port != 0 && configured_port != actual_port) {
    LogSelf(kLogAgentWarning, "Unable to bind to %d port", configured_port);
    const std::string text = FormatString("Bind port %d is busy", configured_port);
    if (core_state) {
      const std::shared_ptr<BaseCoreError> held = core_state->GetError(VAVO_ERROR::SE_BIND_PORT_BUSY);
      if (!held || held->GetText() != text) {
        core_state->RemoveError(VAVO_ERROR::SE_BIND_PORT_BUSY, 0);
        core_state->AddError(BaseError::ErrorType::kError, VAVO_ERROR::SE_BIND_PORT_BUSY, text, 5, 0);
      }
    }
    status |= kPolicyFailed;
  } else if (core_state) {
    core_state->RemoveError(VAVO_ERROR::SE_BIND_PORT_BUSY, 0);
  }

  const bool success = (status & kPolicyFailed) == 0;
  if (std::shared_ptr<HistoryReporter> reporter = run_context_ ? run_context_->history_reporter() : nullptr) {
    BencodedDict data;
    data.SetInt64("policy_id", policy_id);
    data.SetBool("success", success);
    data.SetInt("status", status);
    reporter->Report(std::make_shared<HistoryEvent>(kApplyPolicyEventType, GetWallClockSeconds(),
                                                    kApplyPolicyEventLevel, kApplyPolicyEventCode, "Apply policy",
                                                    "App", data, std::string()),
                     0);
  }
  Log(kLogAgentInfo, "policy[%Ld] applying - old id: %Ld, new id: %Ld, status: %d",
      static_cast<long long>(policy_id), static_cast<long long>(context_.policy_id),
      static_cast<long long>(policy_id), status);
  if (success) context_.policy_id = policy_id;
  if (events_) events_->ResumeFilterUpdates();
  // The next reports carry everything.
  context_.last_status.Clear();
  context_.last_resources.Clear();
}

int ManagedClient::ApplyAdvancedSettings(const BencodedDict& settings) {
  ZUZA_DCHECK_CORE_LOCKED();
  BencodedDict rest = settings;
  if (const BencEntity* port = rest.Find("bind_port"); port && IsZeroPort(*port)) rest.Remove("bind_port");

  uint32_t changed_classes = 0;
  const std::shared_ptr<TransferSettings> store = run_context_ ? run_context_->settings() : nullptr;
  if (store) {
    for (size_t id = 0; id < TransferSettings::kSettingCount; ++id) {
      const TransferSettings::BaseVal* value = store->Lookup(id);
      if (!value) continue;
      const std::string name = value->name();
      if (const BencEntity* given = rest.Find(name)) {
        if (!store->SetValue(id, *given, &changed_classes)) {
          LogSelf(kLogAgentWarning, "Can't apply advanced setting '%S' - incompatible type", name.c_str());
        }
        rest.Remove(name.c_str());
      } else if (store->HasParent() && store->HasLocalValue(id)) {
        // A parentless store holds the defaults themselves: nothing of it is
        // an earlier policy's.
        Log(kLogAgentInfo, "Reset advanced setting \"%S\" to default value", name.c_str());
        store->ResetValue(id);
      }
    }
  }

  // The result tells of names no option has and of values an option
  // refuses, which were logged; the other options are applied all the same.
  bool options_changed = false;
  ApplySettingsDict(rest, &options_changed);
  if (const BencEntity* mask = rest.Find("logger_mask")) {
    if (DebugOptions* options = GetDebugOptions()) options->SetLogMask(static_cast<uint32_t>(mask->GetInt64()));
  }
  if (options_changed) SaveSettings();
  if (VavoManager* manager = GetVavoManager()) {
    if (manager->GetPauseSources().Has(PauseReasons::kUserSource) && store &&
        !store->Get<bool>(kAllowPauseFromUi)) {
      manager->SetResumed(SuspendState::Source::kUser);
    }
  }
  return options_changed || (changed_classes & kNetworkReloadClass) ? kPolicyNetworkChanged : kPolicyApplied;
}

void ManagedClient::UpdateTagVariables() {
  std::vector<std::pair<std::string, std::string>>& variables = context_.tag_variables;
  variables.clear();
  VavoManager* manager = GetVavoManager();
  if (!manager) return;
  for (const auto& [name, tag] : manager->GetAgentTags()) {
    variables.emplace_back(FormatString("TAG_%s", name.c_str()), tag.value);
  }
}

}  // namespace zuza
