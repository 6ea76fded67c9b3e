#pragma once
// VavoJSApi: the daemon's web UI action set, BaseJSApi's shared actions and
// the daemon's own, behind a gate: until the user has agreed to the user
// terms (the setting is_firstrun_window_shown), only the actions the
// first-run dialog needs pass ("Need to agree with the user terms", 500, no
// "status" for every other name, unknown ones included).
//
// Its own actions here: the user-terms state and agreement, the web UI
// login, the interface language and the theme. They read and write the
// settings without the core lock and answer while shutting down; a new theme
// reaches the desktop UI's main window under it. The
// folder actions hand their work to the manager under the core lock and
// refuse while shutting down; "createtempfolder" and "secret" need no core
// state, and "deletepath" deletes outside the core lock. So do the actions
// on the my-devices folder, its devices and shared stores, and the default
// sync level.
//
// Threads: as BaseJSApi. MakeVavoJSApi makes the one registry the manager
// keeps.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vavo_error.h"
#include "webui/base_js_api.h"

namespace zuza {

class AccessRequest;
class BaseTransfer;
class SessionStatController;
class VavoFolder;
class VavoManager;
struct FolderLink;

// The refusal of the actions on the my-devices folder's lists while this
// device has none.
inline constexpr char kMasterFolderNotPresent[] = "Master folder not present";

class VavoJSApi : public BaseJSApi {
 public:
  // The version of the user terms this build asks agreement to.
  static constexpr int32_t kUserTermsVersion = 1;

  VavoJSApi();
  ~VavoJSApi() override;

  unsigned ProcessAction(std::string_view action, const BencodedDict& params, BencodedDict& result,
                         VavoApiActionSource source) override;

