#include "transfer/transfer_warning_invalidated_files.h"

#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "entry_errors/files_tree.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

std::shared_ptr<FilesTree> SavedTree(const BencodedDict& saved) {
  const BencodedDict* listing = saved.GetDictConst("tree");
  if (!LOG_ASSERT(listing)) return nullptr;
  auto tree = std::make_shared<FilesTree>();
  tree->FromDict(*listing);
  tree->Finalize();
  return tree;
}

}  // namespace

TransferWarningInvalidatedFiles::TransferWarningInvalidatedFiles(std::shared_ptr<FilesTree> tree)
    : TransferWarning(WarningType::kInvalidatedFiles), tree_(std::move(tree)) {}

TransferWarningInvalidatedFiles::TransferWarningInvalidatedFiles(const BencodedDict& saved)
    : TransferWarning(saved), tree_(SavedTree(saved)) {}

TransferWarningInvalidatedFiles::~TransferWarningInvalidatedFiles() = default;

bool TransferWarningInvalidatedFiles::GetTree(BencodedDict& reply, bool recursive, std::string_view path,
                                              uint32_t start, uint32_t count) const {
  // A valid warning always has its tree; an invalid one answers as no tree.
  if (!tree_) {
    reply.SetInt("error", static_cast<int32_t>(VAVO_ERROR::SE_OBJECT_NOT_FOUND));
    return false;
  }
  const FilesTree* node = FindTreePath(reply, *tree_, path);
  if (!node) return false;
  node->List(reply.AddDict("tree"), recursive, start, count);
  return true;
}

std::shared_ptr<FilesTree> TransferWarningInvalidatedFiles::RemovePath(std::span<const std::string> path) {
  if (!tree_) return nullptr;
  uint64_t before = tree_->GetTotal();
  std::shared_ptr<FilesTree> detached = tree_->RemovePath(path);
  if (tree_->GetTotal() != before) SetLastUpdated(CachedWallClockSeconds.load());
  return detached;
}

void TransferWarningInvalidatedFiles::MergeTree(const FilesTree& tree) {
  if (!tree_) return;
  uint64_t before = tree_->GetTotal();
  tree_->Merge(tree);
  if (tree_->GetTotal() != before) SetLastUpdated(CachedWallClockSeconds.load());
}

uint64_t TransferWarningInvalidatedFiles::GetCount() const {
  return tree_ ? tree_->GetTotal() : 0;
}

void TransferWarningInvalidatedFiles::WriteData(BencodedDict&, BaseTransfer*) const {}

void TransferWarningInvalidatedFiles::Serialize(VavoSerializer& out) const {
  TransferWarning::Serialize(out);
  BencodedDict listing;
  if (tree_) tree_->List(&listing, true, 0, 0);
  out.AppendRaw("4:tree").AppendEntity(BencView(listing));
}

bool TransferWarningInvalidatedFiles::HasValidContent() const {
  return GetCount() != 0;
}

bool TransferWarningInvalidatedFiles::MergeSameKind(const TransferWarning& other) {
  if (!other.IsValid()) return true;
  const auto& theirs = static_cast<const TransferWarningInvalidatedFiles&>(other);
  if (!tree_) tree_ = std::make_shared<FilesTree>();
  tree_->Merge(*theirs.tree_);
  return true;
}

}  // namespace zuza
