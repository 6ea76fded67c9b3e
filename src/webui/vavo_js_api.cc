#include "webui/vavo_js_api.h"

#include <array>
#include <cctype>
#include <string>

#include "base/number_text.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/desktop_ui_sink.h"
#include "http/webui_credentials.h"
#include "lang/language_id.h"
#include "lang/localization.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "netconfig/webui_settings.h"
#include "platform/vavo_error.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr char kEulaUrl[] = "https://www.quorvik.com/legal/zuza/eula";
constexpr char kTermsUrl[] = "https://www.quorvik.com/legal/zuza/terms";
constexpr char kPrivacyUrl[] = "https://www.quorvik.com/legal/zuza/privacy";

bool FirstRunWindowShown() {
  return g_main_settings.is_firstrun_window_shown.load(std::memory_order_relaxed) != 0;
}

bool WebuiCredentialsSet() {
  return g_main_settings.is_webui_credentials_set.load(std::memory_order_relaxed) != 0;
}

int32_t AgreedVersion() {
  return g_main_settings.agreed_userterms_version.load(std::memory_order_relaxed);
}

bool FromWebui(VavoApiActionSource source) {
  return source == VavoApiActionSource::kWebuiMessage;
}

// The web UI asks for its own login as well as the agreement; the script
// bridge of an embedded view does not.
bool UserTermsAgreed(VavoApiActionSource source) {
  return FirstRunWindowShown() && AgreedVersion() == VavoJSApi::kUserTermsVersion &&
         (!FromWebui(source) || WebuiCredentialsSet());
}

bool PasswordHashStored() {
  NetworkLockGuard lock;
  return !g_webui_settings.hashword.Get().empty();
}

bool PasswordSet() {
  return !GetWebUIListenerConfig().password_hash.empty() || PasswordHashStored();
}

bool LoginStored() {
  NetworkLockGuard lock;
  const std::optional<std::string> login = g_webui_settings.username.Get();
  return login && !login->empty();
}

void RecordAgreement(bool agreed, int32_t campaign_code, bool with_credentials) {
  g_main_settings.is_firstrun_window_shown.store(agreed ? 1 : 0, std::memory_order_relaxed);
  g_main_settings.agreed_userterms_version.store(VavoJSApi::kUserTermsVersion, std::memory_order_relaxed);
  if (with_credentials) {
    g_main_settings.is_webui_credentials_set.store(1, std::memory_order_relaxed);
    g_main_settings.campaign_code.store(campaign_code, std::memory_order_relaxed);
  }
  SaveSettings();
}

}  // namespace

