#pragma once
// TransferWarningInvalidatedFiles: files changed locally on a device that may
// not change the folder, which are therefore not synchronised, as a tree. The
// folder state keeps at most one ignored and one not-ignored such warning and
// feeds them per invalidation (transfer/invalidated_files_collector.h). Always
// saved, with the tree. Threads and ownership as every folder warning; the
// tree is shared with whoever merged it in.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "transfer/transfer_warning.h"

namespace zuza {

class FilesTree;

class TransferWarningInvalidatedFiles : public TransferWarning {
 public:
  // tree: finalised; a valid warning always has one.
  explicit TransferWarningInvalidatedFiles(std::shared_ptr<FilesTree> tree);
  // Rebuilds "tree"; without it an assertion is logged and the warning is
  // invalid.
  explicit TransferWarningInvalidatedFiles(const BencodedDict& saved);
  ~TransferWarningInvalidatedFiles() override;

  // The tree query of the user interfaces: "error" 8 for a path that is not
  // in the tree; else "tree" (the listing at path). True when a tree was
  // written.
  bool GetTree(BencodedDict& reply, bool recursive, std::string_view path, uint32_t start,
               uint32_t count) const;
  // Detaches the file or folder at the path (its components) and returns it
  // as a tree of its own (null when nothing was there); stamps the warning
  // with the cached time when the total changed.
  std::shared_ptr<FilesTree> RemovePath(std::span<const std::string> path);
  // Merges tree in; stamps the warning when the total changed.
  void MergeTree(const FilesTree& tree);

  const std::shared_ptr<FilesTree>& GetFilesTree() const { return tree_; }

  // The tree's total of files.
  uint64_t GetCount() const override;
  // Nothing: the tree is asked for through GetTree.
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;
  // Adds "tree", its full recursive listing.
  void Serialize(VavoSerializer& out) const override;

 protected:
  // A tree with files.
  bool HasValidContent() const override;
  // Merges a valid other's tree in; the time stays.
  bool MergeSameKind(const TransferWarning& other) override;

 private:
  std::shared_ptr<FilesTree> tree_;
};

}  // namespace zuza
