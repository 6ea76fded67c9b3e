#pragma once
// BaseJSApi: the table of web UI actions, a map from an action's name to its
// handler, and ProcessAction, the one entry point that looks a name up and
// runs the handler. Its constructor registers the actions every user
// interface shares (system information, status, settings, the event history,
// transfer jobs, warnings and the core's errors);
// VavoJSApi adds the daemon's own.
//
// Handler contract: the parameters are the request's query parameters (every
// value a string); the result is empty on entry. On success the payload goes
// under "value" (or the keys an action names) and the handler returns 200; on
// failure "error" gets a text and it returns 500. ProcessAction writes
// "status" after the handler, unless the handler wrote one of its own (an
// outcome code it answers with status 200).
//
// Threads: ProcessAction runs the handler on the caller's thread: the core
// message thread with the core lock held (web UI messages), or a host's
// thread without it. Handlers that read core state open with a CoreAction
// (webui/core_action.h), which takes the core lock (it is recursive) and
// then refuses once Shutdown has run. The map is filled by the constructors
// and never changed afterwards, so the lookup takes no lock. The registry
// mutex guards the proxy and the shutting-down flag's store; Shutdown is
// called without the core lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "manager/webui_action_processor.h"
#include "platform/vavo_error.h"

namespace zuza {

class BencodedDict;
class FolderState;

// A delegate a host may couple to a registry: it takes every action
// (forwarding), or it is handed a callback into the registry.
class BaseJSApiProxy {
 public:
  using Callback =
      std::function<unsigned(std::string_view action, const BencodedDict& params, BencodedDict& result,
                             VavoApiActionSource source)>;
  virtual ~BaseJSApiProxy() = default;
  virtual bool IsForwarding() const = 0;
  virtual unsigned ProcessAction(std::string_view action, const BencodedDict& params, BencodedDict& result,
                                 VavoApiActionSource source) = 0;
  virtual void SetCallback(Callback callback) = 0;
};

class BaseJSApi : public WebuiActionProcessor, public std::enable_shared_from_this<BaseJSApi> {
 public:
  using Handler = std::function<unsigned(const BencodedDict& params, BencodedDict& result,
                                         VavoApiActionSource source)>;

  // Texts every action set uses.
  static constexpr char kShuttingDown[] = "Zuza is shutting down";
  static constexpr char kNotInitialized[] = "Core is not initialized yet";
  static constexpr char kValueRequired[] = "'value' parameter is required";
  static constexpr unsigned kOk = 200;
  static constexpr unsigned kFailed = 500;
  static constexpr unsigned kUnknown = 400;

  BaseJSApi();
  ~BaseJSApi() override;
  BaseJSApi(const BaseJSApi&) = delete;
  BaseJSApi& operator=(const BaseJSApi&) = delete;

  // A forwarding proxy takes every name, known or not; otherwise the named
  // handler runs ("Unknown action", 400, no "status" when there is none).
  unsigned ProcessAction(std::string_view action, const BencodedDict& params, BencodedDict& result,
                         VavoApiActionSource source) override;
  // From now on every action that reads core state answers "Zuza is
  // shutting down". There is no way back.
  void Shutdown() override;
  // Installs a proxy (when none is set) or removes it (an empty one); a
  // proxy that does not forward gets a callback that holds the registry
  // weakly ("API is not available", 500, once it is gone). The registry
  // must be owned by a shared pointer when such a proxy is installed.
  void SetProxy(std::shared_ptr<BaseJSApiProxy> proxy);

  bool IsShuttingDown() const { return shutting_down_.load(std::memory_order_acquire); }
  // Every registered name, in name order: for a caller that walks every
  // action (a fuzz target).
  std::vector<std::string> ActionNames() const;

 protected:
  // Replaces a handler registered under the same name before.
  void Register(std::string name, Handler handler);
  // Binds a member handler of the derived class.
  template <typename T>
  void Register(std::string name, unsigned (T::*handler)(const BencodedDict&, BencodedDict&, VavoApiActionSource)) {
    T* self = static_cast<T*>(this);
    Register(std::move(name), [self, handler](const BencodedDict& params, BencodedDict& result,
                                              VavoApiActionSource source) { return (self->*handler)(params, result, source); });
  }
  // "error" = text, 500.
  static unsigned Fail(BencodedDict& result, const char* text);
  std::mutex& RegistryMutex() { return mutex_; }

 private:
  // Names compare bytewise up to the first NUL, like C strings.
  struct NameLess {
    using is_transparent = void;
    static std::string_view Part(std::string_view name) { return name.substr(0, name.find('\0')); }
    bool operator()(std::string_view a, std::string_view b) const { return Part(a) < Part(b); }
  };

  unsigned ApiGetSystemInfo(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiVersion(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetAppInfo(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiPause(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetPause(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetSyncFolders(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetStatuses(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiOsType(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiHistory(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiLocalStorage(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetLocalStorage(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiLog(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiDebugMode(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetDebugMode(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSleep(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetWebuiContext(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetDriveInfo(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetFilesList(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetScheduler(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiShutdown(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  // Transfer jobs, warnings, locked files and the core's errors
  // (base_js_api_jobs.cc).
  unsigned ApiGetSyncJobs(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetWarnings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetWarningInfo(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiIgnoreWarning(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiOpenJobLocation(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiRecheckLockedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetLockedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiBuildNoSourceWarningTree(const BencodedDict& params, BencodedDict& result,
                                       VavoApiActionSource source);
  unsigned ApiGetNoSourceWarningTree(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetInvalidatedFilesWarningTree(const BencodedDict& params, BencodedDict& result,
                                             VavoApiActionSource source);
  unsigned ApiFixInvalidatedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiIgnoreInvalidatedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetCoreErrors(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetPerformanceWarnings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  // A warning's tree of paths below the path the parameter path_name gives,
  // a page of it ("start_idx", "max_items"); the two tree actions differ in
  // the tree alone.
  using WarningTree = bool (FolderState::*)(BencodedDict& reply, size_t id, bool recursive,
                                            std::string_view path, uint32_t start, uint32_t count);
  unsigned ReadWarningTree(const BencodedDict& params, BencodedDict& result, WarningTree read,
                           const char* path_name) const;

  // The entry of the handlers reads the flag under the lock it holds.
  friend class CoreAction;

  std::mutex mutex_;
  std::atomic<bool> shutting_down_{false};
  std::shared_ptr<BaseJSApiProxy> proxy_;  // guarded by mutex_
  std::map<std::string, Handler, NameLess> actions_;
};

// A flag parameter: StringToBool of its text, absent when not given.
bool FlagParam(const BencodedDict& params, const char* name, bool absent = false);
// "error" = the code, "message" = its text: how an action whose operation
// failed (a path refused by the folder path rules, a directory that could
// not be made) answers, with status 200.
void WriteVavoError(BencodedDict& out, VAVO_ERROR code);
// "error" = the code, and "message" = its text unless it is 0: how an
// action reports the outcome of an operation that may succeed, with status
// 200 either way.
void WriteVavoResult(BencodedDict& out, VAVO_ERROR code);

// The process-wide debug-mode flag: set at start-up by the hidden option
// debugui, and by the "setdebugmode" action. Any thread.
void SetWebuiDebugMode(bool on);
bool IsWebuiDebugMode();

}  // namespace zuza
