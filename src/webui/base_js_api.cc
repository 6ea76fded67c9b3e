#include "webui/base_js_api.h"

#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/number_text.h"
#include "codec/benc_dict.h"

namespace zuza {

namespace {

std::atomic<bool> g_debug_mode{false};

}  // namespace

void SetWebuiDebugMode(bool on) {
  g_debug_mode.store(on, std::memory_order_relaxed);
}

bool IsWebuiDebugMode() {
  return g_debug_mode.load(std::memory_order_relaxed);
}

bool FlagParam(const BencodedDict& params, const char* name, bool absent) {
  const char* text = params.GetStringPtr(name);
  return text ? StringToBool(text) : absent;
}

void WriteVavoError(BencodedDict& out, VAVO_ERROR code) {
  out.SetInt("error", static_cast<int32_t>(code));
  out.SetText("message", GetVavoErrorText(code));
}

void WriteVavoResult(BencodedDict& out, VAVO_ERROR code) {
  out.SetInt("error", static_cast<int32_t>(code));
  if (code != VAVO_ERROR::SE_NO_ERROR) out.SetText("message", GetVavoErrorText(code));
}

BaseJSApi::BaseJSApi() {
  Register("getsysteminfo", &BaseJSApi::ApiGetSystemInfo);
  Register("version", &BaseJSApi::ApiVersion);
  Register("getappinfo", &BaseJSApi::ApiGetAppInfo);
  Register("pause", &BaseJSApi::ApiPause);
  Register("setpause", &BaseJSApi::ApiSetPause);
  Register("getsyncfolders", &BaseJSApi::ApiGetSyncFolders);
  Register("getstatuses", &BaseJSApi::ApiGetStatuses);
  Register("settings", &BaseJSApi::ApiSettings);
  Register("ostype", &BaseJSApi::ApiOsType);
  Register("history", &BaseJSApi::ApiHistory);
  Register("localstorage", &BaseJSApi::ApiLocalStorage);
  Register("setlocalstorage", &BaseJSApi::ApiSetLocalStorage);
  Register("getlockedfiles", &BaseJSApi::ApiGetLockedFiles);
  Register("log", &BaseJSApi::ApiLog);
  Register("debugmode", &BaseJSApi::ApiDebugMode);
  Register("setdebugmode", &BaseJSApi::ApiSetDebugMode);
  Register("sleep", &BaseJSApi::ApiSleep);
  Register("getwebuicontext", &BaseJSApi::ApiGetWebuiContext);
  Register("getdriveinfo", &BaseJSApi::ApiGetDriveInfo);
  Register("getfileslist", &BaseJSApi::ApiGetFilesList);
  Register("getscheduler", &BaseJSApi::ApiGetScheduler);
  Register("shutdown", &BaseJSApi::ApiShutdown);
  Register("getsyncjobs", &BaseJSApi::ApiGetSyncJobs);
  Register("getwarnings", &BaseJSApi::ApiGetWarnings);
  Register("getwarninginfo", &BaseJSApi::ApiGetWarningInfo);
  Register("ignorewarning", &BaseJSApi::ApiIgnoreWarning);
  Register("openjoblocation", &BaseJSApi::ApiOpenJobLocation);
  Register("rechecklockedfiles", &BaseJSApi::ApiRecheckLockedFiles);
  Register("buildnosourcewarningtree", &BaseJSApi::ApiBuildNoSourceWarningTree);
  Register("getnosourcewarningtree", &BaseJSApi::ApiGetNoSourceWarningTree);
  Register("getcoreerrors", &BaseJSApi::ApiGetCoreErrors);
  Register("getperformancewarnings", &BaseJSApi::ApiGetPerformanceWarnings);
  Register("getinvalidatedfileswarningtree", &BaseJSApi::ApiGetInvalidatedFilesWarningTree);
  Register("fixinvalidatedfiles", &BaseJSApi::ApiFixInvalidatedFiles);
  Register("ignoreinvalidatedfiles", &BaseJSApi::ApiIgnoreInvalidatedFiles);
}

BaseJSApi::~BaseJSApi() = default;

void BaseJSApi::Register(std::string name, Handler handler) {
  actions_[std::move(name)] = std::move(handler);
}

unsigned BaseJSApi::Fail(BencodedDict& result, const char* text) {
  result.SetTextCStr("error", text);
  return kFailed;
}

unsigned BaseJSApi::ProcessAction(std::string_view action, const BencodedDict& params, BencodedDict& result,
                                  VavoApiActionSource source) {
  std::shared_ptr<BaseJSApiProxy> proxy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    proxy = proxy_;
  }
  // The proxy runs without the registry mutex: a proxy may reach the
  // registry again (SetProxy, or an action that takes the mutex).
  if (proxy && proxy->IsForwarding()) {
    const unsigned status = proxy->ProcessAction(action, params, result, source);
    result.SetInt("status", static_cast<int32_t>(status));
    return status;
  }
  const auto found = actions_.find(action);
  if (found == actions_.end()) {
    result.SetTextCStr("error", "Unknown action");
    return kUnknown;
  }
  // Handlers read parameters as C texts: a value holding a NUL would be
  // taken cut short. The HTTP server refuses such a query; other callers
  // are refused here, before any handler runs.
  for (const auto& [name, value] : params) {
    size_t length = 0;
    const char* text = value.GetStringPtr(&length);
    if (text && std::string_view(text, length).find('\0') != std::string_view::npos) {
      result.SetTextCStr("error", "A parameter value holds a NUL");
      result.SetInt("status", static_cast<int32_t>(kFailed));
      return kFailed;
    }
  }
  const unsigned status = found->second(params, result, source);
  // An action that reports an outcome code of its own under "status" keeps it.
  if (!result.Find("status")) result.SetInt("status", static_cast<int32_t>(status));
  return status;
}

std::vector<std::string> BaseJSApi::ActionNames() const {
  std::vector<std::string> names;
  names.reserve(actions_.size());
  for (const auto& [name, handler] : actions_) names.push_back(name);
  return names;
}

void BaseJSApi::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutting_down_.store(true, std::memory_order_seq_cst);
}

void BaseJSApi::SetProxy(std::shared_ptr<BaseJSApiProxy> proxy) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A proxy is installed only over none and removed only when one is set.
    LOG_ASSERT(!proxy_ || !proxy);
    proxy_ = proxy;
  }
  if (!proxy || proxy->IsForwarding()) return;
  std::weak_ptr<BaseJSApi> self = weak_from_this();
  LOG_ASSERT(!self.expired());
  proxy->SetCallback([self](std::string_view action, const BencodedDict& params, BencodedDict& result,
                            VavoApiActionSource source) -> unsigned {
    if (const std::shared_ptr<BaseJSApi> api = self.lock()) return api->ProcessAction(action, params, result, source);
    result.SetTextCStr("error", "API is not available");
    return kFailed;
  });
}

}  // namespace zuza
