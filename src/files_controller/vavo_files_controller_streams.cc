// A file's named streams (extended attributes) against its stream entries.

#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

namespace {

// The child of the file's node that stands for the stream: the one of that
// tree name when its name on disk agrees, else any whose name on disk is
// the stream's.
VavoNode* FindStreamNode(const VavoNode& file, const std::string& stream) {
  VavoNode* exact = file.FindChild(stream);
  if (exact && stream == exact->GetNameOnDiskOrName()) return exact;
  for (auto* child : file.GetChildren()) {
    if (stream == child->GetNameOnDiskOrName()) return static_cast<VavoNode*>(child);
  }
  return nullptr;
}

}  // namespace

void VavoFilesController::ProcessStreams(VavoFileEntry* file, const VavoFileInfo& info,
                                         const ScanOptions& context) {
  if (!file->node) return;
  std::set<std::string> seen;
  for (const FileExtendedAttribute& stream : info.GetExtendedAttributes()) {
    const VavoNode* node = FindStreamNode(*file->node, stream.name);
    VavoFileEntry* entry = node ? node->GetData() : nullptr;
    if (!entry) {
      if (!stream_white_list_.Matches(stream.name)) continue;
    } else if (entry->HasFlag(VavoFileEntry::kIgnored)) {
      continue;
    } else if (entry->GetName() != stream.name) {
      LogLine("FC[%O]: found conflict name \"%s\" for stream \"%s\"", GetLogKey(), entry->GetName().c_str(),
              stream.name.c_str());
    }
    seen.insert(stream.name);
    const std::string file_path = file->GetPathOnDisk();
    LogLine("FC[%O]: processing alternate stream \"%s\" for file \"%s\"", GetLogKey(), stream.name.c_str(),
            file_path.c_str());
    FileLocation location;
    location.path = file_path + path_separator_ + stream.name;
    location.pathVector = file->GetPathVector();
    location.pathVector.tokens.push_back(stream.name);
    location.entry = entry;
    location.parentEntry = file;
    location.fileInfo = info;
    QueueNewEntry(location, EntryType::kStream, context);
  }
  // Listed before the strategy changes any of them.
  std::vector<VavoFileEntry*> gone;
  for (auto* child : file->node->GetChildren()) {
    VavoFileEntry* stream = child->GetData();
    if (!stream || stream->type != EntryType::kStream || !stream->IsPresentLocally(true)) continue;
    if (seen.count(child->GetNameOnDiskOrName())) continue;
    // Data kept in the streams store is not an extended attribute.
    if (stream->HasFlag(VavoFileEntry::kSuffixOnStream)) continue;
    gone.push_back(stream);
  }
  for (VavoFileEntry* stream : gone) strategy_->OnStreamNotFound(stream);
}

}  // namespace zuza
