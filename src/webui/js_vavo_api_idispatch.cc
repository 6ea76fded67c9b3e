#include "webui/js_vavo_api_idispatch.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/string_parse.h"
#include "base/string_replace.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "codec/query_string.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "manager/vavo_manager.h"
#include "manager/webui_action_processor.h"
#include "platform/affinity_masks.h"
#include "platform/clock_cache.h"
#include "platform/event_object.h"
#include "platform/random_bytes.h"
#include "platform/thread_record.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer_errors/transfer_error.h"
#include "webui/log_redaction.h"

namespace zuza {

namespace {

constexpr DispatchMember kMembers[] = {
    {"alert", JSVavoApiIDispatch::kAlert, fdexPropCanCall},
    {"showchoosefolderdialog", JSVavoApiIDispatch::kShowChooseFolderDialog, fdexPropCanCall},
    {"showchoosefiledialog", JSVavoApiIDispatch::kShowChooseFileDialog, fdexPropCanCall},
    {"closewindow", JSVavoApiIDispatch::kCloseWindow, fdexPropCanCall},
    {"opennewwindow", JSVavoApiIDispatch::kOpenNewWindow, fdexPropCanCall},
    {"parameter", JSVavoApiIDispatch::kParameter, fdexPropCanGet},
    {"copytoclipboard", JSVavoApiIDispatch::kCopyToClipboard, fdexPropCanCall},
    {"shownotification", JSVavoApiIDispatch::kShowNotification, fdexPropCanCall},
    {"debugtools", JSVavoApiIDispatch::kDebugTools, fdexPropCanGet},
    {"callapi", JSVavoApiIDispatch::kCallApi, fdexPropCanCall},
    {"setcallback", JSVavoApiIDispatch::kSetCallback, fdexPropCanCall},
    {"openpath", JSVavoApiIDispatch::kOpenPath, fdexPropCanCall},
    {"openurl", JSVavoApiIDispatch::kOpenUrl, fdexPropCanCall},
    {"performancestatevent", JSVavoApiIDispatch::kPerformanceStatEvent, fdexPropCanCall},
    {"performancestatsetua", JSVavoApiIDispatch::kPerformanceStatSetUa, fdexPropCanCall},
    {"getuifile", JSVavoApiIDispatch::kGetUIFile, fdexPropCanCall},
    {"opensyspreferences", JSVavoApiIDispatch::kOpenSysPreferences, fdexPropCanCall},
    {nullptr, 0, 0},
};

// Polled often: neither the request nor the synchronous-processing line.
constexpr std::string_view kQuietActions[] = {"getsyncfolders", "getsyncjobs",     "getstatuses",  "getchartdata",
                                              "getpeersstat",   "getsessionstats", "getdisksinfo", "getdiskchartdata"};
// Bulky answers that are never logged.
constexpr std::string_view kUnloggedResponses[] = {"getchartdata", "getpeersstat", "getdiskchartdata"};

template <size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool HttpApiLogging() {
  return (GetLogMask() & kLogHttpApi) != 0;
}

// Every "key": whose value up to the next "," is an unsigned decimal number
// becomes the readable size; the search ends at a key with no "," after it.
void HumanizeSizeField(std::string* text, std::string_view key) {
  const std::string marker = FormatString("\"%s\":", std::string(key).c_str());
  size_t at = 0;
  while ((at = text->find(marker, at)) != std::string::npos) {
    const size_t value_start = at + marker.size();
    const size_t comma = text->find(',', value_start);
    if (comma == std::string::npos) return;
    const std::string value = text->substr(value_start, comma - value_start);
    uint64_t number = 0;
    if (!value.empty() && StrToUInt64(value.c_str(), &number) == 0) {
      const std::string readable = FormatString("\"%Z\"", number);
      text->replace(value_start, comma - value_start, readable);
      at = value_start + readable.size();
    } else {
      at = comma;
    }
  }
}

// Posted by the constructor: registers the bridge on the core thread; its
// reference keeps the bridge alive until then.
class AddDispatchToListenersMessage final : public VavoThreadMessage {
 public:
  explicit AddDispatchToListenersMessage(JSVavoApiIDispatch* bridge) : bridge_(bridge) { bridge_->AddRef(); }
  ~AddDispatchToListenersMessage() override { bridge_->Release(); }
  void Run() override { bridge_->SetUpListener(); }

