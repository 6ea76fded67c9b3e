#include "transfer/transfer_warning.h"

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "entry_errors/files_tree.h"
#include "files/path_vector.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

WarningType SavedWarningType(const BencodedDict& saved) {
  auto type = static_cast<WarningType>(saved.GetInt("warning_type"));
  LOG_ASSERT(IsValidWarningType(type));
  return type;
}

}  // namespace

TransferWarning::TransferWarning(WarningType type)
    : BaseTransferError(ErrorType::kWarning, CachedWallClockSeconds.load()), warning_type_(type) {}

TransferWarning::TransferWarning(const BencodedDict& saved)
    : BaseTransferError(saved),
      warning_type_(SavedWarningType(saved)),
      ignored_(saved.GetInt("ignored") != 0) {}

bool TransferWarning::IsValid() const {
  return BaseTransferError::IsValid() && IsValidWarningType(warning_type_) && HasValidContent();
}

Revalidation TransferWarning::Revalidate(BaseTransfer* /*transfer*/) {
  return IsValid() ? Revalidation::kUnchanged : Revalidation::kGone;
}

bool TransferWarning::IsPersistent() const {
  return true;
}

bool TransferWarning::IsSame(const BaseTransferError* other) const {
  if (!other || other->GetType() != ErrorType::kWarning) return false;
  auto* warning = dynamic_cast<const TransferWarning*>(other);
  return warning && warning->warning_type_ == warning_type_;
}

bool TransferWarning::Merge(const BaseTransferError* other) {
  if (!IsSame(other)) return false;
  return MergeSameKind(static_cast<const TransferWarning&>(*other));
}

bool TransferWarning::MergeSameKind(const TransferWarning&) {
  return false;
}

void TransferWarning::ToDict(BencodedDict& dict, BaseTransfer* transfer, bool with_data) const {
  BaseTransferError::ToDict(dict, transfer, with_data);
  dict.SetInt64("warning_type", static_cast<int64_t>(warning_type_));
  dict.SetInt64("ignored", ignored_ ? 1 : 0);
}

void TransferWarning::Serialize(VavoSerializer& out) const {
  BaseTransferError::Serialize(out);
  out.AppendRaw("12:warning_type").AppendInt(static_cast<int32_t>(warning_type_));
  out.AppendRaw("7:ignored").AppendInt(ignored_ ? 1 : 0);
}

std::string TransferWarning::ToString() const {
  return FormatString("warning=%d, ignored=%d, active=%d", static_cast<int>(warning_type_), ignored_ ? 1 : 0,
                      IsActive() ? 1 : 0);
}

const FilesTree* TransferWarning::FindTreePath(BencodedDict& reply, const FilesTree& root,
                                               std::string_view path) {
  const FilesTree* node = &root;
  if (path.empty()) return node;
  for (const std::string& name : PathVector(path, '/').tokens) {
    // Each node stays owned by its parent, and so by root.
    std::shared_ptr<FilesTree> child = node->FindChild(name);
    if (!child) {
      reply.SetInt("error", static_cast<int32_t>(VAVO_ERROR::SE_INVALID_PARAMETER_VALUE));
      return nullptr;
    }
    node = child.get();
  }
  return node;
}

std::shared_ptr<TransferWarning> AsWarning(BaseTransferError& entry) {
  if (entry.GetType() != BaseError::ErrorType::kWarning) return nullptr;
  return std::dynamic_pointer_cast<TransferWarning>(entry.weak_from_this().lock());
}

}  // namespace zuza
