#include "core/core_error.h"

#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

constexpr int64_t kSettingsFilesDelaySeconds = 5;
constexpr int32_t kHighestScope =
    CoreWarningFreeSpace::kFoldersStorageLow | CoreWarningFreeSpace::kFilesDefaultLow;

}  // namespace

BaseCoreError::BaseCoreError(ErrorType type, VAVO_ERROR code, std::string text, int64_t delay_seconds)
    : BaseError(type, CachedWallClockSeconds.load()), code_(code), text_(std::move(text)) {
  DelayActivation(delay_seconds);
}

std::string BaseCoreError::GetText() const {
  return text_.empty() ? GetVavoErrorText(code_) : text_;
}

std::shared_ptr<CoreError> CoreError::AsError() {
  return std::static_pointer_cast<CoreError>(shared_from_this());
}

std::shared_ptr<CoreWarning> CoreWarning::AsWarning() {
  return std::static_pointer_cast<CoreWarning>(shared_from_this());
}

SettingsFilesError::SettingsFilesError()
    : CoreError(kCode, GetVavoErrorText(kCode), kSettingsFilesDelaySeconds) {}

void SettingsFilesError::RemoveFile(std::string_view name) {
  auto found = files_.find(name);
  if (found != files_.end()) files_.erase(found);
}

CoreWarningFreeSpace::CoreWarningFreeSpace(int32_t scope, int64_t delay_seconds)
    : CoreWarning(kCode, "", delay_seconds), scope_(scope > kHighestScope ? 0 : scope) {}

void CoreWarningFreeSpace::FillDetails(BencodedDict& details) const {
  details.SetInt("scope", scope_);
}

void CoreWarningFreeSpace::SetScope(int32_t scope) {
  if (scope == scope_ || scope > kHighestScope) return;
  scope_ = scope;
  SetLastUpdated(CachedWallClockSeconds.load());
}

CoreWarningErrorsSet::CoreWarningErrorsSet(VAVO_ERROR code, std::span<const VAVO_ERROR> errors,
                                           int64_t delay_seconds)
    : CoreWarning(code, "", delay_seconds) {
  SetErrors(errors);
}

void CoreWarningErrorsSet::FillDetails(BencodedDict& details) const {
  BencodedList* list = details.AddList("errors");
  for (VAVO_ERROR code : errors_) list->AppendInt(static_cast<int32_t>(code));
}

void CoreWarningErrorsSet::SetErrors(std::span<const VAVO_ERROR> errors) {
  errors_.clear();
  errors_.insert(errors.begin(), errors.end());
}

}  // namespace zuza