 private:
  JSVavoApiIDispatch* bridge_;
};

void SetResultText(VARIANT* result, std::string_view text) {
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(text);
}

void ClearAll(VARIANT* values, size_t count) {
  for (size_t i = 0; i < count; ++i) VariantClear(&values[i]);
}

std::atomic<bool> g_folder_errors_replayed{false};

}  // namespace

JSVavoApiIDispatch::JSVavoApiIDispatch(IJSVavoApiDelegate* delegate)
    : IDispatchExBase(kMembers), delegate_(delegate), thread_record_(std::make_unique<ThreadRecord>()) {
  PostThreadMessage(std::make_unique<AddDispatchToListenersMessage>(this));
  response_log_.emplace("getsyncfolders", ResponseLog{"", 0, 0});
  response_log_.emplace("getsyncjobs", ResponseLog{"", 0, 0});
  response_log_.emplace("getstatuses", ResponseLog{"", 0, 30});
  response_log_.emplace("getsessionstats", ResponseLog{"", 0, 30});
  response_log_.emplace("getdisksinfo", ResponseLog{"", 0, 30});
  CoreLock lock;
  VavoManager* manager = GetVavoManager();
  std::shared_ptr<WebuiActionProcessor> processor = manager ? manager->GetWebuiActionProcessor() : nullptr;
  if (!processor) LogAssertFailed(__FILE__, __LINE__);
  processor_ = processor;
}

JSVavoApiIDispatch::~JSVavoApiIDispatch() {
  UnregisterCoreListener(static_cast<VavoCoreListener*>(this));
  StopAsyncThread();
}

HRESULT JSVavoApiIDispatch::Invoke(DISPID id, const GUID& iid, LCID locale, uint16_t flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO*, uint32_t*) {
  return InvokeMember(id, iid, locale, flags, params, result);
}

HRESULT JSVavoApiIDispatch::InvokeMember(DISPID id, const GUID&, LCID, uint16_t flags, DISPPARAMS* params,
                                         VARIANT* result) {
  if (result) VariantClear(result);
  if (id < kAlert || id > kOpenSysPreferences) return -1;
  const bool method = (flags & DISPATCH_METHOD) != 0;
  switch (id) {
    case kParameter:
      if ((flags & DISPATCH_PROPERTYGET) == 0) return E_FAIL;
      break;
    case kDebugTools:
      if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT)) == 0) return E_FAIL;
      break;
    default:
      if (!method) return E_FAIL;
  }
  if (id == kCallApi) return CallApi(params, result);
  if (id == kSetCallback) return SetCallback(params);
  return InvokeHostMember(id, flags, params, result);
}

HRESULT JSVavoApiIDispatch::CallApi(DISPPARAMS* params, VARIANT* result) {
  static const char* const kNames[] = {"type", "action", "params", "async"};
  static const uint32_t kTypes[] = {VT_I4, VT_BSTR, VT_BSTR, VT_BOOL};
  VARIANT values[4] = {};
  const HRESULT read = GetParams(params, kNames, kTypes, values, 4);
  if (read < 0) {
    ClearAll(values, 4);
    return read;
  }
  const int32_t type = values[0].lVal;
  const std::string action = values[1].bstrVal ? values[1].bstrVal : "";
  const std::string text = values[2].bstrVal ? values[2].bstrVal : "";
  const bool async = values[3].boolVal != 0;
  ClearAll(values, 4);

  BencodedDict parameters;
  if (type == 4) {
    std::unique_ptr<BencJson> json = BencJson::FromText(text.c_str(), static_cast<ptrdiff_t>(text.size()));
    if (const BencodedDict* object = json->Root().GetDictConst(0)) parameters = *object;
  } else {
    const BencodedDict query = ParseQueryString("?" + text, /*repeat=*/true);
    if (const BencodedDict* under_path = query.GetDictConst("")) parameters = *under_path;
  }

  if (action != "log") {
    if (action == "setlocalstorage") {
      LogMaskedStrict(kLogHttpApi, "API: --> %s", action.c_str());
    } else if (!Contains(kQuietActions, action)) {
      LogMaskedStrict(kLogHttpApi, "API: --> %s(%s)", action.c_str(), RedactSecretsInUrl(text).c_str());
    }
  }

  std::string reply;
  if (async) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (callback_name_.empty()) {
      LogMaskedStrict(kLogHttpApi, "API: failed to process action \"%s\" asynchronously, no callback function",
                      action.c_str());
      reply = "{\"status\":500,\"error\":\"No callback function\"}";
    } else if (!thread_record_->started) {
      LogAssertFailed(__FILE__, __LINE__);
      LogMaskedStrict(kLogHttpApi, "API: failed to process action \"%s\" asynchronously, no thread", action.c_str());
      reply = "{\"status\":500,\"error\":\"No thread\"}";
    } else {
      lock.unlock();
      reply = FormatString("{\"status\":200,\"id\":\"%Lu\"}", QueueAsyncCall(action, parameters));
    }
  } else {
    if (!Contains(kQuietActions, action)) {
      LogMaskedStrict(kLogHttpApi, "API: action \"%s\" processing synchronously", action.c_str());
    }
    BencodedDict answer;
    CallActionProcessor(action, parameters, answer);
    reply = answer.ToJson();
    if (action != "log") LogResponse(action, reply, /*async=*/false);
  }
  if (!result) {
    LogAssertFailed(__FILE__, __LINE__);
    return S_OK;
  }
  SetResultText(result, reply);
  return S_OK;
}

