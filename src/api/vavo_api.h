#pragma once
// VavoApi: API version 1, the method-call form of the local HTTP API. A
// request names an operation in its "method" query parameter; the table maps
// the name (exact, case-sensitive) to a handler, which reads the other
// parameters and writes one JSON text. Every API connection owns one VavoApi
// whose table RegisterApiV1Methods fills; handlers keep no state in it.
//
// Result codes (also the "error" of an error reply): 0 success, 1 no usable
// method, 2 a required parameter is absent, 3 a parameter is unusable, 4 the
// version is disabled, 5 the handler refuses the operation on that object, 6
// a wrong "pid_as_token". Handlers that fail leave the reply empty; some
// report an operation's own outcome as "error" inside a successful answer.
//
// Also here: the error setters of the REST handlers (versions 2 and 3).
//
// Threads: Dispatch and the handlers run on the core message thread with the
// core lock held; Dispatch checks it (manager/core_entry.h), in the builds
// that check.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;
class BencodedDict;

inline constexpr int32_t kApiV1Ok = 0;
inline constexpr int32_t kApiV1InvalidMethod = 1;
inline constexpr int32_t kApiV1MissingParameter = 2;
inline constexpr int32_t kApiV1InvalidParameter = 3;
inline constexpr int32_t kApiV1Disabled = 4;
inline constexpr int32_t kApiV1Refused = 5;
inline constexpr int32_t kApiV1WrongPidToken = 6;

class VavoApi;
// Fills the table with the methods this build serves.
void RegisterApiV1Methods(VavoApi& api);

class VavoApi {
 public:
  using Handler = int32_t (VavoApi::*)(const BencodedDict& params, std::string& reply);

  // fill registers the methods (RegisterApiV1Methods).
  explicit VavoApi(void (*fill)(VavoApi& api)) { fill(*this); }
  VavoApi(const VavoApi&) = delete;
  VavoApi& operator=(const VavoApi&) = delete;

  void AddMethod(std::string name, Handler handler);
  bool HasMethod(std::string_view name) const { return methods_.contains(name); }

  // Runs one request: checks "pid_as_token" when present (6 and the handler
  // not run when it is not this process's id), runs the named handler (1
  // when there is none) and logs the request and the masked reply under the
  // API log category. reply is empty on entry.
  int32_t Dispatch(std::string_view method, const BencodedDict& params, std::string& reply);

 private:
  friend void RegisterApiV1Methods(VavoApi& api);

  // Folders (api_v1_folder_methods.cc).
  int32_t GetFolders(const BencodedDict& params, std::string& reply);
  int32_t AddFolder(const BencodedDict& params, std::string& reply);
  int32_t AddFolderPath(const BencodedDict& params, std::string& reply);
  int32_t RemoveFolder(const BencodedDict& params, std::string& reply);
  int32_t GetFolderHosts(const BencodedDict& params, std::string& reply);
  int32_t SetFolderHosts(const BencodedDict& params, std::string& reply);
  int32_t GetFolderPrefs(const BencodedDict& params, std::string& reply);
  int32_t SetFolderPrefs(const BencodedDict& params, std::string& reply);
  int32_t SetFolderPath(const BencodedDict& params, std::string& reply);
  int32_t GetSecrets(const BencodedDict& params, std::string& reply);

  // Transfer jobs (api_v1_transfer_job_methods.cc).
  int32_t GetTransfers(const BencodedDict& params, std::string& reply);
  int32_t AddTransfer(const BencodedDict& params, std::string& reply);
  int32_t RemoveTransfer(const BencodedDict& params, std::string& reply);
  int32_t AddTransferPath(const BencodedDict& params, std::string& reply);
  int32_t SetTransferCommand(const BencodedDict& params, std::string& reply);
  int32_t SetTransferCompleted(const BencodedDict& params, std::string& reply);
  int32_t SetTransferTtl(const BencodedDict& params, std::string& reply);
  int32_t CancelDownloading(const BencodedDict& params, std::string& reply);

