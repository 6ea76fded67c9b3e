// The controller's ignore list and stream white list: their files and saved
// state, and the re-application of a changed list to every entry.

#include <optional>
#include <string>

#include "base/log.h"
#include "base/path_text.h"
#include "codec/benc_dict.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/base_entry_message.h"
#include "file_jobs/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "pattern_lists/feed_registry.h"

namespace zuza {

namespace {

// The suffix of placeholder files, which are never synchronised.
constexpr std::string_view kPlaceholderSuffix = ".zelv";

bool IsPlaceholderName(std::string_view name) {
  return name.size() >= kPlaceholderSuffix.size() &&
         name.substr(name.size() - kPlaceholderSuffix.size()) == kPlaceholderSuffix;
}

// Re-applies a list whose feed changed, on the core thread, in turn with the
// folder's other jobs.
class ReloadPatternListMessage final : public BaseEntryMessage {
 public:
  explicit ReloadPatternListMessage(PatternList* list) : list_(list) {}
  const char* GetTypeName() const override { return "ReloadPatternListMessage"; }
  void Process(FilesControllerAccess* access) override {
    VavoFilesController* controller = &VavoFilesController::Of(access);
    if (list_ == &controller->GetIgnoreList()) {
      controller->OnIgnoreListChanged();
    } else if (LOG_ASSERT(list_ == &controller->GetStreamWhiteList())) {
      controller->OnStreamWhiteListChanged();
    }
  }

 private:
  PatternList* list_;
};

const BencodedDict& SavedList(const BencodedDict& config, const char* key) {
  static const BencodedDict kEmpty;
  const BencodedDict* saved = config.GetDictConst(key);
  return saved ? *saved : kEmpty;
}

}  // namespace

void VavoFilesController::InitIgnoreList() {
  ignore_list_.AddDefaults();
  SetupIgnoreListFeed();
  ignore_list_.SetListener(this);
}

void VavoFilesController::LoadIgnoreList(const BencodedDict& config) {
  ignore_list_.Load(SavedList(config, "file_ignore_list"));
  ignore_list_.AddDefaults();
  SetupIgnoreListFeed();
  ignore_list_.SetListener(this);
}

void VavoFilesController::SetupIgnoreListFeed() {
  if (root_path_.empty() || (fs_bridge_ && fs_bridge_->IsCloud())) return;
  auto feed = PatternList::FeedRegistry::Get().Make<VavoIgnoreList::IgnoreListFeed>();
  if (feed) feed->SetPath(JoinPath(JoinPath(root_path_, prefs_folder_name_), VavoIgnoreList::kFileName));
  ignore_list_.AddFeed(std::move(feed));
}

void VavoFilesController::InitStreamWhiteList() {
  SetupStreamWhiteListFeed();
}

void VavoFilesController::LoadStreamWhiteList(const BencodedDict& config) {
  stream_white_list_.Load(SavedList(config, "stream_white_list"));
  SetupStreamWhiteListFeed();
}

void VavoFilesController::SetupStreamWhiteListFeed() {
  const std::shared_ptr<VavoSecret> secret =
      folder_key_ && !folder_key_->IsManaged() ? folder_key_->GetSecret() : nullptr;
  // A folder only stored encrypted here, or in cloud storage, keeps every
  // stream.
  if ((secret && secret->GetType() == SecretType::kEncryption) || (fs_bridge_ && fs_bridge_->IsCloud())) {
    stream_white_list_.AddFeed(PatternList::FeedRegistry::Get().Make<StreamWhiteList::AllFeed>());
    return;
  }
  if (root_path_.empty()) return;
  auto feed = PatternList::FeedRegistry::Get().Make<StreamWhiteList::StreamWhiteListFeed>();
  if (feed) feed->SetPath(JoinPath(JoinPath(root_path_, prefs_folder_name_), StreamWhiteList::kFileName));
  stream_white_list_.AddFeed(std::move(feed));
  stream_white_list_.SetListener(this);
}

void VavoFilesController::OnPatternListChanged(PatternList* list) {
  // Called while the list is locked for its rebuild, maybe by a query on
  // the core thread: the message runs later, never inside that query.
  QueueJobNormal(EntryJobPtr(new ReloadPatternListMessage(list)), QueueOptions{.defer = true});
}

void VavoFilesController::NotifyEntryUpdated(VavoFileEntry* entry) {
  if (entry->type != EntryType::kFile && entry->type != EntryType::kStream) return;
  const uint32_t previous = entry->have_pieces;
  if (entry->UpdateHavePieces(0, std::nullopt)) listener_->OnEntryPiecesChanged(entry, previous);
}

void VavoFilesController::OnIgnoreListChanged() {
  LogLine("FC[%O]: ignore list contents changed", GetLogKey());
  DumpPatternList(ignore_list_);
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || entry->type == EntryType::kStream) continue;
    const bool matched = ignore_list_.Matches(entry->GetPathVector());
    const bool flagged = entry->HasFlag(VavoFileEntry::kIgnored);
    if (matched && !flagged) {
      entry->SetIgnored(true);
      NotifyEntryUpdated(entry);
    } else if (!matched && flagged) {
      entry->SetIgnored(false);
    }
  }
  LogLine("FC[%O]: updated ignore list", GetLogKey());
  ScheduleFixFSErrors("updated ignore list");
  rescan_requested_ = true;
}