 private:
  unsigned ApiUserLang(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiUserTheme(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiLicenseAgreed(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetLicenseAgreed(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetCredentials(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetUserLang(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetUserTheme(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // Folders: adding, locating and removing them, and folder secrets
  // (vavo_js_api_folders.cc).
  unsigned ApiAddSyncFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetSuggestedPath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiCreateTempFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetDisconnectedFolders(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiAddDisconnectedFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetFoldersStoragePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetFoldersStoragePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiUpdatePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiRemoveFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSecret(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiDeletePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // The paths of the folders "removefolder" removed keeping their files:
  // the only ones "deletepath" deletes. Only grows; under the registry
  // mutex.
  std::vector<std::string> removed_folder_paths_;

  // The my-devices folder, the owner's devices and the stores they share;
  // forgetting an offline peer of a folder (vavo_js_api_my_devices.cc).
  unsigned ApiGetMasterFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetMfSecret(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiDisconnectMf(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiConnectDeviceLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiApplyConnectDeviceLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetMfDevices(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiRenameDevice(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiMdLocalStorage(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetMdLocalStorage(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiMdCommands(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetMdCommands(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiRemovePeer(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // Links, identities, folder members' access and access requests
  // (vavo_js_api_links.cc).
  unsigned ApiGetSyncLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiParseLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiAddLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiOnLinkAdded(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiUserIdentity(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetUserIdentity(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiUserIdentities(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetUserPermission(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetPendingRequests(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetRequestStatus(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // Share-files jobs and where received files go (vavo_js_api_share_jobs.cc).
  unsigned ApiAddPathToJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiCommitMasterJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiAddMasterJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiAddSlaveJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiFileJobPath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetFileJobPath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiCreateJobLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetSharedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiRemoveJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiJobPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetJobPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetJobTtl(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // Folder preferences and maintenance (vavo_js_api_preferences.cc), the
  // daemon-wide settings and the advanced settings page
  // (vavo_js_api_settings.cc).
  unsigned ApiCheckNewVersion(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetSettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiDefaultSyncLevel(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetDefaultSyncLevel(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiFolderPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetFolderPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetSelectiveSync(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiKnownHosts(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetKnownHosts(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiProxySettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetProxySettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiQueue(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetArchiveFilePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiAdvancedSettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetAdvancedSettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiLogPath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiCheckForUpdate(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetFileMode(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetScheduler(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiIsPortFree(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiRescanFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // The notifications the user interfaces show (vavo_js_api_notifications.cc).
  unsigned ApiGetNotifications(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiDeleteNotification(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // The user's feedback report (vavo_js_api_feedback.cc).
  unsigned ApiSendFeedback(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);

  // Usage events, the session's charts and totals, the drives, the peers
  // exchanging data and the e-mail subscription (vavo_js_api_statistics.cc).
  unsigned ApiSendStat(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetEmail(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiIsEmailSet(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetChartData(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetSessionStats(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiResetSessionStats(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetPeersStat(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetDisksInfo(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetDiskChartData(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  // The session statistics' readers share one opening: the registry mutex
  // (the statistics keep their own lock; the core lock is not needed) and
  // the shutting-down refusal. read runs only when neither refused.
  unsigned WithSessionStats(BencodedDict& result, const std::function<void(SessionStatController&)>& read);

  // The support commands that make the my-devices folder anew or replace it
  // (vavo_js_api_support_commands.cc).
  unsigned ApiRunCommand(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
};

std::shared_ptr<VavoJSApi> MakeVavoJSApi();

// What the web UI's actions share with the HTTP API's handlers.
//
// The interface language from a user's text: one that begins with a digit or
// "-" is a language id (StrToUInt32; a text that is not wholly a number is
// 0), any other a language code (LanguageCodeToId). The "language" setting
// takes it and the texts are loaded again in that language.
void SetUserLanguage(std::string_view text);
// The proxy settings as the user interfaces show them: "type", "addr",
// "port", "need_auth", "username", "proxy_resolve_hostnames", and "password"
// as "***" while one is stored, else "". Takes the network lock.
void WriteProxySettings(BencodedDict& out);
// Stores a proxy password a user interface sent; "***", what it was shown,
// keeps the stored one. Takes the network lock.
void SetProxyPasswordFromUser(std::string_view text);
// A free place for a new folder of the name in the folders storage path: the
// path itself, else "<path> (N)" with the smallest N from 1 at which no
// directory is (a file there does not count). Core lock. SE_FS_FOLDER_EXISTS
// when even N = 999999 is taken, SE_FS_RESTRICTED_AREA when the manager's
// path rules refuse the free place; no path then.
std::optional<std::string> SuggestFolderPath(const VavoManager& manager, std::string_view name,
                                             VAVO_ERROR* error);
// A path a user gives for where folders or received files go by default:
// an empty path or one holding a NUL is refused with SE_FS_NO_FOLDER, any
// other with CheckFolderPath's error (which makes a missing directory);
// else SE_NO_ERROR and *normalized = the form the manager's path rules lead
// to. Core lock.
VAVO_ERROR CheckStoragePathFromUser(const VavoManager& manager, const std::string& path, std::string* normalized);
// Makes the path the folders storage path: refused as CheckStoragePathFromUser
// refuses it, nothing changed; else stored in its normalised form (written
// to *stored), SE_FS_NO_PERMISSIONS when its directory could not be made.
// Core lock.
VAVO_ERROR SetFoldersStoragePathFromUser(const VavoManager& manager, const std::string& path,
                                         std::string* stored);
// The request's parameters with its settings that name such places by
// name ("folders_storage_path", "files_default_path") judged by
// CheckStoragePathFromUser and given in their normalised form; none when
// one is refused (or is no text). The settings tables check no path. Core
// lock.
std::optional<BencodedDict> CheckStoragePathSettings(const VavoManager& manager, const BencodedDict& params);
// Deletes a removed folder's directory tree. SE_NO_ERROR when it went; else
// logged "Can't remove folder" with errno, SE_FS_FOLDER_NOT_EMPTY while the
// directory is still there and SE_FS_NO_FOLDER when it is not.
VAVO_ERROR RemoveFolderDirectory(const std::string& path);

// A share link of the folder with a new invite (VavoFolder::CreateLink: the
// permission, 0 for no expiry or the seconds it stays valid, 0 for no use
// limit, the approval mode, the application link when app_link is set, the
// folder's name unless one is given), reported to the usage statistics
// under the label with the folder's size and kind. None, and nothing
// reported, when the invite cannot be made. Core lock.
struct ShareLinkRequest {
  int32_t permissions = 2;
  uint64_t time_limit = 0;
  int32_t click_limit = 0;
  int32_t ask_approval = 0;
  bool app_link = false;
  std::string name;
  std::string label;
};
std::optional<std::string> CreateReportedShareLink(VavoManager& manager, VavoFolder& folder,
                                                   const ShareLinkRequest& request);
// What a read link offers: "link", "name", "size" (when it has one),
// "default_path", "ttl", "expired" and "type".
void WriteParsedLink(const FolderLink& link, BencodedDict& out);
// An access request as the user interfaces list it: "readwrite",
// "access_level", "time", "ip" (the requester's address without its port),
// "id" (the folder's, when it names one) and "user_identity" ("username",
// "devicename" "device", "fingerprint" the id in Base32; empty without an
// identity).
void WriteAccessRequest(const AccessRequest& request, BencodedDict& out);

// Lookups of the folder actions; the caller holds the core lock. Null when
// none. "id" names a folder, or a transfer job when "isfolder" reads false;
// an id that does not read as a number, or 0, finds nothing.
BaseTransfer* FindTransferFromParams(const BencodedDict& params);
BaseTransfer* FindFolderByIdParam(const BencodedDict& params, const char* name);
// The folder or transfer job id the parameter holds; none when it is absent,
// does not read as a number, or is 0.
std::optional<uint64_t> IdParam(const BencodedDict& params, const char* name);

// What the preferences of folders and transfer jobs share, under the core
// lock: the discovery switches, writability and the paused and stopped
// states, read into value; applied from the keys present ("relay",
// "usetracker", "searchlan", "usehosts", "override", "stopped", "paused", in
// that order), a read-only setting staying as it is.
void WriteTransferPreferences(BaseTransfer& transfer, BencodedDict& value);

// Whether deleted files go to the archive (the trash): the files
// controller's switch, else a folder's own choice. Setting it sets a
// folder's own choice, which its files controller follows, or a job's files
// controller. Core lock.
bool DeletesToTrash(BaseTransfer& transfer);
void SetDeletesToTrash(BaseTransfer& transfer, bool on);
// The preference changes a request asks for; an absent one stays as it is.
struct TransferPreferenceChanges {
  std::optional<bool> relay;
  std::optional<bool> usetracker;
  std::optional<bool> searchlan;
  std::optional<bool> usehosts;
  // The folder's overwrite_changes, through its files controller.
  std::optional<bool> overwrite;
  std::optional<bool> stopped;
  std::optional<bool> paused;
};
// Applies the given ones in the order of the members; a read-only setting
// stays as it is (the settings store logs the refusal). Core lock.
void ApplyTransferPreferences(BaseTransfer& transfer, const TransferPreferenceChanges& changes);
// The same from the parameters' texts (StringToBool), "override" giving
// overwrite.
void ApplyTransferPreferences(BaseTransfer& transfer, const BencodedDict& params);

}  // namespace zuza
