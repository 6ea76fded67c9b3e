#include "transfer/folder_state.h"

#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_sequence.h"
#include "core/vavo_core_listener.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/no_source_collector.h"
#include "transfer/transfer_error_factory.h"
#include "transfer/transfer_warning.h"
#include "transfer/typed_warning.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

bool IsError(const BaseTransferError& entry) {
  return entry.GetType() == BaseError::ErrorType::kError;
}

bool IsWarning(const BaseTransferError& entry) {
  return entry.GetType() == BaseError::ErrorType::kWarning;
}

// The entries of one type, oldest first, sharing the queue's objects.
FolderState::Entries CopyOfType(const FolderState::Entries& entries, BaseError::ErrorType type) {
  FolderState::Entries kept;
  for (const std::shared_ptr<BaseTransferError>& entry : entries) {
    if (entry->GetType() == type) kept.push_back(entry);
  }
  return kept;
}

bool IsErrorOf(BaseTransferError& entry, ErrorScope scope) {
  std::shared_ptr<TransferError> error = AsError(entry);
  return error && error->GetScope() == scope;
}

bool IsErrorOf(BaseTransferError& entry, ErrorScope scope, VAVO_ERROR code) {
  std::shared_ptr<TransferError> error = AsError(entry);
  return error && error->GetScope() == scope && error->GetCode() == code;
}

}  // namespace

FolderState::FolderState(BaseTransfer* owner) : owner_(owner) {
  LOG_ASSERT(owner_ != nullptr);
}

FolderState::~FolderState() = default;

void FolderState::InitState(bool global_pause, bool stopped) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (global_pause) pause_reasons_ |= kPausedGlobal;
  stopped_ = stopped;
  initialized_ = true;
}

void FolderState::AddPauseReasons(uint32_t reasons) {
  ZUZA_DCHECK_CORE_LOCKED();
  pause_reasons_ |= reasons;
}

void FolderState::RemovePauseReasons(uint32_t reasons) {
  ZUZA_DCHECK_CORE_LOCKED();
  pause_reasons_ &= ~reasons;
}

bool FolderState::CanDownload() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (HasCriticalError()) return false;
  if (pause_reasons_ != 0 || stopped_) return false;
  return !download_paused_;
}

bool FolderState::CanUpload() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (HasCriticalError() &&
      GetErrorForScope(ErrorScope::kDiskSpace) != VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE) {
    return false;
  }
  return pause_reasons_ == 0 && !stopped_ && !upload_paused_;
}

void FolderState::SetError(std::shared_ptr<BaseTransferError> error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!owner_ || !error || !error->IsValid()) return;
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (error->IsSame(entry.get())) return;
  }
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (entry->Merge(error.get())) {
      // The listeners hear of the news; the queue keeps the entry that took it.
      Announce(&VavoCoreListener::OnTransferErrorAdded, error);
      return;
    }
  }
  Add(std::move(error));
}

void FolderState::ClearError(ErrorScope scope, VAVO_ERROR code) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!owner_) return;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (IsErrorOf(*entries_[i], scope, code)) {
      Remove(i);
      return;
    }
  }
}

void FolderState::ClearErrors(ErrorScope scope) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!owner_) return;
  for (size_t i = 0; i < entries_.size();) {
    i = IsErrorOf(*entries_[i], scope) ? Remove(i) : i + 1;
  }
}

void FolderState::Add(std::shared_ptr<BaseTransferError> entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogChange("FolderState[%O]: Added %s", entry->ToString());
  entries_.push_back(entry);
  if (entry->IsActive()) Announce(&VavoCoreListener::OnTransferErrorAdded, std::move(entry));
}

void FolderState::Update(const std::shared_ptr<BaseTransferError>& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogChange("FolderState[%O]: Updated %s", entry->ToString());
  if (entry->IsActive()) Announce(&VavoCoreListener::OnTransferErrorUpdated, entry);
}

size_t FolderState::Remove(size_t position) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LOG_ASSERT(position < entries_.size())) return entries_.size();
  std::shared_ptr<BaseTransferError> entry = entries_[position];
  LogChange("FolderState[%O]: Removed %s", entry->ToString());
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(position));
  if (entry->IsActive()) Announce(&VavoCoreListener::OnTransferErrorRemoved, std::move(entry));
  return position;
}

void FolderState::Revalidate() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (entries_.empty() || !owner_) return;
  const int64_t now = CachedNowSeconds.load();
  const int64_t interval = owner_->GetSettings()->Get<int32_t>(kRecheckErrorsInterval);
  const bool recheck_active = now - last_revalidation_ >= interval;
  if (recheck_active) last_revalidation_ = now;

  // By position, re-read each time: a listener may change the queue from
  // inside an announcement.
  for (size_t i = 0; i < entries_.size();) {
    std::shared_ptr<BaseTransferError> entry = entries_[i];
    if (!entry->IsActive()) {
      if (GetMonotonicSeconds() < entry->GetCreationTime() + entry->GetActivationDelay()) {
        ++i;
        continue;
      }
      entry->SetActive(true);
      if (entry->Revalidate(owner_) == Revalidation::kGone) {
        // Never announced, so it leaves without a word.
        entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
        continue;
      }
      Announce(&VavoCoreListener::OnTransferErrorAdded, std::move(entry));
      ++i;
      continue;
    }
    if (!recheck_active) {
      ++i;
      continue;
    }
    switch (entry->Revalidate(owner_)) {
      case Revalidation::kGone:
        i = Remove(i);
        continue;
      case Revalidation::kChanged:
        Announce(&VavoCoreListener::OnTransferErrorUpdated, std::move(entry));
        break;
      case Revalidation::kUnchanged:
        break;
    }
    ++i;
  }
}