void SetUserLanguage(std::string_view text) {
  int32_t id = 0;
  if (!text.empty() && (isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
    uint32_t number = 0;
    // A NUL inside would end the number early: such a text is no number.
    if (text.find('\0') == std::string_view::npos) StrToUInt32(std::string(text).c_str(), &number);
    id = static_cast<int32_t>(number);
  } else {
    id = LanguageCodeToId(text);
  }
  g_main_settings.language.store(id, std::memory_order_relaxed);
  if (const std::optional<std::string> pack = GetStorageFilePath("vavo.lng")) LoadLocalization(id, *pack);
}

VavoJSApi::VavoJSApi() {
  Register("userlang", &VavoJSApi::ApiUserLang);
  Register("usertheme", &VavoJSApi::ApiUserTheme);
  Register("licenseagreed", &VavoJSApi::ApiLicenseAgreed);
  Register("setlicenseagreed", &VavoJSApi::ApiSetLicenseAgreed);
  Register("setcredentials", &VavoJSApi::ApiSetCredentials);
  Register("setuserlang", &VavoJSApi::ApiSetUserLang);
  Register("setusertheme", &VavoJSApi::ApiSetUserTheme);
  Register("addsyncfolder", &VavoJSApi::ApiAddSyncFolder);
  Register("getsuggestedpath", &VavoJSApi::ApiGetSuggestedPath);
  Register("createtempfolder", &VavoJSApi::ApiCreateTempFolder);
  Register("getnotifications", &VavoJSApi::ApiGetNotifications);
  Register("deletenotification", &VavoJSApi::ApiDeleteNotification);
  Register("getmasterfolder", &VavoJSApi::ApiGetMasterFolder);
  Register("setmfsecret", &VavoJSApi::ApiSetMfSecret);
  Register("disconnectmf", &VavoJSApi::ApiDisconnectMf);
  Register("connectdevicelink", &VavoJSApi::ApiConnectDeviceLink);
  Register("applyconnectdevicelink", &VavoJSApi::ApiApplyConnectDeviceLink);
  Register("getmfdevices", &VavoJSApi::ApiGetMfDevices);
  Register("renamedevice", &VavoJSApi::ApiRenameDevice);
  Register("getdisconnectedfolders", &VavoJSApi::ApiGetDisconnectedFolders);
  Register("adddisconnectedfolder", &VavoJSApi::ApiAddDisconnectedFolder);
  Register("getfoldersstoragepath", &VavoJSApi::ApiGetFoldersStoragePath);
  Register("setfoldersstoragepath", &VavoJSApi::ApiSetFoldersStoragePath);
  Register("checknewversion", &VavoJSApi::ApiCheckNewVersion);
  Register("setsettings", &VavoJSApi::ApiSetSettings);
  Register("defaultsynclevel", &VavoJSApi::ApiDefaultSyncLevel);
  Register("setdefaultsynclevel", &VavoJSApi::ApiSetDefaultSyncLevel);
  Register("removefolder", &VavoJSApi::ApiRemoveFolder);
  Register("secret", &VavoJSApi::ApiSecret);
  Register("folderpref", &VavoJSApi::ApiFolderPref);
  Register("setfolderpref", &VavoJSApi::ApiSetFolderPref);
  Register("setselectivesync", &VavoJSApi::ApiSetSelectiveSync);
  Register("knownhosts", &VavoJSApi::ApiKnownHosts);
  Register("setknownhosts", &VavoJSApi::ApiSetKnownHosts);
  Register("updatepath", &VavoJSApi::ApiUpdatePath);
  Register("proxysettings", &VavoJSApi::ApiProxySettings);
  Register("setproxysettings", &VavoJSApi::ApiSetProxySettings);
  Register("queue", &VavoJSApi::ApiQueue);
  Register("getarchivefilepath", &VavoJSApi::ApiGetArchiveFilePath);
  Register("advancedsettings", &VavoJSApi::ApiAdvancedSettings);
  Register("setadvancedsettings", &VavoJSApi::ApiSetAdvancedSettings);
  Register("logpath", &VavoJSApi::ApiLogPath);
  Register("checkforupdate", &VavoJSApi::ApiCheckForUpdate);
  Register("getsynclink", &VavoJSApi::ApiGetSyncLink);
  Register("parselink", &VavoJSApi::ApiParseLink);
  Register("addlink", &VavoJSApi::ApiAddLink);
  Register("onlinkadded", &VavoJSApi::ApiOnLinkAdded);
  Register("useridentity", &VavoJSApi::ApiUserIdentity);
  Register("setuseridentity", &VavoJSApi::ApiSetUserIdentity);
  Register("useridentities", &VavoJSApi::ApiUserIdentities);
  Register("setuserpermission", &VavoJSApi::ApiSetUserPermission);
  Register("getpendingrequests", &VavoJSApi::ApiGetPendingRequests);
  Register("setrequeststatus", &VavoJSApi::ApiSetRequestStatus);
  Register("deletepath", &VavoJSApi::ApiDeletePath);
  Register("sendfeedback", &VavoJSApi::ApiSendFeedback);
  Register("sendstat", &VavoJSApi::ApiSendStat);
  Register("mdlocalstorage", &VavoJSApi::ApiMdLocalStorage);
  Register("setmdlocalstorage", &VavoJSApi::ApiSetMdLocalStorage);
  Register("mdcommands", &VavoJSApi::ApiMdCommands);
  Register("setmdcommands", &VavoJSApi::ApiSetMdCommands);
  Register("setemail", &VavoJSApi::ApiSetEmail);
  Register("isemailset", &VavoJSApi::ApiIsEmailSet);
  Register("setfilemode", &VavoJSApi::ApiSetFileMode);
  Register("setscheduler", &VavoJSApi::ApiSetScheduler);
  Register("isportfree", &VavoJSApi::ApiIsPortFree);
  Register("addpathtojob", &VavoJSApi::ApiAddPathToJob);
  Register("commitmasterjob", &VavoJSApi::ApiCommitMasterJob);
  Register("addmasterjob", &VavoJSApi::ApiAddMasterJob);
  Register("addslavejob", &VavoJSApi::ApiAddSlaveJob);
  Register("filejobpath", &VavoJSApi::ApiFileJobPath);
  Register("setfilejobpath", &VavoJSApi::ApiSetFileJobPath);
  Register("createjoblink", &VavoJSApi::ApiCreateJobLink);
  Register("getsharedfiles", &VavoJSApi::ApiGetSharedFiles);
  Register("removejob", &VavoJSApi::ApiRemoveJob);
  Register("jobpref", &VavoJSApi::ApiJobPref);
  Register("setjobpref", &VavoJSApi::ApiSetJobPref);
  Register("setjobttl", &VavoJSApi::ApiSetJobTtl);
  Register("removepeer", &VavoJSApi::ApiRemovePeer);
  Register("getchartdata", &VavoJSApi::ApiGetChartData);
  Register("getsessionstats", &VavoJSApi::ApiGetSessionStats);
  Register("resetsessionstats", &VavoJSApi::ApiResetSessionStats);
  Register("getpeersstat", &VavoJSApi::ApiGetPeersStat);
  Register("runcommand", &VavoJSApi::ApiRunCommand);
  Register("getdisksinfo", &VavoJSApi::ApiGetDisksInfo);
  Register("getdiskchartdata", &VavoJSApi::ApiGetDiskChartData);
  Register("rescanfolder", &VavoJSApi::ApiRescanFolder);
}

VavoJSApi::~VavoJSApi() = default;

unsigned VavoJSApi::ProcessAction(std::string_view action, const BencodedDict& params, BencodedDict& result,
                                  VavoApiActionSource source) {
  if (FirstRunWindowShown()) return BaseJSApi::ProcessAction(action, params, result, source);
  static constexpr std::array<std::string_view, 6> kBeforeAgreement = {
      "userlang", "getsysteminfo", "version", "getappinfo", "licenseagreed", "setlicenseagreed"};
  for (std::string_view allowed : kBeforeAgreement) {
    if (action == allowed) return BaseJSApi::ProcessAction(action, params, result, source);
  }
  result.SetTextCStr("error", "Need to agree with the user terms");
  return kFailed;
}

unsigned VavoJSApi::ApiUserLang(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetText("value", LanguageIdToCode(g_main_settings.language.load(std::memory_order_relaxed)));
  return kOk;
}

unsigned VavoJSApi::ApiUserTheme(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  result.SetInt64("value", g_main_settings.theme.load(std::memory_order_relaxed));
  return kOk;
}

unsigned VavoJSApi::ApiLicenseAgreed(const BencodedDict&, BencodedDict& result, VavoApiActionSource source) {
  BencodedDict* value = result.AddDict("value");
  const bool agreed = UserTermsAgreed(source);
  value->SetBool("allowemptypassword", GetWebUIAllowEmptyPassword());
  value->SetBool("usertermsagreed", agreed);
  value->SetBool("licenseagreed", agreed);
  value->SetBool("passwordset", PasswordSet());
  value->SetBool("iswebuicredentialsset", WebuiCredentialsSet());
  value->SetBool("isfirstrunwindowshown", FirstRunWindowShown());
  value->SetBool("iswebui", FromWebui(source));
  if (FirstRunWindowShown()) value->SetInt("agreedusertermsversion", AgreedVersion());
  value->SetInt("currentusertermsversion", kUserTermsVersion);
  value->SetTextCStr("eulaurl", kEulaUrl);
  value->SetTextCStr("tosurl", kTermsUrl);
  value->SetTextCStr("privacypolicyurl", kPrivacyUrl);
  return kOk;
}

unsigned VavoJSApi::ApiSetLicenseAgreed(const BencodedDict& params, BencodedDict& result,
                                        VavoApiActionSource source) {
  if (UserTermsAgreed(source) && !IsWebuiDebugMode())
    return Fail(result, "User has already agreed to the user terms");
  const char* answer = params.GetStringPtr("value");
  if (!answer) return Fail(result, kValueRequired);
  const bool agree = StringToBool(answer);
  int32_t campaign_code = g_main_settings.campaign_code.load(std::memory_order_relaxed);
  if (const char* text = params.GetStringPtr("cc")) {
    int64_t read = 0;
    if (StrToInt64(text, &read) == 0) campaign_code = static_cast<int32_t>(read);
  }

  if (agree) {
    switch (source) {
      case VavoApiActionSource::kWebuiMessage: {
        VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
        if (params.GetStringPtr("username")) {
          code = SetWebuiCredentials(params.GetString("username"), params.GetString("oldpwd"),
                                     params.GetString("newpwd"));
        } else if (!LoginStored() || (!PasswordHashStored() && !GetWebUIAllowEmptyPassword())) {
          return Fail(result, "'username' parameter is required");
        }
        WriteVavoResult(*result.AddDict("value"), code);
        if (code == VAVO_ERROR::SE_NO_ERROR) RecordAgreement(true, campaign_code, true);
        return kOk;
      }
      case VavoApiActionSource::kScriptBridge:
        WriteVavoResult(*result.AddDict("value"), VAVO_ERROR::SE_NO_ERROR);
        RecordAgreement(true, campaign_code, false);
        return kOk;
    }
    return kOk;
  }

  if (source == VavoApiActionSource::kScriptBridge) {
    WriteVavoResult(*result.AddDict("value"), VAVO_ERROR::SE_NO_ERROR);
    RecordAgreement(false, campaign_code, false);
  }
  if (!IsWebuiDebugMode()) {
    if (VavoManager* manager = GetVavoManager()) manager->RequestQuit(0, "");
  }
  result.SetTextCStr("error", "User doesn't agree with the user terms");
  return kOk;
}

unsigned VavoJSApi::ApiSetCredentials(const BencodedDict& params, BencodedDict& result,
                                      VavoApiActionSource source) {
  if (!FromWebui(source)) return Fail(result, "Action is not available");
  if (!params.GetStringPtr("username")) return Fail(result, "'username' parameter is required");
  const VAVO_ERROR code =
      SetWebuiCredentials(params.GetString("username"), params.GetString("oldpwd"), params.GetString("newpwd"));
  WriteVavoResult(*result.AddDict("value"), code);
  return kOk;
}

unsigned VavoJSApi::ApiSetUserLang(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("value");
  if (!text) return Fail(result, kValueRequired);
  SetUserLanguage(text);
  return kOk;
}

unsigned VavoJSApi::ApiSetUserTheme(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* text = params.GetStringPtr("value");
  if (!text) return Fail(result, kValueRequired);
  uint32_t theme = 0;
  // An empty text would read as theme 0.
  if (!*text || !StrToUInt32(text, &theme)) return Fail(result, "Theme must be an integer value");
  g_main_settings.theme.store(static_cast<int32_t>(theme), std::memory_order_relaxed);
  // The desktop UI's main window changes on the core thread: it is read
  // under the core lock.
  CoreLock lock;
  if (VavoManager* manager = GetVavoManager()) {
    if (DesktopUISink* desktop = manager->GetDesktopUI()) desktop->ApplyTheme(theme);
  }
  return kOk;
}

std::shared_ptr<VavoJSApi> MakeVavoJSApi() {
  return std::make_shared<VavoJSApi>();
}

std::optional<uint64_t> IdParam(const BencodedDict& params, const char* name) {
  uint64_t id = 0;
  const char* text = params.GetStringPtr(name);
  if (!text || StrToUInt64(text, &id) != 0 || id == 0) return std::nullopt;
  return id;
}

BaseTransfer* FindTransferFromParams(const BencodedDict& params) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return nullptr;
  const std::optional<uint64_t> id = IdParam(params, "id");
  if (!id) return nullptr;
  const char* is_folder = params.GetStringPtr("isfolder");
  if (!is_folder || StringToBool(is_folder)) return manager->FindFolderById(*id);
  for (BaseTransfer* job : manager->GetTransferJobs()) {
    if (job->GetId() == *id) return job;
  }
  return nullptr;
}

BaseTransfer* FindFolderByIdParam(const BencodedDict& params, const char* name) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return nullptr;
  const std::optional<uint64_t> id = IdParam(params, name);
  return id ? manager->FindFolderById(*id) : nullptr;
}

}  // namespace zuza
