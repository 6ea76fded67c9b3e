#pragma once
// VavoUserNotifications: turns the core events a user should see at once (a
// folder that cannot be found or written, low disk space, a file that cannot
// be synchronised, an edit conflict, a time difference with a peer, a denied
// access request, uploads to the transfer's servers finished) into notices
// (core/vavo_notification.h) that open the main window's "MY_VAVO" page,
// and hands each to its owner, which shows it to every user interface. It
// keeps nothing: each event gives at most one notice, a repeated event a
// repeated notice.
//
// Events of transfer jobs and of service folders give nothing, with one
// exception: an edit conflict is shown for every folder.
//
// Ownership and threads: the controller (webui/vavo_ui_listener_controller.h)
// makes it while user notifications are on and deletes it when they are
// switched off; it registers itself as a UI listener (and so as a core
// listener) on construction and leaves both lists in its destructor. Core
// notifications arrive on the core message thread with the core lock held;
// posting runs in that call.

#include <cstdint>
#include <memory>
#include <string_view>

#include "webui/vavo_ui_listener_controller.h"

namespace zuza {

class VavoUserNotifications final : public VavoUIListener {
 public:
  // The owner outlives the object.
  explicit VavoUserNotifications(VavoUIListenerController& owner);
  ~VavoUserNotifications() override;
  VavoUserNotifications(const VavoUserNotifications&) = delete;
  VavoUserNotifications& operator=(const VavoUserNotifications&) = delete;

  void OnTransferError(BaseTransfer* transfer, int32_t error_code) override;
  void OnUploadFinished(BaseTransfer* transfer) override;
  void OnFolderDiskFull(BaseTransfer* transfer) override;
  void OnFileEditConflict(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnPeerVavoError(BaseTransfer* transfer, VavoPeer* peer) override;
  void OnFileVavoError(BaseTransfer* transfer, const VavoFileEntry& file, int32_t error) override;
  void OnFileNameAdjusted(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) override;
  void OnFileInvalidModificationTime(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnRequestRejected(BaseTransfer* transfer) override;

  // An offer: a notice that opens the address when there is one, else one
  // without an action; flagged, unlike the event notices.
  void ShowOffer(std::string_view title, std::string_view text, std::string_view address);

 private:
  // An "Error" notice (or one of the category) that opens "MY_VAVO".
  void Post(const char* category, std::string_view title, std::string_view text);

  VavoUIListenerController& owner_;
};

}  // namespace zuza
