#pragma once
// ShareFilesROStrategy: the policy of the receiving side of a share-files
// folder (the virtual controller with a key that does not grant writing).
// It is the read-only policy, except that it counts as selective (entries
// that arrive from peers are not selected for download by themselves), and
// that removing the folder deletes the temporary files of its unfinished
// direct downloads (CleanupUnfinishedFilesJob).
//
// Threads and ownership as FilesControllerStrategy.

#include "file_strategies/read_only_strategy.h"

namespace zuza {

class ShareFilesROStrategy : public ReadOnlyStrategy {
 public:
  using ReadOnlyStrategy::ReadOnlyStrategy;

  bool IsSelective() const override { return true; }
  void OnCleanupFolder() override;
};

}  // namespace zuza