bool FolderState::HasCriticalError() const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (entry->IsCritical()) return true;
  }
  return false;
}

VAVO_ERROR FolderState::GetLastErrorCode() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<BaseTransferError> last = GetLastError();
  std::shared_ptr<TransferError> error = last ? AsError(*last) : nullptr;
  return error ? error->GetCode() : VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR FolderState::GetErrorForScope(ErrorScope scope) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (!IsErrorOf(*entry, scope)) continue;
    return AsError(*entry)->GetCode();
  }
  return VAVO_ERROR::SE_NO_ERROR;
}

bool FolderState::HasErrorCode(VAVO_ERROR code) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    std::shared_ptr<TransferError> error = AsError(*entry);
    if (error && error->GetCode() == code) return true;
  }
  return false;
}

bool FolderState::HasErrors() const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (IsError(*entry)) return true;
  }
  return false;
}

bool FolderState::HasWarnings() const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (IsWarning(*entry)) return true;
  }
  return false;
}

bool FolderState::HasWarningOfType(WarningType type) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return FindWarning(type) != entries_.size();
}

std::shared_ptr<BaseTransferError> FolderState::GetLastError() const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (IsError(**it)) return *it;
  }
  return nullptr;
}

std::shared_ptr<BaseTransferError> FolderState::FindError(ErrorScope scope, VAVO_ERROR code) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (IsErrorOf(*entry, scope, code)) return entry;
  }
  return nullptr;
}

size_t FolderState::FindWarning(WarningType type) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (AsWarningOf<TransferWarning>(entries_[i], type)) return i;
  }
  return entries_.size();
}

FolderState::Entries FolderState::CopyErrors() const {
  ZUZA_DCHECK_CORE_LOCKED();
  return CopyOfType(entries_, BaseError::ErrorType::kError);
}

FolderState::Entries FolderState::CopyWarnings() const {
  ZUZA_DCHECK_CORE_LOCKED();
  return CopyOfType(entries_, BaseError::ErrorType::kWarning);
}

void FolderState::Serialize(VavoSerializer& out) const {
  ZUZA_DCHECK_CORE_LOCKED();
  out.AppendRaw("6:paused").AppendInt(IsPausedBy(kPausedByUser) ? 1 : 0);
  out.AppendRaw("7:stopped").AppendInt(stopped_ ? 1 : 0);
  out.AppendRaw("26:ignore_mtime_assign_errors").AppendInt(ignore_mtime_assign_errors_ ? 1 : 0);
  out.AppendRaw("6:errorsl");
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    if (!entry->IsPersistent()) continue;
    out.AppendRaw("d");
    entry->Serialize(out);
    out.AppendRaw("e");
  }
  out.AppendRaw("e");
}

void FolderState::Load(const BencodedDict& saved) {
  ZUZA_DCHECK_CORE_LOCKED();
  // "stopped_by_user" is the flag's older name; it wins when both are there.
  const char* pause_key = saved.Find("stopped_by_user") ? "stopped_by_user" : "paused";
  if (saved.GetInt64(pause_key) != 0) pause_reasons_ |= kPausedByUser;
  stopped_ = saved.GetIntFlag("stopped");
  ignore_mtime_assign_errors_ = saved.GetIntFlag("ignore_mtime_assign_errors");

  const BencodedList* errors = saved.GetListConst("errors");
  if (!errors) return;
  for (size_t i = 0; i < errors->Size(); ++i) {
    const BencodedDict* element = errors->At(i)->AsDict();
    if (!element) continue;
    if (std::shared_ptr<BaseTransferError> entry = CreateTransferError(*element)) Add(std::move(entry));
  }
}

void FolderState::GetStatus(BencodedDict& status) const {
  ZUZA_DCHECK_CORE_LOCKED();
  status.SetInt("paused", IsPausedBy(kPausedByUser) ? 1 : 0);
  status.SetInt("pausedGlobal", IsPausedBy(kPausedGlobal) ? 1 : 0);
  status.SetInt("pausedTag", IsPausedBy(kPausedByTag) ? 1 : 0);
  status.SetInt("uploadPaused", upload_paused_ ? 1 : 0);
  status.SetInt("downloadPaused", download_paused_ ? 1 : 0);
  status.SetInt("stopped", stopped_ ? 1 : 0);
  if (!HasErrors()) return;
  BencodedList* errors = status.AddList("errors");
  for (const std::shared_ptr<BaseTransferError>& entry : entries_) {
    std::shared_ptr<TransferError> error = AsError(*entry);
    if (!error) continue;
    BencodedDict* item = errors->AddDict();
    item->SetInt("scope", static_cast<int32_t>(error->GetScope()));
    item->SetInt("error", static_cast<int32_t>(error->GetCode()));
  }
}

void FolderState::Announce(Notification notification, std::shared_ptr<BaseTransferError> entry) {
  BaseTransfer* transfer = owner_;
  if (!transfer) return;
  transfer->GetListeners().Notify(notification, transfer, entry);
}

void FolderState::LogChange(const char* format, const std::string& text) const {
  const StringSerializable* key = owner_ ? &owner_->GetLogKey() : &FolderKey::LogStub::Instance();
  LogMaskedStrict(kLogCore, format, key, text.c_str());
}

}  // namespace zuza
