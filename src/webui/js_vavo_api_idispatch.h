#pragma once
// JSVavoApiIDispatch: the script bridge, the native object a desktop host
// hands to the web UI page it shows in an embedded HTML view. Through its
// members the page calls web UI actions directly (callapi; synchronously on
// the host's thread, or queued for the bridge's own async API thread, whose
// answers come back as callback 55), names the page function that receives
// callbacks (setcallback), and reaches host facilities (dialogs, windows,
// notifications, the UI files). Core events reach the page as numbered
// callbacks; those that may wait are kept until a function is named.
//
// The daemon creates no bridge: it hosts no HTML view. A host creates one
// per view with its delegate (one reference, its own), calls Detach before
// it lets the view go and then drops its reference.
//
// Threads: the host's thread calls Invoke; the async API thread runs queued
// calls; the core message thread registers the listener (posted by the
// constructor) and sends core events. The bridge mutex guards the queue, the
// function name, the delegate, the deferred callbacks and the response log.
// The delegate's CallScriptFunction runs without it, since the page's
// function may call back into the bridge: a delegate that gets callbacks
// from the core thread and the async API thread orders them itself. The
// bridge never takes the core lock while holding its mutex.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "platform/alertable_thread.h"
#include "platform/idispatch_ex_base.h"
#include "webui/vavo_ui_event_callback_listener.h"

namespace zuza {

class WebuiActionProcessor;
struct ThreadRecord;

// What the host implements for its view.
class IJSVavoApiDelegate {
 public:
  virtual ~IJSVavoApiDelegate() = default;
  virtual void CloseWindow() = 0;
  // The view's start parameter.
  virtual std::string GetParameter() = 0;
  virtual void SetDebugTools(bool enabled) = 0;
  virtual bool GetDebugTools() = 0;
  // Calls the page's function with (id, value); false when the call failed.
  virtual bool CallScriptFunction(std::string_view function_name, int32_t id, std::string_view value) = 0;
};

class JSVavoApiIDispatch : public IDispatchExBase, public VavoUIEventCallbackListener, public AlertableThread {
 public:
  // One queued asynchronous call.
  struct ApiCallData {
    uint64_t id = 0;
    std::string action;
    BencodedDict params;
  };

  // The member ids of the table.
  enum MemberId : DISPID {
    kAlert = 256,
    kShowChooseFolderDialog = 257,
    kCloseWindow = 258,
    kOpenNewWindow = 259,
    kCopyToClipboard = 260,
    kParameter = 261,
    kShowNotification = 262,
    kDebugTools = 263,
    kCallApi = 264,
    kSetCallback = 265,
    kOpenPath = 266,
    kOpenUrl = 267,
    kPerformanceStatEvent = 268,
    kPerformanceStatSetUa = 269,
    kShowChooseFileDialog = 270,
    kGetUIFile = 271,
    kOpenSysPreferences = 272,
  };

  // The delegate may be null (then nothing reaches a page); it outlives the
  // bridge or is detached first.
  explicit JSVavoApiIDispatch(IJSVavoApiDelegate* delegate);

  HRESULT Invoke(DISPID id, const GUID& iid, LCID locale, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, uint32_t* arg_error) override;
  // An id outside the table gives -1; a flag the member does not take
  // E_FAIL; arguments of the wrong shape DISP_E_BADPARAMCOUNT.
  virtual HRESULT InvokeMember(DISPID id, const GUID& iid, LCID locale, uint16_t flags, DISPPARAMS* params,
                               VARIANT* result);

  bool CallCallback(CallbackId id, std::string_view text, bool can_defer) override;

  // On the core message thread: registers the listener (with a delegate)
  // and replays the folder errors.
  void SetUpListener();
  // For the host: ids kPathList0..kPathList2, {"value":{"folders":[..],
  // "files":[..]}}.
  void SendPathLists(CallbackId id, const std::vector<std::string>& folders, const std::vector<std::string>& files);
  // Before the host lets the view go: no listener, no thread, no delegate.
  void Detach();
  // The replay of the folders' errors runs once per process; a test that
  // shows it starts from none.
  static void ResetFolderErrorReplayForTesting();

 protected:
  ~JSVavoApiIDispatch() override;

 private:
  uintptr_t Run() override { return RunAsyncApiThread(); }
  uintptr_t RunAsyncApiThread();

  HRESULT CallApi(DISPPARAMS* params, VARIANT* result);
  HRESULT SetCallback(DISPPARAMS* params);
  HRESULT InvokeHostMember(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result);
  uint64_t QueueAsyncCall(const std::string& action, const BencodedDict& params);
  void CallActionProcessor(const std::string& action, const BencodedDict& params, BencodedDict& result);
  void StopAsyncThread();
  void LogResponse(const std::string& action, const std::string& response, bool async);
  // Once per process, whichever bridge comes first.
  void ReplayFolderErrors();

  struct Deferred {
    CallbackId id;
    std::string value;
  };
  struct ResponseLog {
    std::string last_text;
    int64_t last_time = 0;
    int64_t min_interval = 0;
  };

  // Never held while the delegate runs a page function: that function may
  // call back into the bridge.
  std::mutex mutex_;
  std::vector<Deferred> deferred_;
  IJSVavoApiDelegate* delegate_;
  std::string callback_name_;
  std::weak_ptr<WebuiActionProcessor> processor_;
  std::string last_logged_response_;
  std::map<std::string, ResponseLog, std::less<>> response_log_;
  std::deque<std::shared_ptr<ApiCallData>> queue_;
  std::unique_ptr<ThreadRecord> thread_record_;
};

}  // namespace zuza