HRESULT JSVavoApiIDispatch::SetCallback(DISPPARAMS* params) {
  static const char* const kNames[] = {"functionname"};
  static const uint32_t kTypes[] = {VT_BSTR};
  VARIANT value = {};
  const HRESULT read = GetParams(params, kNames, kTypes, &value, 1);
  const std::string name = read >= 0 && value.bstrVal ? value.bstrVal : "";
  VariantClear(&value);
  if (read < 0) return read;
  std::vector<Deferred> deferred;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_name_ = name;
    if (!name.empty()) {
      if (!thread_record_->started) {
        Start(thread_record_.get(), GetThreadAffinityMask(1));
        if (!thread_record_->started) {
          LogMasked(kLogHttpApi, "Failed to start thread for async API");
          thread_record_ = std::make_unique<ThreadRecord>();
        }
      }
      deferred.swap(deferred_);
    }
  }
  if (name.empty()) {
    StopAsyncThread();
    return S_OK;
  }
  for (const Deferred& callback : deferred) CallCallback(callback.id, callback.value, /*can_defer=*/false);
  return S_OK;
}

bool JSVavoApiIDispatch::CallCallback(CallbackId id, std::string_view text, bool can_defer) {
  IJSVavoApiDelegate* delegate = nullptr;
  std::string function;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (id != CallbackId::kAsyncApiResponse && HttpApiLogging()) {
      std::string shown(text);
      ReplaceMarkedSpans(&shown, "\"folder\":\"", "\"", "\"folder\":\"[secret]\"");
      ReplaceMarkedSpans(&shown, "\"secret\":\"", "\"", "\"secret\":\"[secret]\"");
      LogMaskedStrict(kLogHttpApi, "API: callback id=%d, value=\"%s\", can_deferred=%d, _delegate=0x%Lx",
                      static_cast<int>(id), shown.c_str(), can_defer ? 1 : 0,
                      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(delegate_)));
    }
    if (!delegate_) return false;
    if (callback_name_.empty()) {
      if (!can_defer) return false;
      deferred_.push_back(Deferred{id, std::string(text)});
      return true;
    }
    delegate = delegate_;
    function = callback_name_;
  }
  // The delegate outlives this call: Detach stops the listener and the
  // async thread, the two other callers, before it lets go of it.
  return delegate->CallScriptFunction(function, static_cast<int32_t>(id), text);
}

void JSVavoApiIDispatch::SetUpListener() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!delegate_) {
      LogMasked(kLogHttpApi, "JSVavoApiIDispatch::SetUpListener do not add listener, delegate is NULL");
      return;
    }
  }
  CoreLock lock;
  RegisterCoreListener(CoreListenerEntry(static_cast<VavoCoreListener*>(this), "JSVavoApiIDispatch"));
  ReplayFolderErrors();
}

void JSVavoApiIDispatch::ReplayFolderErrors() {
  if (g_folder_errors_replayed.exchange(true)) return;
  VavoManager* manager = GetVavoManager();
  if (!manager) return;
  for (const std::shared_ptr<BaseTransfer>& folder : manager->GetTransfers()) {
    // The folder's first error that breaks it, not its newest error: a later
    // one of another kind must not hide it.
    for (const std::shared_ptr<BaseTransferError>& entry : folder->GetFolderState()->CopyErrors()) {
      const std::shared_ptr<TransferError> error = AsError(*entry);
      if (error && HasStatusMessage(error->GetCode())) {
        ShowTransferStatus(folder.get(), error->GetCode());
        break;
      }
    }
  }
}

