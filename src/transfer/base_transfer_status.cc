// BaseTransfer's status text: what the user interfaces and the API show for
// the transfer.

#include <string>
#include <utility>

#include "base/log.h"
#include "core/vavo_core_listener.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

std::string BaseTransfer::GetStatusText() const {
  if (!status_text_.empty()) return status_text_;
  if (folder_state_->HasCriticalError()) return "error";
  if (files_controller_ && !files_controller_->IsInitialized()) return "loading";
  if (busy_) return "indexing";
  // "low priority" (bytes to download while the torrent controller's
  // minimum priority is above the transfer's) comes with the torrent
  // controller.
  if (folder_state_->IsPausedBy(FolderState::kAnyPauseReason)) return "paused";
  return std::string();
}

void BaseTransfer::SetStatusText(std::string text) {
  if (text == status_text_) return;
  LogMaskedStrict(kLogCore, "SF[%O]: Update transfer status from '%s' to '%s'", &GetLogKey(),
                  status_text_.c_str(), text.c_str());
  status_text_ = std::move(text);
  listeners_.Notify(&VavoCoreListener::OnTransferStatusChanged, this);
}

}  // namespace zuza
