#include "transfer/no_source_collector.h"

#include <utility>

#include "entries/vavo_file_entry.h"
#include "entry_errors/files_tree.h"

namespace zuza {

namespace {

// What the file still lacks: its size less the share of its pieces held. The
// product is formed in 128 bits, as size x pieces overflows 64; an entry that
// counts no pieces holds none.
uint64_t MissingBytes(const VavoFileEntry& entry) {
  const auto size = static_cast<uint64_t>(entry.size);
  if (!entry.HasContent() || entry.total_pieces == 0) return size;
  const auto held = static_cast<unsigned __int128>(size) * entry.have_pieces / entry.total_pieces;
  return size - static_cast<uint64_t>(held);
}

}  // namespace

NoSourceCollector::NoSourceCollector(std::shared_ptr<TransferWarningNoSource> ignored,
                                     std::shared_ptr<TransferWarningNoSource> not_ignored)
    : ignored_(Begin(std::move(ignored))), not_ignored_(Begin(std::move(not_ignored))) {}

NoSourceCollector::~NoSourceCollector() = default;

NoSourceCollector::Side NoSourceCollector::Begin(std::shared_ptr<TransferWarningNoSource> warning) {
  Side side;
  if (warning && warning->IsPendingBuildTree()) side.tree = std::make_shared<FilesTree>();
  side.warning = std::move(warning);
  return side;
}

void NoSourceCollector::Add(const VavoFileEntry& entry) {
  const bool ignored = ignored_.warning && entry.have_time <= ignored_.warning->GetLastUpdated();
  Side& side = ignored ? ignored_ : not_ignored_;
  ++side.count;
  side.size += MissingBytes(entry);
  if (!side.tree) return;
  PathVector path = entry.GetPathVector();
  if (path.tokens.empty()) return;
  std::shared_ptr<FilesTree> folder = side.tree;
  for (size_t i = 0; i + 1 < path.tokens.size(); ++i) folder = folder->GetOrCreateChild(path.tokens[i]);
  folder->AddFileName(path.tokens.back());
}

void NoSourceCollector::Store(Side& side) {
  if (!side.warning) return;
  side.warning->SetCountAndSize(side.count, side.size);
  if (!side.tree) return;
  side.tree->Finalize();
  side.warning->AttachTree(std::move(side.tree));
}

std::shared_ptr<TransferWarningNoSource> NoSourceCollector::Finish() {
  Store(ignored_);
  Store(not_ignored_);
  if (not_ignored_.warning || not_ignored_.count == 0 || not_ignored_.size == 0) return nullptr;
  return std::make_shared<TransferWarningNoSource>(not_ignored_.count, not_ignored_.size);
}

}  // namespace zuza
