#pragma once
// ShareFilesRWStrategy: the policy of the sending side of a share-files
// folder (the virtual controller with a key that grants writing). It is the
// read-write policy, except that it counts as selective: entries that arrive
// from peers are not selected for download by themselves.
//
// Threads and ownership as FilesControllerStrategy.

#include "file_strategies/read_write_strategy.h"

namespace zuza {

class ShareFilesRWStrategy : public ReadWriteStrategy {
 public:
  using ReadWriteStrategy::ReadWriteStrategy;

  bool IsSelective() const override { return true; }
};

}  // namespace zuza
