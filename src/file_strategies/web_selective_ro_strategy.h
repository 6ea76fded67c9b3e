#pragma once
// WebSelectiveROStrategy: the policy of a web-selective folder whose key
// grants only reading (WebSelectiveStrategyBase tells what web-selective
// means). It is the read-only policy, except that entries are selected by
// the user, what disappears from disk is deselected, the entry jobs create
// nothing unselected, and the user may still remove a file from this
// device.
//
// Threads and ownership as FilesControllerStrategy.

#include "file_strategies/read_only_strategy.h"
#include "file_strategies/web_selective_strategy_base.h"

namespace zuza {

class WebSelectiveROStrategy : public WebSelectiveStrategy<ReadOnlyStrategy> {
 public:
  using WebSelectiveStrategy::WebSelectiveStrategy;
};

}  // namespace zuza