  // Identity, my-devices and access requests (api_v1_identity_methods.cc).
  int32_t GetIdentity(const BencodedDict& params, std::string& reply);
  int32_t SetIdentity(const BencodedDict& params, std::string& reply);
  int32_t ConnectMyDevices(const BencodedDict& params, std::string& reply);
  int32_t DisconnectMyDevices(const BencodedDict& params, std::string& reply);
  int32_t GetMyDevices(const BencodedDict& params, std::string& reply);
  int32_t SetMyDevices(const BencodedDict& params, std::string& reply);
  int32_t AddToDevice(const BencodedDict& params, std::string& reply);
  int32_t RemoveFromDevice(const BencodedDict& params, std::string& reply);
  int32_t GetPeerId(const BencodedDict& params, std::string& reply);
  int32_t GetRequests(const BencodedDict& params, std::string& reply);
  int32_t ApproveRequest(const BencodedDict& params, std::string& reply);
  int32_t SetRemoteDeviceName(const BencodedDict& params, std::string& reply);
  int32_t SetLocalStorage(const BencodedDict& params, std::string& reply);
  int32_t GetLocalStorage(const BencodedDict& params, std::string& reply);
  int32_t SetMdCommands(const BencodedDict& params, std::string& reply);
  int32_t GetMdCommands(const BencodedDict& params, std::string& reply);

  // Notifications (api_v1_notification_methods.cc).
  int32_t GetNotifications(const BencodedDict& params, std::string& reply);
  int32_t DeleteNotification(const BencodedDict& params, std::string& reply);
  int32_t DebugCreateMarketingNotifications(const BencodedDict& params, std::string& reply);

  // Folder content, peers and users (api_v1_content_methods.cc).
  int32_t GetFolderPeers(const BencodedDict& params, std::string& reply);
  int32_t GetFiles(const BencodedDict& params, std::string& reply);
  int32_t SetFilePrefs(const BencodedDict& params, std::string& reply);
  int32_t SetStubExtForFile(const BencodedDict& params, std::string& reply);
  int32_t RemovePath(const BencodedDict& params, std::string& reply);
  int32_t CleanFolder(const BencodedDict& params, std::string& reply);
  int32_t IsSyncing(const BencodedDict& params, std::string& reply);
  int32_t GenerateLink(const BencodedDict& params, std::string& reply);
  int32_t GetFolderUsers(const BencodedDict& params, std::string& reply);
  int32_t SetUserPrefs(const BencodedDict& params, std::string& reply);

  // Preferences and system (api_v1_system_methods.cc).
  int32_t GetOs(const BencodedDict& params, std::string& reply);
  int32_t GetVersion(const BencodedDict& params, std::string& reply);
  int32_t GetSpeed(const BencodedDict& params, std::string& reply);
  int32_t Shutdown(const BencodedDict& params, std::string& reply);
  int32_t SetPrefs(const BencodedDict& params, std::string& reply);
  int32_t GetPrefs(const BencodedDict& params, std::string& reply);
  int32_t GetNumActiveTorrents(const BencodedDict& params, std::string& reply);
  int32_t SetDebugOptions(const BencodedDict& params, std::string& reply);
  int32_t SetSpeedLimits(const BencodedDict& params, std::string& reply);
  int32_t SimulateUnhandledException(const BencodedDict& params, std::string& reply);
  int32_t SetCloudCredentials(const BencodedDict& params, std::string& reply);
  int32_t TestNetworkSpeed(const BencodedDict& params, std::string& reply);
  int32_t GetMaxEventId(const BencodedDict& params, std::string& reply);

  std::map<std::string, Handler, std::less<>> methods_;
};

// The "message" of an error reply: "Specify all the required parameters for
// <method>." for 2 (without " for <method>." when the name is empty), the
// texts of 1, 3 and 4, else "Unknown error".
std::string DescribeApiV1Error(int32_t code, std::string_view method);

// "status" 2, "error" code and "message"; keys already present stay.
void SetApiError(int32_t code, std::string_view message, BencodedDict& out);
// The same with the code's text.
void SetApiVavoError(VAVO_ERROR code, BencodedDict& out);
// The text of a refused folder add at path: the code's, and for a folder in
// cloud storage, which cannot be looked into to see that it is empty before
// it is added, a second sentence saying how to add it all the same.
std::string DescribeFolderAddError(VAVO_ERROR code, std::string_view path);

// The selections the folder and job methods share; core lock. A folder by
// "id" (a number in C syntax, not 0; the secret is not tried then), else by
// the share id of the secret in "secret". Transfer jobs by "id" only.
BaseTransfer* FindFolderFromParams(const BencodedDict& params);
BaseTransfer* FindTransferJobFromParams(const BencodedDict& params);

}  // namespace zuza
