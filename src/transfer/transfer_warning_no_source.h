#pragma once
// TransferWarningNoSource: the files that no peer can supply, as a count and
// the bytes still missing, and on a user interface's request their tree. The
// folder state keeps at most one ignored and one not-ignored such warning and
// refreshes both on each scan (transfer/no_source_collector.h). Always saved,
// without the tree. Threads and ownership as every folder warning.

#include <cstdint>
#include <memory>
#include <string_view>

#include "transfer/transfer_warning.h"

namespace zuza {

class FilesTree;

class TransferWarningNoSource : public TransferWarning {
 public:
  // No tree, tree time 0, not pending.
  TransferWarningNoSource(uint64_t count, uint64_t size);
  // Reads "count" and "size".
  explicit TransferWarningNoSource(const BencodedDict& saved);
  ~TransferWarningNoSource() override;

  // Stores both when either differs, and then stamps the warning with the
  // cached time unless it is ignored.
  void SetCountAndSize(uint64_t count, uint64_t size);
  // Stores the finalised tree, clears the pending flag, stamps the tree time.
  void AttachTree(std::shared_ptr<FilesTree> tree);
  // The tree query of the user interfaces: "error" 23 while the tree is
  // being built, 9 without a tree, 8 for a path that is not in it; else
  // "tree_time" and "tree" (the listing at path). True when a tree was
  // written.
  bool GetTree(BencodedDict& reply, bool recursive, std::string_view path, uint32_t start,
               uint32_t count) const;
  // Set when a user interface asks for the tree: the next scan builds it.
  void SetPendingBuildTree(bool pending) { pending_build_tree_ = pending; }
  bool IsPendingBuildTree() const { return pending_build_tree_; }

  uint64_t GetSize() const { return size_; }
  const std::shared_ptr<FilesTree>& GetFilesTree() const { return tree_; }
  int64_t GetTreeTime() const { return tree_time_; }

  uint64_t GetCount() const override;
  // "count", "size", "tree_time" and "pending_build_tree".
  void WriteData(BencodedDict& data, BaseTransfer* transfer) const override;
  // Adds "count" and "size".
  void Serialize(VavoSerializer& out) const override;

 protected:
  // Count and size both not 0.
  bool HasValidContent() const override;
  // Adds a valid other's count and size and takes the later time.
  bool MergeSameKind(const TransferWarning& other) override;

 private:
  uint64_t count_;
  uint64_t size_;
  std::shared_ptr<FilesTree> tree_;
  int64_t tree_time_ = 0;  // wall-clock seconds when the tree was attached
  bool pending_build_tree_ = false;
};

}  // namespace zuza
