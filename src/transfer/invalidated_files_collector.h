#pragma once
// InvalidatedFilesCollector: applies invalidation events of the folder's
// entry tree to its ignored and not-ignored invalidated-files warnings. An
// invalidated item goes to the not-ignored tree unless the ignored one holds
// it already; an item no longer invalidated leaves both. Either warning may
// be missing; without a not-ignored one a new tree collects that side.
//
// Lives for one event batch on the core message thread, under the core lock.
// The node of an event belongs to the folder's entry tree and outlives the
// call.

#include <memory>

#include "transfer/transfer_warning_invalidated_files.h"

namespace zuza {

class FilesTree;
class VavoNode;

struct InvalidationEvent {
  VavoNode* node;
  bool invalidated;
};

class InvalidatedFilesCollector {
 public:
  InvalidatedFilesCollector(std::shared_ptr<TransferWarningInvalidatedFiles> ignored,
                            std::shared_ptr<TransferWarningInvalidatedFiles> not_ignored);
  ~InvalidatedFilesCollector();
  InvalidatedFilesCollector(const InvalidatedFilesCollector&) = delete;
  InvalidatedFilesCollector& operator=(const InvalidatedFilesCollector&) = delete;

  void Apply(const InvalidationEvent& event);
  // Stamps each warning whose tree changed and finalises the trees. Returns a
  // new not-ignored warning when there was none and files were collected.
  std::shared_ptr<TransferWarningInvalidatedFiles> Finish();

 private:
  struct Side {
    std::shared_ptr<TransferWarningInvalidatedFiles> warning;
    std::shared_ptr<FilesTree> tree;  // null for a missing ignored warning
    bool changed = false;
  };

  Side ignored_;
  Side not_ignored_;
};

}  // namespace zuza
