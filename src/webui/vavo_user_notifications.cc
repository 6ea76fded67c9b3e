#include "webui/vavo_user_notifications.h"

#include <memory>
#include <string>

#include "base/localized_text_table.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "core/core_state.h"
#include "core/vavo_notification.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// Rows of the language table. Three rows share the English "Can't sync
// '%s'" and may be translated apart: the folder errors take one, the file
// errors another.
constexpr int kNoticeFileEntryErrorTitle = 40;
constexpr int kNoticeFolderErrorTitle = 89;
constexpr int kNoticeAccessDenied = 18;
constexpr int kNoticeIllegalCharactersTitle = 29;
constexpr int kNoticeRenamedWithSupportedSymbols = 30;
constexpr int kNoticeEditConflictTitle = 38;
constexpr int kNoticeEditConflict = 39;
constexpr int kNoticeInvalidModificationTime = 68;
constexpr int kNoticeCanRewriteOtherFiles = 69;
constexpr int kNoticeTimeDifferenceExceeded = 78;
constexpr int kNoticeCannotSyncWith = 79;
constexpr int kNoticeInvalidTime = 80;
constexpr int kNoticeTimeDifferenceMinutes = 81;
constexpr int kNoticeNoSpaceForFiles = 83;
constexpr int kNoticeNoSpaceForOneFile = 84;
constexpr int kNoticeServiceFilesMissing = 87;
constexpr int kNoticeCannotFind = 90;
constexpr int kNoticeWrongLocation = 91;
constexpr int kNoticeCannotAccess = 93;
constexpr int kNoticeNotEnoughPermissions = 94;
constexpr int kNoticeLowDiskSpace = 96;
constexpr int kNoticeNotSynced = 123;
constexpr int kNoticeFileTooLarge = 124;
constexpr int kNoticeRequestDenied = 133;

// The text of the lowest set problem bit of a file; the highest bit alone
// has none (its notice still goes out).
struct FileProblemText {
  uint8_t bit;
  int row;
};
constexpr FileProblemText kFileProblemTexts[] = {
    {kFsErrorLocked, 41},        {kFsErrorAccessDenied, 85}, {kFsErrorAcl, 100},
    {kFsErrorAclUnreadable, 21}, {kFsErrorAttributes, 22},   {kFsErrorNameInvalid, 66},
    {kFsErrorPathConflict, 28},
};

const char* NoticeText(int row) { return LocalizedTextTable::Get(row); }

// What the user sees of a folder: the last component of its path.
std::string NoticeFolderName(const BaseTransfer& transfer) { return PathFileName(transfer.GetPath().c_str()); }

// The transfers whose events are the user's: neither a job of the agent
// nor a service folder.
bool IsUsersTransfer(const BaseTransfer* transfer) {
  return transfer && !transfer->IsTransferJob() && !transfer->IsServiceFolder();
}

const VavoPeer* FirstServerPeer(const BaseTransfer& transfer) {
  for (const std::shared_ptr<VavoPeer>& peer : transfer.GetPeers()) {
    if (peer->IsServer()) return peer.get();
  }
  return nullptr;
}

}  // namespace

VavoUserNotifications::VavoUserNotifications(VavoUIListenerController& owner) : owner_(owner) {
  owner_.AddUIListener(UIListenerEntry(this, "VavoUserNotifications"));
}

VavoUserNotifications::~VavoUserNotifications() { owner_.RemoveUIListener(this); }

void VavoUserNotifications::Post(const char* category, std::string_view title, std::string_view text) {
  owner_.ShowNotification(
      std::make_shared<VavoNotificationOpenMainWindow>(category, title, text, kMainWindowPageMyVavo, false));
}

void VavoUserNotifications::ShowOffer(std::string_view title, std::string_view text, std::string_view address) {
  std::shared_ptr<VavoNotification> offer;
  if (!address.empty()) {
    offer = std::make_shared<VavoNotificationOpenUrl>(kNotificationTypeOffer, title, text, address, true);
  } else {
    offer = std::make_shared<VavoNotificationDoNothing>(kNotificationTypeOffer, title, text, true);
  }
  owner_.ShowNotification(offer);
}

void VavoUserNotifications::OnTransferError(BaseTransfer* transfer, int32_t error_code) {
  if (!IsUsersTransfer(transfer)) return;
  const std::string name = NoticeFolderName(*transfer);
  switch (static_cast<VAVO_ERROR>(error_code)) {
    case VAVO_ERROR::SE_FS_NO_FOLDER:
      Post(kNotificationTypeError, FormatString(NoticeText(kNoticeCannotFind), name.c_str()), NoticeText(kNoticeWrongLocation));
      break;
    case VAVO_ERROR::SE_FS_NO_PERMISSIONS:
    case VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED:
      Post(kNotificationTypeError, FormatString(NoticeText(kNoticeCannotAccess), name.c_str()),
           FormatString(NoticeText(kNoticeNotEnoughPermissions), name.c_str()));
      break;
    case VAVO_ERROR::SE_FS_DATABASE_ERROR:
    case VAVO_ERROR::SE_FS_CANNOT_WRITE_ACL:
      Post(kNotificationTypeError, FormatString(NoticeText(kNoticeFolderErrorTitle), name.c_str()),
           GetVavoErrorText(static_cast<VAVO_ERROR>(error_code)));
      break;
    case VAVO_ERROR::SE_VAVO_ID_DELETED:
    case VAVO_ERROR::SE_VAVO_ID_CORRUPTED:
      Post(kNotificationTypeError, FormatString(NoticeText(kNoticeFolderErrorTitle), name.c_str()),
           NoticeText(kNoticeServiceFilesMissing));
      break;
    default:
      // Low disk space comes as its own event; other codes are not the
      // user's to act on.
      break;
  }
}

