#include "transfer/transfer_warning_no_source.h"

#include <algorithm>
#include <utility>

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "entry_errors/files_tree.h"
#include "platform/clock_cache.h"

namespace zuza {

TransferWarningNoSource::TransferWarningNoSource(uint64_t count, uint64_t size)
    : TransferWarning(WarningType::kNoSource), count_(count), size_(size) {}

TransferWarningNoSource::TransferWarningNoSource(const BencodedDict& saved)
    : TransferWarning(saved),
      count_(static_cast<uint64_t>(saved.GetInt64("count"))),
      size_(static_cast<uint64_t>(saved.GetInt64("size"))) {}

TransferWarningNoSource::~TransferWarningNoSource() = default;

void TransferWarningNoSource::SetCountAndSize(uint64_t count, uint64_t size) {
  if (count == count_ && size == size_) return;
  count_ = count;
  size_ = size;
  if (!IsIgnored()) SetLastUpdated(CachedWallClockSeconds.load());
}

void TransferWarningNoSource::AttachTree(std::shared_ptr<FilesTree> tree) {
  tree_ = std::move(tree);
  pending_build_tree_ = false;
  tree_time_ = CachedWallClockSeconds.load();
}

bool TransferWarningNoSource::GetTree(BencodedDict& reply, bool recursive, std::string_view path,
                                      uint32_t start, uint32_t count) const {
  if (pending_build_tree_) {
    reply.SetInt("error", static_cast<int32_t>(VAVO_ERROR::SE_OPERATION_IS_QUEUED));
    return false;
  }
  if (!tree_) {
    reply.SetInt("error", static_cast<int32_t>(VAVO_ERROR::SE_OBJECT_NOT_FOUND));
    return false;
  }
  const FilesTree* node = FindTreePath(reply, *tree_, path);
  if (!node) return false;
  reply.SetInt64("tree_time", tree_time_);
  node->List(reply.AddDict("tree"), recursive, start, count);
  return true;
}

uint64_t TransferWarningNoSource::GetCount() const {
  return count_;
}

void TransferWarningNoSource::WriteData(BencodedDict& data, BaseTransfer*) const {
  data.SetInt64("count", static_cast<int64_t>(count_));
  data.SetInt64("size", static_cast<int64_t>(size_));
  data.SetInt64("tree_time", tree_time_);
  data.SetBool("pending_build_tree", pending_build_tree_);
}

void TransferWarningNoSource::Serialize(VavoSerializer& out) const {
  TransferWarning::Serialize(out);
  out.AppendRaw("5:count").AppendInt64(static_cast<int64_t>(count_));
  out.AppendRaw("4:size").AppendInt64(static_cast<int64_t>(size_));
}

bool TransferWarningNoSource::HasValidContent() const {
  return count_ != 0 && size_ != 0;
}

bool TransferWarningNoSource::MergeSameKind(const TransferWarning& other) {
  if (!other.IsValid()) return true;
  const auto& theirs = static_cast<const TransferWarningNoSource&>(other);
  count_ += theirs.count_;
  size_ += theirs.size_;
  SetLastUpdated(std::max(GetLastUpdated(), other.GetLastUpdated()));
  return true;
}

}  // namespace zuza
