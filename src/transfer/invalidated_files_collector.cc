#include "transfer/invalidated_files_collector.h"

#include <utility>

#include "entry_errors/files_tree.h"
#include "platform/clock_cache.h"

namespace zuza {

InvalidatedFilesCollector::InvalidatedFilesCollector(
    std::shared_ptr<TransferWarningInvalidatedFiles> ignored,
    std::shared_ptr<TransferWarningInvalidatedFiles> not_ignored) {
  if (ignored) ignored_.tree = ignored->GetFilesTree();
  ignored_.warning = std::move(ignored);
  not_ignored_.tree = not_ignored ? not_ignored->GetFilesTree() : nullptr;
  // Without a warning a new tree collects the side (a valid warning always
  // has its tree).
  if (!not_ignored_.tree) not_ignored_.tree = std::make_shared<FilesTree>();
  not_ignored_.warning = std::move(not_ignored);
}

InvalidatedFilesCollector::~InvalidatedFilesCollector() = default;

void InvalidatedFilesCollector::Apply(const InvalidationEvent& event) {
  VavoNode& node = *event.node;
  if (event.invalidated) {
    if (ignored_.tree && ignored_.tree->ContainsNode(node)) return;
    if (not_ignored_.tree->ContainsNode(node)) return;
    not_ignored_.tree->AddNode(node);
    not_ignored_.changed = true;
    return;
  }
  if (not_ignored_.tree->RemoveNode(node)) not_ignored_.changed = true;
  if (ignored_.tree && ignored_.tree->RemoveNode(node)) ignored_.changed = true;
}

std::shared_ptr<TransferWarningInvalidatedFiles> InvalidatedFilesCollector::Finish() {
  for (Side* side : {&ignored_, &not_ignored_}) {
    if (!side->tree) continue;
    side->tree->Finalize();
    if (side->warning && side->changed) side->warning->SetLastUpdated(CachedWallClockSeconds.load());
  }
  if (not_ignored_.warning || not_ignored_.tree->GetTotal() == 0) return nullptr;
  return std::make_shared<TransferWarningInvalidatedFiles>(std::move(not_ignored_.tree));
}

}  // namespace zuza
