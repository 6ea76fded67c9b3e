// BaseTransfer's settings: a dictionary of per-folder settings applied to
// the folder's own store, the "pause_if" tag condition, local sync mode and
// the reactions to changes of the folder's settings.
//
// Threads: the core message thread under the core lock, like the changes of
// the store that reach OnSettingChanged.

#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/tag_map.h"
#include "discovery/known_hosts.h"
#include "discovery/peers_policy.h"
#include "history_reporter/transfer_event_handler.h"
#include "settings/setting_ids.h"
#include "settings/typed_val.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

constexpr std::string_view kPauseIfKey = "pause_if";
// The registry takes conditions as regular expressions over the whole tag
// value and refuses an empty one; this one matches only the empty value.
constexpr std::string_view kEmptyValueCondition = "(?:)";

// The pieces between the separators, empty ones included.
std::vector<std::string_view> SplitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

template <typename T>
std::optional<T> ValueOf(const TransferSettings::BaseVal* value) {
  if (!value || value->Type() != typeid(T)) return std::nullopt;
  return static_cast<const TransferSettings::TypedVal<T>*>(value)->Get();
}

}  // namespace

uint32_t BaseTransfer::ApplySettings(const BencodedDict& settings) {
  ZUZA_DCHECK_CORE_LOCKED();
  TransferSettings& own = *GetSettings();
  uint32_t changed = 0;
  for (size_t id = 0; id < TransferSettings::kSettingCount; ++id) {
    // Every store of the chain names an id as the root does.
    const TransferSettings::BaseVal* current = own.Lookup(id);
    const std::string name = current ? current->name() : std::string();
    const BencEntity* entry = name.empty() ? nullptr : settings.Find(std::string_view(name));
    if (!entry) {
      if (!own.HasLocalValue(id)) continue;
      LogMaskedStrict(kLogCore, "SF[%O]: Reset transfer setting \"%S\" to default value", &GetLogKey(),
                      name.c_str());
      // The inherited value may differ from the one dropped (read before
      // the reset, which frees it).
      changed |= current->class_mask();
      own.ResetValue(id);
      continue;
    }
    if (!own.SetValue(id, *entry, &changed)) {
      LogMaskedStrict(kLogCore, "SF[%O]: Can't apply transfer setting '%S' - incompatible type", &GetLogKey(),
                      name.c_str());
    }
  }
  ProcessPauseIfSetting();
  return changed;
}

void BaseTransfer::ProcessPauseIfSetting() {
  const std::string text = GetSettings()->Get<std::string>(kPauseIf);
  const std::vector<std::string_view> pieces = SplitKeepingEmpty(text, '=');
  // A nameless tag cannot be watched: the condition goes as for a text
  // without "=", so that a pause of an earlier condition does not outlive
  // the setting that asked for it.
  if (pieces.size() < 2 || pieces[0].empty()) {
    tag_conditions_.RemoveTagCallback(kPauseIfKey);
    return;
  }
  const std::string tag(pieces[0]);
  std::string expected;
  for (size_t i = 1; i < pieces.size(); ++i) expected.append(pieces[i]);
  const std::string_view condition = expected.empty() ? kEmptyValueCondition : std::string_view(expected);
  // The registry belongs to the transfer and goes with it: the callback
  // never outlives this.
  const bool changed = tag_conditions_.AddTagCallback(kPauseIfKey, tag, condition, [this](bool matched) {
    if (matched)
      Pause(FolderState::kPausedByTag, "");
    else
      Unpause(FolderState::kPausedByTag);
  });
  if (!changed) return;
  const TransferHost* host = GetTransferHost();
  const TagMap* tags = host ? host->GetAgentTags() : nullptr;
  // A tag the device lacks is found as the nameless record, which checks
  // nothing: the condition waits for the next change of the tags.
  if (tags) tag_conditions_.CheckTag(tags->Find(tag));
}

void BaseTransfer::EnableLocalVavoMode() {
  ZUZA_DCHECK_CORE_LOCKED();
  local_vavo_ = true;
  // Each forced value is read-only in the folder's store, which drops the
  // overrides below it; a value already read-only (a second call, or one
  // locked higher up) is logged by the store and left.
  TransferSettings& own = *GetSettings();
  own.SetByIndex<std::string>(kTunnelProtocols, "inproc", true);
  own.SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 0, true);
  own.SetByIndex<bool>(kFolderDefaultsUseTracker, false, true);
  own.SetByIndex<bool>(kFolderDefaultsUseRelay, false, true);
  LogMaskedStrict(kLogCore, "SF[%O]: enabled local sync mode", &GetLogKey());
}

void BaseTransfer::StoreKnownHosts() {
  ZUZA_DCHECK_CORE_LOCKED();
  std::string text;
  for (const std::string& entry : known_hosts_->GetList()) text += entry + ",";
  // The text's change reads the list back from it and, for a list, turns
  // the known hosts on.
  const bool used = known_hosts_->GetUseKnownHosts();
  GetSettings()->SetByIndex<std::string>(kFolderDefaultsKnownHosts, text);
  known_hosts_->SetUseKnownHosts(used);
}

void BaseTransfer::OnSettingChanged(size_t id, const TransferSettings::BaseVal* value,
                                    const TransferSettings::BaseVal* previous) {
  ZUZA_DCHECK_CORE_LOCKED();
  switch (id) {
    case kTransferEventsLoggingLevel: {
      const std::optional<int32_t> level = ValueOf<int32_t>(value);
      if (!level || (previous && ValueOf<int32_t>(previous) == level)) return;
      // The transfer's event log reads its level from here.
      event_log_level_ = *level > 5 ? 7 : *level;
      event_handler_->SetLevel(*level);
      return;
    }
    case kFolderDefaultsKnownHosts: {
      const std::optional<std::string> text = ValueOf<std::string>(value);
      if (!text) return;
      const std::string before = ValueOf<std::string>(previous).value_or(std::string());
      known_hosts_->OnSettingTextChanged(*text, before);
      return;
    }
    case kFolderDefaultsLimitPeersTo: {
      const std::optional<TransferSettings::TextList> peers = ValueOf<TransferSettings::TextList>(value);
      if (!peers) return;
      peers_policy_->SetPeers(*peers);
      return;
    }
    case kPriorityPeers: {
      const std::optional<std::string> text = ValueOf<std::string>(value);
      if (!text) return;
      const std::optional<std::string> before = ValueOf<std::string>(previous);
      ApplyReferencePeers(*text, before ? std::optional<std::string_view>(*before) : std::nullopt);
      return;
    }
    default:
      return;
  }
}

void BaseTransfer::ApplyReferencePeers(std::string_view text, std::optional<std::string_view> previous) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (previous && *previous == text) return;
  if (text.empty() && priority_peers_.empty()) return;
  priority_peers_.clear();
  const PeerID own = GetLocalPeerId();
  for (std::string_view piece : SplitKeepingEmpty(text, ';')) {
    if (piece.empty()) continue;
    const std::optional<PeerID> id = PeerID::Parse(piece);
    if (!id || !id->IsSet() || *id == own) continue;
    priority_peers_.push_back(*id);
  }
  update_peers_stat_task_.Schedule("ApplyReferencePeers");
}

}  // namespace zuza
