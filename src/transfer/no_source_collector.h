#pragma once
// NoSourceCollector: one scan's count of the files that no peer can supply,
// split between the folder's ignored and not-ignored no-source warnings: a
// file whose pieces last changed no later than the ignored warning's time
// was there when the user ignored it. Either warning may be missing. A side
// whose warning asked for its tree (pending build) also collects the paths.
//
// Lives for one scan on the core message thread, under the core lock; holds
// the warnings shared with the folder state.

#include <cstdint>
#include <memory>

#include "transfer/transfer_warning_no_source.h"

namespace zuza {

class FilesTree;
class VavoFileEntry;

class NoSourceCollector {
 public:
  NoSourceCollector(std::shared_ptr<TransferWarningNoSource> ignored,
                    std::shared_ptr<TransferWarningNoSource> not_ignored);
  ~NoSourceCollector();
  NoSourceCollector(const NoSourceCollector&) = delete;
  NoSourceCollector& operator=(const NoSourceCollector&) = delete;

  // A file without a source.
  void Add(const VavoFileEntry& entry);
  // Stores each side's totals (and built tree) in its warning. Returns a new
  // not-ignored warning when there was none and files were counted; the
  // caller removes the warnings that became invalid and adds the new one.
  std::shared_ptr<TransferWarningNoSource> Finish();

 private:
  struct Side {
    std::shared_ptr<TransferWarningNoSource> warning;
    std::shared_ptr<FilesTree> tree;  // only when the warning asked for it
    uint64_t count = 0;
    uint64_t size = 0;
  };

  static Side Begin(std::shared_ptr<TransferWarningNoSource> warning);
  static void Store(Side& side);

  Side ignored_;
  Side not_ignored_;
};

}  // namespace zuza