void JSVavoApiIDispatch::ResetFolderErrorReplayForTesting() {
  g_folder_errors_replayed = false;
}

void JSVavoApiIDispatch::SendPathLists(CallbackId id, const std::vector<std::string>& folders,
                                       const std::vector<std::string>& files) {
  BencodedDict message;
  BencodedDict* value = message.AddDict("value");
  BencodedList* folder_list = value->AddList("folders");
  for (const std::string& path : folders) folder_list->AppendString(path.data(), static_cast<ptrdiff_t>(path.size()));
  BencodedList* file_list = value->AddList("files");
  for (const std::string& path : files) file_list->AppendString(path.data(), static_cast<ptrdiff_t>(path.size()));
  CallCallback(id, message.ToJson(), /*can_defer=*/false);
}

void JSVavoApiIDispatch::Detach() {
  UnregisterCoreListener(static_cast<VavoCoreListener*>(this));
  StopAsyncThread();
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = nullptr;
}

uint64_t JSVavoApiIDispatch::QueueAsyncCall(const std::string& action, const BencodedDict& params) {
  auto call = std::make_shared<ApiCallData>();
  call->action = action;
  call->params = params;
  if (ReadRandomBytes(&call->id, sizeof(call->id)) != sizeof(call->id)) call->id = 0;
  const uint64_t id = call->id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(call));
  }
  Wake();
  return id;
}

void JSVavoApiIDispatch::CallActionProcessor(const std::string& action, const BencodedDict& params,
                                             BencodedDict& result) {
  if (std::shared_ptr<WebuiActionProcessor> processor = processor_.lock()) {
    processor->ProcessAction(std::string(action), params, result, VavoApiActionSource::kScriptBridge);
    return;
  }
  result.SetStringObj("error", "No API handler");
  result.SetInt("status", 500);
}

void JSVavoApiIDispatch::StopAsyncThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_name_.clear();
  }
  // Joined without the bridge mutex: the thread may be waiting for it.
  Stop(thread_record_.get());
  SetStopFlag(false);
  ResetEventObject(wake_event_);
  std::lock_guard<std::mutex> lock(mutex_);
  thread_record_ = std::make_unique<ThreadRecord>();
}

uintptr_t JSVavoApiIDispatch::RunAsyncApiThread() {
  LogLine("Async API thread started (0x%Lx)", thread_id_);
  while (!stop_flag_) {
    WaitEventObject(wake_event_, kInfiniteWait);
    if (stop_flag_) break;
    std::deque<std::shared_ptr<ApiCallData>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(queue_);
    }
    for (const std::shared_ptr<ApiCallData>& call : batch) {
      BencodedDict message;
      message.SetStringObj("id", FormatString("%Lu", call->id));
      CallActionProcessor(call->action, call->params, *message.AddDict("response"));
      const std::string text = message.ToJson();
      LogResponse(call->action, text, /*async=*/true);
      // A page that cannot take an answer gets none of the rest either.
      if (!CallCallback(CallbackId::kAsyncApiResponse, text, /*can_defer=*/false)) break;
    }
  }
  LogLine("Async API thread ended (0x%Lx)", thread_id_);
  return 0;
}

void JSVavoApiIDispatch::LogResponse(const std::string& action, const std::string& response, bool async) {
  if (!HttpApiLogging() || Contains(kUnloggedResponses, action)) return;
  std::string text = response;
  if (async) ReplaceMarkedSpans(&text, "{\"id\":\"", "\",\"response\":", "{\"id\":\"<async message id>\"");
  if (action == "getsyncfolders") HumanizeSizeField(&text, "available_space");
  if (action == "getstatuses") HumanizeSizeField(&text, "mem");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto row = response_log_.find(action);
    if (row != response_log_.end()) {
      const int64_t now = CachedWallNow();
      if (now < row->second.last_time + row->second.min_interval) return;
      row->second.last_time = now;
      if (text == row->second.last_text) return;
      row->second.last_text = text;
    } else {
      if (text == last_logged_response_) return;
      last_logged_response_ = text;
    }
  }
  LogMaskedStrict(kLogHttpApi, "API: <-- %s(%s)", action.c_str(), RedactSecretsInJson(text).c_str());
}

}  // namespace zuza
