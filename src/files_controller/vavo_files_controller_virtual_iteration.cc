// The share-files folder's iterations: the transfer moves the files added so
// far, then starts the next iteration from an empty database and a tree of
// folders, and the additions parked at the files limit go on.

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "database/vavo_db.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/add_file_with_absolute_path_job.h"
#include "file_jobs/base_entry_job.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

using NodeBase = VavoNodeBase<VavoFileEntry>;

// What an iteration takes out of the tree: files, links and folders listed
// completely by an addition.
bool LeavesWithIteration(const VavoFileEntry& entry) {
  return entry.type != EntryType::kFolder || entry.HasFlag(VavoFileEntry::kAddedWithAbsolutePath);
}

uint32_t CountSubtreeNodes(NodeBase* node) {
  uint32_t count = 0;
  for (NodeBase::_d_iterator it(node); !it.AtEnd(); ++it) ++count;
  return count;
}

}  // namespace

void VavoFilesControllerVirtual::StartNewIteration(const std::shared_ptr<ErrorHandler>& error_handler) {
  const StringSerializable* key = GetLogKey();
  // The database goes away under the jobs that may use it.
  if (!IsQueueIdle()) {
    LogLine("FC[%O]: can't start new iteration, jobs are queued or running", key);
    return;
  }
  // Nodes taken out with an ancestor are not listed again.
  const int32_t limit = settings()->Get<int32_t>(kTransferJobFilesLimit);
  std::vector<NodeBase*> leaving;
  leaving.reserve(limit > 0 ? static_cast<size_t>(limit) : 0);
  std::set<const NodeBase*> taken;
  uint32_t removed_nodes = 0;
  for (NodeBase::_d_iterator it(GetTree().GetRoot()); !it.AtEnd(); ++it) {
    NodeBase* node = it.Get();
    const VavoFileEntry* entry = node->GetData();
    if (!entry || !LeavesWithIteration(*entry)) continue;
    taken.insert(node);
    bool below_taken = false;
    for (const NodeBase* up = node->GetParent(); up && !below_taken; up = up->GetParent())
      below_taken = taken.count(up) != 0;
    if (below_taken) continue;
    leaving.push_back(node);
    removed_nodes += CountSubtreeNodes(node);
  }
  // The tree counts its root among its nodes.
  const uint32_t remaining = GetTree().GetNodeCount() - 1 - removed_nodes;
  if (!continuous_file_transfer_ && limit >= 1 && remaining >= static_cast<uint32_t>(limit)) {
    LogLine("FC[%O]: can't start new iteration, %u entries would remain, files limit is %d", key, remaining,
            limit);
    return;
  }

  LogLine("FC[%O]: starting new iteration", key);
  if (database_) database_->SetDeleteOnClose(true);
  database_.reset();
  OpenDatabase(error_handler);
  if (database_) database_->Open(false, *settings());

  for (NodeBase* node : leaving) DropEntry(node->GetData());

  // Taken out first: a job queued here may start at once and park itself
  // again, into the list of the next iteration.
  std::list<EntryJobPtr> parked;
  parked.swap(add_file_jobs_);
  for (EntryJobPtr& job : parked) {
    const auto* addition = dynamic_cast<const AddFileWithAbsolutePathJob*>(job.get());
    const std::string path = addition ? addition->abs_path() : job->path.ToString();
    LogLine("FC[%O]: Restarting postponed job %s for path \"%s\"", key, job->GetTypeName(), path.c_str());
    QueueJobNormal(std::move(job));
  }

  GetTree().DropAvailabilityIfChanged();
  LogLine("FC[%O]: new iteration started", key);
}

}  // namespace zuza
