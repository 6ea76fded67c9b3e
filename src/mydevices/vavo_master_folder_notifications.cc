// VavoMasterFolder: the shared notifications, one record file each in
// "notifications", merged with the copies other devices wrote.

#include "mydevices/vavo_master_folder.h"

#include "core/core_sequence.h"
#include "mydevices/md_kind_state.h"
#include "mydevices/md_record_files.h"
#include "mydevices/md_shared_notification.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "files/file_ops.h"
#include "folder_scanner/vavo_folder_scanner.h"

namespace zuza {

namespace {

constexpr const char* kNotificationsDirectory = "notifications";
constexpr std::string_view kNotificationFileSuffix = ".dat";

// Only "<name>.dat" is a notification's file: "x.DAT" or "x.dat.bak" are
// someone else's.
bool IsNotificationFileName(std::string_view name) {
  return name.size() >= kNotificationFileSuffix.size() &&
         name.substr(name.size() - kNotificationFileSuffix.size()) == kNotificationFileSuffix;
}

}  // namespace

std::optional<std::string> VavoMasterFolder::NotificationPath(const std::string& id) const {
  if (!IsValidNotificationId(id)) return std::nullopt;
  return GetRootPath() + "/" + kNotificationsDirectory + "/" + id + std::string(kNotificationFileSuffix);
}

void VavoMasterFolder::DeleteNotificationFile(const std::string& id) {
  const std::optional<std::string> path = NotificationPath(id);
  if (!path) return;
  LogMasked(kLogMyDevices, "MD[%O]: [load notifications] try to delete a file %s", &GetLogKey(),
            path->c_str());
  DeleteFile(path->c_str());
  if (VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get())
    scanner->NotifyPathChanged(*path, true);
}

bool VavoMasterFolder::AddNotification(const std::shared_ptr<MdSharedNotification>& notification) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Add notification", &GetLogKey());
  if (!notification) return false;
  for (const std::shared_ptr<MdSharedNotification>& listed : notifications_) {
    if (listed->IsSame(*notification)) {
      LogMasked(kLogMyDevices, "MD[%O]: Add notification failed: notification is already added",
                &GetLogKey());
      return false;
    }
  }
  notifications_.push_back(notification);
  return true;
}

const std::vector<std::shared_ptr<MdSharedNotification>>& VavoMasterFolder::GetNotifications() {
  ZUZA_DCHECK_CORE_LOCKED();
  const MdKindFlags& flags = kind_state_[MdRecordKind::kNotifications];
  // From inside a read (the factory's add may look at the list) the list
  // is answered as it stands.
  if (!flags.loaded && !flags.loading) LoadNotifications();
  return notifications_;
}

void VavoMasterFolder::AddLoadedNotification(MdNotificationFactory& factory,
                                             const std::shared_ptr<MdSharedNotification>& notification,
                                             const std::string& path) {
  if (!factory.AddNotification(notification)) {
    LogMasked(kLogMyDevices, "MD[%O]: [load notifications] unable to add new notification to the list %s",
              &GetLogKey(), path.c_str());
  }
}

void VavoMasterFolder::LoadNotificationFile(const std::string& name, size_t* count, bool* changed) {
  const std::string path = GetRootPath() + "/" + kNotificationsDirectory + "/" + name;
  if (!IsRegularFile(path.c_str())) {
    LogMasked(kLogMyDevices, "MD[%O]: [load notifications] path not exist %s", &GetLogKey(), path.c_str());
    return;
  }
  BencodedDict dict;
  if (!LoadBencodeFile(path, &dict)) {
    LogMasked(kLogMyDevices, "MD[%O]: [load notifications] unable to read dictionary from file %s",
              &GetLogKey(), path.c_str());
    return;
  }
  // The id names the files a merge deletes: a record of a peer's whose id
  // is not one this program makes never becomes a notification. Read whole,
  // as stored: a text read stops at a NUL byte and would hide what follows.
  size_t id_length = 0;
  const char* id_bytes = dict.GetStringPtr("md_id", &id_length);
  if (!id_bytes || !IsValidNotificationId(std::string_view(id_bytes, id_length))) {
    LogMasked(kLogMyDevices, "MD[%O]: [load notifications] notification id is not a number in file %s",
              &GetLogKey(), path.c_str());
    return;
  }
  MdNotificationFactory* factory = GetMdNotificationFactory();
  std::shared_ptr<MdSharedNotification> loaded = factory ? factory->CreateFromDict(dict) : nullptr;
  if (!loaded || !IsValidNotificationId(loaded->GetId())) {
    LogMasked(kLogMyDevices, "MD[%O]: [load notifications] unable to build notification object from file %s",
              &GetLogKey(), path.c_str());
    return;
  }
  if (loaded->IsExpired()) {
    LogMasked(kLogMyDevices, "MD[%O]: [load notifications] notification is ok to delete, remove %s",
              &GetLogKey(), path.c_str());
    DeleteFile(path.c_str());
    if (VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get())
      scanner->NotifyPathChanged(path, true);
    return;
  }
  ++*count;
  const auto held = std::find_if(notifications_.begin(), notifications_.end(),
                                 [&loaded](const auto& listed) { return listed->IsSame(*loaded); });
  if (held == notifications_.end()) {
    AddLoadedNotification(*factory, loaded, path);
    return;
  }
  // Held as a copy: the list changes below.
  const std::shared_ptr<MdSharedNotification> existing = *held;
  LogMasked(kLogMyDevices, "MD[%O]: [load notifications] merge existing notification %s:%d with remote %s:%d",
            &GetLogKey(), existing->GetId().c_str(), existing->IsUsed() ? 1 : 0, loaded->GetId().c_str(),
            loaded->IsUsed() ? 1 : 0);
  if (!existing->IsUsed() && loaded->IsUsed()) {
    LogMasked(kLogMyDevices, "MD[%O]: [load notifications] update notification used value", &GetLogKey());
    existing->MarkUsed();
  }
  if (existing->GetId() == loaded->GetId()) return;
  LogMasked(kLogMyDevices,
            "MD[%O]: [load notifications] detected different notifications ids: will remove one of them",
            &GetLogKey());
  // Every device keeps the copy whose id is bytewise smaller (a shorter id
  // is smaller when the rest is equal), so all of them keep the same one.
  if (existing->GetId().compare(loaded->GetId()) > 0) {
    if (existing->IsUsed() && !loaded->IsUsed()) {
      loaded->MarkUsed();
      *changed = true;
    }
    if (!existing->IsActive()) existing->MarkUsed();
    // Found again: marking used announces the notification, and whoever
    // hears it may have added to the list since.
    const auto still_held = std::find(notifications_.begin(), notifications_.end(), existing);
    if (still_held != notifications_.end()) notifications_.erase(still_held);
    DeleteNotificationFile(existing->GetId());
    AddLoadedNotification(*factory, loaded, path);
  } else {
    DeleteNotificationFile(loaded->GetId());
    *changed = true;
  }
}