void VavoUserNotifications::OnUploadFinished(BaseTransfer* transfer) {
  if (!transfer || transfer->IsTransferJob()) return;
  const VavoPeer* server = FirstServerPeer(*transfer);
  if (!server) return;
  std::string text = "Finished uploading files to \"" + server->GetAddressString() + "\"";
  const size_t servers = transfer->GetServers().size();
  if (servers > 1) {
    text += FormatString(" and %d more %s", static_cast<int>(servers - 1), servers == 2 ? "server" : "servers");
  }
  Post(kNotificationTypeFilesUploaded, "Folder \"" + transfer->GetPath() + "\"", text);
}

void VavoUserNotifications::OnFolderDiskFull(BaseTransfer* transfer) {
  if (!transfer || transfer->IsServiceFolder()) return;
  uint64_t files = 0;
  uint64_t bytes = 0;
  if (const std::shared_ptr<VavoFilesController>& controller = transfer->GetFilesController()) {
    controller->CountFiles(&files, &bytes);
  }
  const std::string name = NoticeFolderName(*transfer);
  const std::string text = files == 1 ? FormatString(NoticeText(kNoticeNoSpaceForOneFile), name.c_str())
                                      : FormatString(NoticeText(kNoticeNoSpaceForFiles), static_cast<unsigned>(files),
                                                     name.c_str());
  Post(kNotificationTypeError, NoticeText(kNoticeLowDiskSpace), text);
}

void VavoUserNotifications::OnFileEditConflict(const VavoFileEntry& file, BaseTransfer* /*transfer*/) {
  Post(kNotificationTypeError, NoticeText(kNoticeEditConflictTitle),
       FormatString(NoticeText(kNoticeEditConflict), file.GetName().c_str()));
}

void VavoUserNotifications::OnPeerVavoError(BaseTransfer* transfer, VavoPeer* peer) {
  if (!transfer || !peer || peer->GetLastError() != VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF) return;
  VavoManager* manager = GetVavoManager();
  if (manager && manager->GetCoreState().HasError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, true)) {
    const int minutes = g_main_settings.vavo_max_time_diff.load(std::memory_order_relaxed) / 60;
    Post(kNotificationTypeError, NoticeText(kNoticeInvalidTime), FormatString(NoticeText(kNoticeTimeDifferenceMinutes), minutes));
    return;
  }
  if (transfer->IsServiceFolder()) return;
  Post(kNotificationTypeError, NoticeText(kNoticeTimeDifferenceExceeded),
       FormatString(NoticeText(kNoticeCannotSyncWith), peer->GetAddressString().c_str()));
}

void VavoUserNotifications::OnFileVavoError(BaseTransfer* transfer, const VavoFileEntry& file, int32_t /*error*/) {
  if (!transfer || transfer->IsServiceFolder() || file.fs_error_type == 0) return;
  const char* text = "";
  for (const FileProblemText& candidate : kFileProblemTexts) {
    if (file.HasFsErrorType(candidate.bit)) {
      text = NoticeText(candidate.row);
      break;
    }
  }
  Post(kNotificationTypeError, FormatString(NoticeText(kNoticeFileEntryErrorTitle), file.GetName().c_str()), text);
}

void VavoUserNotifications::OnFileNameAdjusted(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!transfer || transfer->IsServiceFolder()) return;
  // A conflict copy gets a longer name; replaced characters keep the length.
  const std::string name = file.GetName();
  if (file.GetDiskName().size() != name.size()) return;
  Post(kNotificationTypeError, NoticeText(kNoticeIllegalCharactersTitle),
       FormatString(NoticeText(kNoticeRenamedWithSupportedSymbols), name.c_str()));
}

void VavoUserNotifications::OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) {
  if (!transfer || transfer->IsServiceFolder()) return;
  Post(kNotificationTypeError, FormatString(NoticeText(kNoticeNotSynced), file.GetName().c_str()), NoticeText(kNoticeFileTooLarge));
}

void VavoUserNotifications::OnFileInvalidModificationTime(const VavoFileEntry& file, BaseTransfer* transfer) {
  if (!transfer || transfer->IsServiceFolder() || file.type != EntryType::kFile) return;
  Post(kNotificationTypeError, NoticeText(kNoticeInvalidModificationTime),
       FormatString(NoticeText(kNoticeCanRewriteOtherFiles), file.GetName().c_str()));
}

void VavoUserNotifications::OnRequestRejected(BaseTransfer* transfer) {
  if (!transfer || transfer->IsServiceFolder()) return;
  Post(kNotificationTypeAccessDenied, NoticeText(kNoticeAccessDenied),
       FormatString(NoticeText(kNoticeRequestDenied), NoticeFolderName(*transfer).c_str()));
}

}  // namespace zuza