void VavoFilesController::OnStreamWhiteListChanged() {
  LogLine("FC[%O]: stream white list contents changed", GetLogKey());
  DumpPatternList(stream_white_list_);
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || entry->type != EntryType::kStream) continue;
    const VavoNode* parent = it.Get()->GetParent();
    const VavoFileEntry* owner = parent ? parent->GetData() : nullptr;
    const bool owner_ignored = owner && owner->HasFlag(VavoFileEntry::kIgnored);
    if (stream_white_list_.Matches(entry->GetName()) && !owner_ignored) {
      if (entry->HasFlag(VavoFileEntry::kIgnored)) entry->SetIgnored(false);
    } else if (!entry->HasFlag(VavoFileEntry::kIgnored)) {
      entry->SetIgnored(true);
      NotifyEntryUpdated(entry);
    }
  }
  LogLine("FC[%O]: updated stream white list", GetLogKey());
  ScheduleFixFSErrors("updated stream white list");
  rescan_requested_ = true;
}

void VavoFilesController::DumpPatternList(PatternList& list) {
  LogLine("FC[%O]: ++++++++++++++++++++++++++++", GetLogKey());
  for (const std::string& pattern : list.GetPatternTexts()) LogLine("FC[%O]: \"%s\"", GetLogKey(), pattern.c_str());
  LogLine("FC[%O]: ++++++++++++++++++++++++++++", GetLogKey());
}

bool VavoFilesController::IsPathIgnored(const std::string& absolute_path) {
  if (absolute_path == root_path_) return false;
  return ignore_list_.Matches(GetRelativePath(absolute_path));
}

bool VavoFilesController::IsEntryIgnored(const VavoFileEntry* known, const VavoFileEntry* entry) {
  if (known) {
    if (known->HasFlag(VavoFileEntry::kIgnored)) return true;
  } else if (entry->type == EntryType::kStream) {
    PathVector path = entry->GetPathVector();
    if (path.tokens.empty() || !stream_white_list_.Matches(path.tokens.back())) return true;
    // The stream's own file decides.
    path.tokens.pop_back();
    if (ignore_list_.Matches(path)) return true;
    return !path.tokens.empty() && IsPlaceholderName(path.tokens.back());
  } else if (ignore_list_.Matches(entry->GetPathVector())) {
    return true;
  }
  return IsPlaceholderName(entry->GetName());
}

void VavoFilesController::UpdateIgnoreListMC(const std::string& patterns) {
  // A waiting message goes with the controller unrun: this is alive when it runs.
  QueueMessage(
      [this, patterns] {
        if (ignore_list_.UpdateManagementClientFeed(patterns)) OnIgnoreListChanged();
      },
      2);
}

}  // namespace zuza