bool VavoMasterFolder::LoadNotifications() {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Loading notifications", &GetLogKey());
  if (!CanRunTask("load notifications") || kind_state_[MdRecordKind::kNotifications].loading) {
    LogMasked(kLogMyDevices, "MD[%O]: Failed to load notifications", &GetLogKey());
    return false;
  }
  kind_state_.BeginLoad(MdRecordKind::kNotifications);
  size_t count = 0;
  bool changed = false;
  const std::string directory = GetRootPath() + "/" + kNotificationsDirectory;
  if (DirectoryExists(directory.c_str())) {
    std::vector<std::string> names;
    // A listing that fails reads as an empty directory.
    if (!ListDirectory(&names, directory.c_str(), /*include_hidden=*/true)) names.clear();
    for (const std::string& name : names) {
      if (IsNotificationFileName(name)) LoadNotificationFile(name, &count, &changed);
    }
  }
  kind_state_.EndLoad(MdRecordKind::kNotifications);
  // Notifications without files (made here, or the directory lost) are
  // written at once.
  if (changed || notifications_.size() != count) SaveNotifications();
  return true;
}

bool VavoMasterFolder::SaveNotifications() {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMasked(kLogMyDevices, "MD[%O]: Saving notifications", &GetLogKey());
  if (!kind_state_[MdRecordKind::kNotifications].loaded) LoadNotifications();
  if (!CanRunTask("save notifications") || kind_state_[MdRecordKind::kNotifications].saving) {
    LogMasked(kLogMyDevices, "MD[%O]: Failed to save notifications", &GetLogKey());
    return false;
  }
  kind_state_.BeginSave(MdRecordKind::kNotifications);
  VavoFolderScanner* scanner = GetRunContext()->folder_scanner().get();
  const std::string directory = GetRootPath() + "/" + kNotificationsDirectory;
  bool delayed = false;
  // A copy: a record's Save may reach the controller, which may add.
  const std::vector<std::shared_ptr<MdSharedNotification>> listed = notifications_;
  for (const std::shared_ptr<MdSharedNotification>& notification : listed) {
    const bool expired = notification->IsExpired();
    if (!expired && !notification->IsDirty()) continue;
    const std::optional<std::string> path = NotificationPath(notification->GetId());
    if (!path) {
      LogMasked(kLogMyDevices, "MD[%O]: [save notifications] notification id is not a number", &GetLogKey());
      continue;
    }
    EnsureMdDirectory(directory);
    if (expired) {
      LogMasked(kLogMyDevices, "MD[%O]: [save notifications] remove file %s", &GetLogKey(), path->c_str());
      if (DeleteFile(path->c_str()) && scanner) scanner->NotifyPathChanged(*path, true);
      continue;
    }
    const int result = UpdateBencodedFile(*notification, *path, scanner);
    if (result == 0) {
      notification->ClearDirty();
    } else if (result == kMdNotificationNotReady) {
      LogMasked(kLogMyDevices, "MD[%O]: Delayed writting notifcation %s", &GetLogKey(),
                notification->GetId().c_str());
      delayed = true;
    } else {
      LogMasked(kLogMyDevices, "MD[%O]: Filed to save notification %s error: %d", &GetLogKey(),
                notification->GetId().c_str(), result);
    }
  }
  kind_state_.EndSave(MdRecordKind::kNotifications, true);
  if (delayed) kind_state_[MdRecordKind::kNotifications].dirty = true;
  return true;
}

}  // namespace zuza
