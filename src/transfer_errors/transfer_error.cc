#include "transfer_errors/transfer_error.h"

#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "files/store_refusals.h"
#include "platform/clock_cache.h"

namespace zuza {

void BaseTransferError::Serialize(VavoSerializer& out) const {
  out.AppendRaw("4:type").AppendInt(static_cast<int32_t>(GetType()));
  // 32 bits are enough until 2106.
  out.AppendRaw("12:last_updated").AppendUInt(static_cast<uint32_t>(GetLastUpdated()));
}

void BaseTransferError::ToDict(BencodedDict& dict, BaseTransfer* transfer, bool with_data) const {
  dict.SetInt64("type", static_cast<int64_t>(GetType()));
  dict.SetInt64("last_updated", GetLastUpdated());
  dict.SetInt64("size", static_cast<int64_t>(GetCount()));
  if (with_data) WriteData(*dict.AddDict("data"), transfer);
}

bool BaseTransferError::Merge(const BaseTransferError*) {
  return false;
}

bool BaseTransferError::IsCritical() const {
  return false;
}

bool BaseTransferError::IsPersistent() const {
  return false;
}

namespace {

BaseError::ErrorType SavedType(const BencodedDict& saved) {
  auto type = static_cast<BaseError::ErrorType>(saved.GetInt("type"));
  LOG_ASSERT(type == BaseError::ErrorType::kError || type == BaseError::ErrorType::kWarning);
  return type;
}

ErrorScope SavedScope(const BencodedDict& saved) {
  auto scope = static_cast<ErrorScope>(saved.GetInt("error_scope"));
  LOG_ASSERT(IsValidErrorScope(scope));
  return scope;
}

}  // namespace

BaseTransferError::BaseTransferError(const BencodedDict& saved)
    : BaseError(SavedType(saved), saved.GetInt64("last_updated")) {}

TransferError::TransferError(ErrorScope scope, VAVO_ERROR code, std::string text)
    : BaseTransferError(ErrorType::kError, CachedWallClockSeconds.load()),
      scope_(scope),
      code_(code),
      text_(std::move(text)) {}

TransferError::TransferError(const BencodedDict& saved)
    : BaseTransferError(saved),
      scope_(SavedScope(saved)),
      code_(ParseVavoErrorName(saved.GetString("error"))),
      text_(saved.GetString("description")) {}

bool TransferError::IsValid() const {
  return BaseTransferError::IsValid() && IsValidErrorScope(scope_) && code_ != VAVO_ERROR::SE_NO_ERROR;
}

void TransferError::WriteData(BencodedDict& data, BaseTransfer*) const {
  data.SetInt("error_scope", static_cast<int32_t>(scope_));
  data.SetInt("error", static_cast<int32_t>(code_));
  // Not the kinds' own descriptions: the dictionary shows the code's text.
  data.SetText("description", TransferError::GetDescription());
  WriteCause(data);
}

Revalidation TransferError::Revalidate(BaseTransfer*) {
  return Revalidation::kUnchanged;
}

uint64_t TransferError::GetCount() const {
  return 1;
}

void TransferError::Serialize(VavoSerializer& out) const {
  BaseTransferError::Serialize(out);
  out.AppendRaw("11:error_scope").AppendInt(static_cast<int32_t>(scope_));
  out.AppendRaw("5:error").AppendUtf8(GetVavoErrorName(code_));
  out.AppendRaw("11:description").AppendUtf8(text_);
}

bool TransferError::IsPersistent() const {
  return scope_ == ErrorScope::kPersistent;
}

bool TransferError::IsSame(const BaseTransferError* other) const {
  if (!other || other->GetType() != ErrorType::kError) return false;
  if (other == this) return true;
  auto* error = dynamic_cast<const TransferError*>(other);
  return error && error->scope_ == scope_ && error->code_ == code_ && error->text_ == text_;
}

std::string TransferError::ToString() const {
  return FormatString("error=%d, scope=%d, active=%d, description=\"%s\"", static_cast<int>(code_),
                      static_cast<int>(scope_), IsActive() ? 1 : 0, GetDescription().c_str());
}

std::string TransferError::GetDescription() const {
  return text_.empty() ? GetVavoErrorText(code_) : text_;
}

std::string TransferError::GetFullText() const {
  if (text_.empty()) return GetVavoErrorText(code_);
  return GetVavoErrorText(code_) + " (" + text_ + ")";
}

std::optional<ErrorFile> TransferError::GetFile() const {
  return std::nullopt;
}

std::optional<int32_t> TransferError::FindFileError(const VavoFileEntry&) const {
  return std::nullopt;
}

void TransferError::WriteCause(BencodedDict& out) const {
  out.SetText("message", GetFullText());
  const std::optional<ErrorFile> file = GetFile();
  if (!file) return;
  out.SetText("path", file->path);
  WriteSystemError(file->system_error, file->path, out);
}

void TransferError::WriteSummary(BencodedDict& out) const {
  out.SetInt("error", static_cast<int32_t>(code_));
  WriteCause(out);
}

void TransferCriticalError::Serialize(VavoSerializer& out) const {
  TransferError::Serialize(out);
  out.AppendRaw("11:is_critical").AppendInt(1);
}

bool TransferCriticalError::IsCritical() const {
  return true;
}

bool TransferCriticalError::IsSame(const BaseTransferError* other) const {
  return TransferError::IsSame(other) && other->IsCritical();
}

void WriteSystemError(int32_t system_error, std::string_view relative_path, BencodedDict& out) {
  if (system_error == 0) return;
  out.SetInt("system_error", system_error);
  out.SetText("system_error_str", DescribeFileError(relative_path, system_error));
}

std::shared_ptr<TransferError> AsError(BaseTransferError& entry) {
  if (entry.GetType() != BaseError::ErrorType::kError) return nullptr;
  return std::dynamic_pointer_cast<TransferError>(entry.weak_from_this().lock());
}

}  // namespace zuza
