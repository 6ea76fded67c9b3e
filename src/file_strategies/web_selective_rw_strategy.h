#pragma once
// WebSelectiveRWStrategy: the policy of a web-selective folder whose key
// grants writing (WebSelectiveStrategyBase tells what web-selective means).
// It is the read-write policy, except that entries are selected by the
// user, what disappears from disk is deselected instead of deleted for
// every device, and the entry jobs create nothing unselected.
//
// Threads and ownership as FilesControllerStrategy.

#include "file_strategies/read_write_strategy.h"
#include "file_strategies/web_selective_strategy_base.h"

namespace zuza {

class WebSelectiveRWStrategy : public WebSelectiveStrategy<ReadWriteStrategy> {
 public:
  using WebSelectiveStrategy::WebSelectiveStrategy;
};

}  // namespace zuza
