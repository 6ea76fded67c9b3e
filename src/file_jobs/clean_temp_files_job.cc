#include "file_jobs/clean_temp_files_job.h"

#include <algorithm>
#include <cstring>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_access.h"
#include "files/directory_iterator.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"

namespace zuza {

namespace {

const StringSerializable* LogKey(const std::shared_ptr<FolderKey>& key) {
  if (key) return key.get();
  return &FolderKey::LogStub::Instance();
}

bool EndsWithTempSuffix(std::string_view name) {
  constexpr std::string_view suffix = VavoFileEntry::kTempDownloadSuffix;
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

bool ByteLess(const std::string& a, const std::string& b) {
  return std::strcmp(a.c_str(), b.c_str()) < 0;
}

}  // namespace

CleanTempFilesJob::CleanTempFilesJob(FilesControllerAccess& controller)
    : TridentJob(controller), key_(controller.GetFolderKey()) {
  LogLine("FC[%O]: Clean temp files job started", LogKey(key_));
}

CleanTempFilesJob::~CleanTempFilesJob() = default;

bool CleanTempFilesJob::KeepsTempFile(const VavoFileEntry& entry) {
  return entry.IsFileOrStream() && entry.size != 0 && !entry.HasFlag(VavoFileEntry::kInvalidated) &&
         !entry.HasFlag(VavoFileEntry::kIgnored) && !entry.IsPresentLocally(true) && entry.IsCreated(true) &&
         entry.IsSelectedForDownload();
}

JobState CleanTempFilesJob::SetupPhase(FilesControllerAccess* controller) {
  bridge_ = controller->GetFSBridge();
  prefs_folder_name_ = controller->GetPrefsFolderName();
  const std::string root = controller->GetRootPath();
  prefs_path_ = root.empty() ? std::string() : root + "/" + prefs_folder_name_;
  for (VavoNode::_d_iterator it(controller->GetTree().GetRoot()); !it.AtEnd(); ++it) {
    const VavoFileEntry* entry = it.Get()->GetData();
    // An entry at an absolute location keeps its partial download beside
    // its file, never in the prefs folder.
    if (!entry || entry->HasAbsoluteDiskPath()) continue;
    Candidate& candidate = candidates.emplace_back();
    candidate.temp_name = entry->GetPathHashText() + VavoFileEntry::kTempDownloadSuffix;
    candidate.keep = KeepsTempFile(*entry);
    if (!candidate.keep) candidate.entry.emplace(*entry);
  }
  return JobState::kPerformDisk;
}

JobState CleanTempFilesJob::DiskPhase(FilesControllerAccess*) {
  if (removals.empty()) {
    if (prefs_path_.empty()) return JobState::kPerform;
    for (DirectoryIterator it(prefs_path_); !it.AtEnd(); it.Next()) {
      if (it->GetError() != 0) break;
      std::string name = it->GetName();
      if (EndsWithTempSuffix(name)) temp_names.push_back(std::move(name));
    }
    return JobState::kPerform;
  }
  // A file that cannot be deleted stays until the next start.
  if (bridge_) {
    for (VavoFileEntry& entry : removals) DeleteEntryTempFiles(*bridge_, prefs_folder_name_, &entry);
  }
  removals.clear();
  return JobState::kComplete;
}

JobState CleanTempFilesJob::WorkerPhase(FilesControllerAccess*) {
  if (!temp_names.empty()) {
    std::sort(temp_names.begin(), temp_names.end(), ByteLess);
    // Matched names are marked rather than erased, so that each look-up
    // stays logarithmic; each name is matched once.
    std::vector<bool> matched(temp_names.size(), false);
    size_t remaining = temp_names.size();
    for (Candidate& candidate : candidates) {
      const auto found = std::lower_bound(temp_names.begin(), temp_names.end(), candidate.temp_name, ByteLess);
      if (found == temp_names.end() || *found != candidate.temp_name) continue;
      const size_t index = static_cast<size_t>(found - temp_names.begin());
      if (matched[index]) continue;
      matched[index] = true;
      if (!candidate.keep && candidate.entry) removals.push_back(std::move(*candidate.entry));
      if (--remaining == 0) break;
    }
    std::vector<std::string> unmatched;
    unmatched.reserve(remaining);
    for (size_t i = 0; i < temp_names.size(); ++i) {
      if (!matched[i]) unmatched.push_back(std::move(temp_names[i]));
    }
    temp_names = std::move(unmatched);
    if (!temp_names.empty()) {
      LogLine("FC[%O]: Cleanup of temp files skips %z files", LogKey(key_), temp_names.size());
    }
  }
  candidates.clear();
  return removals.empty() ? JobState::kComplete : JobState::kPerformDisk;
}

void CleanTempFilesJob::Complete(FilesControllerAccess*) {
  LogLine("FC[%O]: Clean temp files job completed", LogKey(key_));
}

int32_t CleanTempFilesJob::GetDiskPriority(FilesControllerAccess*, const RunContext&) {
  return 1;
}

}  // namespace zuza
