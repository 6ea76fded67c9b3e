#include "webui/js_vavo_api_idispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/localized_text_table.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "manager/webui_action_processor.h"
#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

using CallbackId = VavoUIEventCallbackListener::CallbackId;

// A script object the page passes: named properties holding variants.
class ScriptObject final : public IDispatch {
 public:
  ScriptObject& Text(const std::string& name, const std::string& text) {
    VARIANT& value = Slot(name);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    return *this;
  }
  ScriptObject& Int(const std::string& name, int32_t number) {
    VARIANT& value = Slot(name);
    value.vt = VT_I4;
    value.lVal = number;
    return *this;
  }
  ScriptObject& Bool(const std::string& name, bool flag) {
    VARIANT& value = Slot(name);
    value.vt = VT_BOOL;
    value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return *this;
  }
  ~ScriptObject() override {
    for (VARIANT& value : values_) VariantClear(&value);
  }

  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_FAIL; }
  HRESULT GetTypeInfo(uint32_t, LCID, void**) override { return E_FAIL; }
  HRESULT GetIDsOfNames(const GUID&, char** names, uint32_t count, LCID, DISPID* ids) override {
    for (uint32_t i = 0; i < count; ++i) {
      auto found = ids_.find(names[i]);
      if (found == ids_.end()) return DISP_E_UNKNOWNNAME;
      ids[i] = found->second;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, const GUID&, LCID, uint16_t flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 uint32_t*) override {
    if (flags != DISPATCH_PROPERTYGET || id < 1 || static_cast<size_t>(id) > values_.size()) return E_FAIL;
    *result = values_[id - 1];
    if (result->vt == VT_BSTR) result->bstrVal = SysAllocString(values_[id - 1].bstrVal);
    return S_OK;
  }

 private:
  VARIANT& Slot(const std::string& name) {
    auto [it, added] = ids_.emplace(name, static_cast<DISPID>(values_.size() + 1));
    if (added) values_.push_back(VARIANT{});
    return values_[it->second - 1];
  }
  std::map<std::string, DISPID> ids_;
  std::vector<VARIANT> values_;
};

class TestDelegate final : public IJSVavoApiDelegate {
 public:
  struct Call {
    std::string function;
    int32_t id;
    std::string value;
  };

  void CloseWindow() override { ++closed; }
  std::string GetParameter() override { return "start"; }
  void SetDebugTools(bool enabled) override { debug_tools = enabled; }
  bool GetDebugTools() override { return debug_tools; }
  bool CallScriptFunction(std::string_view function, int32_t id, std::string_view value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({std::string(function), id, std::string(value)});
    changed_.notify_all();
    return accept;
  }

  // The calls once there are at least count of them; what there is after
  // 20 s otherwise.
  std::vector<Call> WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::atomic<bool> accept{true};
  int closed = 0;
  bool debug_tools = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// "echo" answers its parameters under "value"; "getstatuses" a memory
// figure the test sets; "getchartdata" and "log" a fixed text.
class ScriptedProcessor final : public WebuiActionProcessor {
 public:
  unsigned ProcessAction(std::string_view action, const BencodedDict& params, BencodedDict& result,
                         VavoApiActionSource source) override {
    std::lock_guard<std::mutex> lock(mutex);
    actions.emplace_back(action);
    sources.push_back(source);
    if (action == "echo") {
      *result.AddDict("value") = params;
    } else if (action == "getstatuses") {
      result.SetInt64("mem", mem);
      result.SetInt("status", 200);
    } else {
      result.SetStringObj("value", "fixed");
    }
    return 200;
  }
  void Shutdown() override {}

  std::mutex mutex;
  std::vector<std::string> actions;
  std::vector<VavoApiActionSource> sources;
  int64_t mem = 0;
};

class JSVavoApiIDispatchTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    SetStoragePath(storage_.path());
    CreateVavoManager();
    GetVavoManager()->SetWebuiActionProcessor(processor_);
  }
  void TearDown() override {
    for (JSVavoApiIDispatch* bridge : bridges_) {
      bridge->Detach();
      bridge->Release();
    }
    GetVavoManager()->SetWebuiActionProcessor(nullptr);
    DestroyVavoManager();
    SetStoragePath("");
  }

  JSVavoApiIDispatch* MakeBridge(IJSVavoApiDelegate* delegate) {
    bridges_.push_back(new JSVavoApiIDispatch(delegate));
    return bridges_.back();
  }

  static HRESULT Call(JSVavoApiIDispatch* bridge, DISPID id, IDispatch* object, VARIANT* result,
                      uint16_t flags = DISPATCH_METHOD) {
    VARIANT argument = {};
    argument.vt = VT_DISPATCH;
    argument.pdispVal = object;
    DISPPARAMS params = {&argument, nullptr, object ? 1u : 0u, 0};
    return bridge->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
  }

  static std::string CallApi(JSVavoApiIDispatch* bridge, const std::string& action, const std::string& params,
                             bool async, int32_t type = 0) {
    ScriptObject object;
    object.Int("type", type).Text("action", action).Text("params", params).Bool("async", async);
    VARIANT result = {};
    EXPECT_EQ(Call(bridge, JSVavoApiIDispatch::kCallApi, &object, &result), S_OK);
    std::string text = result.vt == VT_BSTR ? result.bstrVal : "";
    VariantClear(&result);
    return text;
  }

  static HRESULT SetCallback(JSVavoApiIDispatch* bridge, const std::string& name) {
    ScriptObject object;
    object.Text("functionname", name);
    return Call(bridge, JSVavoApiIDispatch::kSetCallback, &object, nullptr);
  }

  TempDir storage_;
  std::shared_ptr<ScriptedProcessor> processor_ = std::make_shared<ScriptedProcessor>();
  TestDelegate delegate_;
  std::vector<JSVavoApiIDispatch*> bridges_;
};

TEST_F(JSVavoApiIDispatchTest, AsynchronousCallsNeedACallbackFunctionAndAnswerThroughIt) {
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  EXPECT_EQ(CallApi(bridge, "echo", "a=1", true), R"({"status":500,"error":"No callback function"})");

  ASSERT_EQ(SetCallback(bridge, "onApi"), S_OK);
  const std::string reply = CallApi(bridge, "echo", "a=1&b=x%20y", true);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(reply, match, std::regex(R"re(\{"status":200,"id":"([0-9]+)"\})re"))) << reply;
  const std::vector<TestDelegate::Call> calls = delegate_.WaitForCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "onApi");
  EXPECT_EQ(calls[0].id, 55);
  EXPECT_EQ(calls[0].value, "{\"id\":\"" + match[1].str() + R"(","response":{"value":{"a":"1","b":"x y"}}})");
  {
    std::lock_guard<std::mutex> lock(processor_->mutex);
    // The call before the callback function was named never ran.
    EXPECT_EQ(processor_->actions, std::vector<std::string>{"echo"});
    EXPECT_EQ(processor_->sources, std::vector<VavoApiActionSource>{VavoApiActionSource::kScriptBridge});
  }

  // Without a function the thread is gone and calls are refused again.
  ASSERT_EQ(SetCallback(bridge, ""), S_OK);
  EXPECT_EQ(CallApi(bridge, "echo", "", true), R"({"status":500,"error":"No callback function"})");
  // And it starts again.
  ASSERT_EQ(SetCallback(bridge, "again"), S_OK);
  EXPECT_NE(CallApi(bridge, "echo", "", true).find("\"status\":200"), std::string::npos);
  EXPECT_EQ(delegate_.WaitForCalls(2).back().function, "again");
}

TEST_F(JSVavoApiIDispatchTest, AFailedDeliveryDropsTheRestOfTheBatch) {
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  delegate_.accept = false;
  ASSERT_EQ(SetCallback(bridge, "onApi"), S_OK);
  CallApi(bridge, "echo", "n=1", true);
  ASSERT_EQ(delegate_.WaitForCalls(1).size(), 1u);
  delegate_.accept = true;
  CallApi(bridge, "echo", "n=2", true);
  const std::vector<TestDelegate::Call> calls = delegate_.WaitForCalls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[1].value.find(R"("n":"2")"), std::string::npos) << calls[1].value;
}

TEST_F(JSVavoApiIDispatchTest, ParametersComeFromJsonOrAQuery) {
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  struct Case {
    int32_t type;
    const char* params;
    const char* reply;
  };
  const Case cases[] = {
      {4, R"({"path":"/a","n":2})", R"({"value":{"n":2,"path":"/a"}})"},
      {4, R"([{"path":"/a"}])", R"({"value":{}})"},
      {4, R"({"path":)", R"({"value":{}})"},
      {0, "a=1&a=2", R"({"value":{"a":["1","2"]}})"},
      {1, "x=%2Fetc&y", R"({"value":{"x":"/etc"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(CallApi(bridge, "echo", c.params, false, c.type), c.reply);
  }
  // No action table: every call says so.
  GetVavoManager()->SetWebuiActionProcessor(nullptr);
  processor_.reset();
  EXPECT_EQ(CallApi(bridge, "echo", "", false), R"({"error":"No API handler","status":500})");
}

TEST_F(JSVavoApiIDispatchTest, CallbacksThatMayWaitAreDeliveredInOrderOnceAFunctionIsNamed) {
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  EXPECT_TRUE(bridge->CallCallback(CallbackId::kShowError, R"({"value":"one"})", true));
  EXPECT_TRUE(bridge->CallCallback(CallbackId::kSettingsChanged, "two", true));
  EXPECT_FALSE(bridge->CallCallback(CallbackId::kStateLoaded, "lost", false));
  EXPECT_TRUE(delegate_.Calls().empty());
  ASSERT_EQ(SetCallback(bridge, "onEvent"), S_OK);
  std::vector<TestDelegate::Call> calls = delegate_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].id, 12);
  EXPECT_EQ(calls[0].value, R"({"value":"one"})");
  EXPECT_EQ(calls[1].id, 54);
  EXPECT_EQ(calls[1].function, "onEvent");

  bridge->SendPathLists(CallbackId::kPathList1, {"/f1", "/f2"}, {"/a.txt"});
  calls = delegate_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].id, 1);
  EXPECT_EQ(calls[2].value, R"({"value":{"files":["/a.txt"],"folders":["/f1","/f2"]}})");

  // Without a delegate nothing is kept.
  JSVavoApiIDispatch* alone = MakeBridge(nullptr);
  EXPECT_FALSE(alone->CallCallback(CallbackId::kShowError, "x", true));
}

// A page attached after folders broke hears of each broken folder: once per
// process, whichever bridge comes first, with the folder's first error of
// the four kinds even when a later error of another kind is its newest.
TEST_F(JSVavoApiIDispatchTest, BrokenFoldersAreReplayedToTheFirstBridgeOnly) {
  JSVavoApiIDispatch::ResetFolderErrorReplayForTesting();
  LocalizedTextTable::BuildDefaultStrings();
  // Errors are stamped with the cached wall clock; an unstamped one counts
  // for nothing.
  RefreshClockCache();
  CoreLock lock;
  VavoManager* manager = GetVavoManager();
  const auto add = [&](uint64_t id, const std::string& path,
                       std::vector<std::pair<ErrorScope, VAVO_ERROR>> errors) {
    auto folder = std::make_shared<TestTransfer>(*manager->GetRunContext());
    folder->SetId(id);
    folder->SetPath(path);
    for (const auto& [scope, code] : errors) {
      folder->GetFolderState()->SetError(std::make_shared<TransferError>(scope, code, ""));
    }
    manager->RegisterVavoFolder(folder);
  };
  add(1, "/data/Gone",
      {{ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER},
       {ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE}});
  add(2, "/data/Locked",
      {{ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_PERMISSIONS},
       {ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR}});
  add(3, "/data/Full", {{ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE}});
  add(4, "/data/Fine", {});

  JSVavoApiIDispatch* first = MakeBridge(&delegate_);
  first->SetUpListener();
  TestDelegate late_delegate;
  JSVavoApiIDispatch* late = MakeBridge(&late_delegate);
  late->SetUpListener();
  ASSERT_EQ(SetCallback(first, "onEvent"), S_OK);
  ASSERT_EQ(SetCallback(late, "onEvent"), S_OK);

  std::vector<std::string> values;
  for (const TestDelegate::Call& call : delegate_.Calls()) {
    EXPECT_EQ(call.id, 12);
    values.push_back(call.value);
  }
  std::sort(values.begin(), values.end());
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[0].find("Can't find '/data/Gone'"), std::string::npos) << values[0];
  EXPECT_NE(values[1].find("You don't have enough permissions to access '/data/Locked'"), std::string::npos)
      << values[1];
  EXPECT_TRUE(late_delegate.Calls().empty());
  late->Detach();
}

TEST_F(JSVavoApiIDispatchTest, CallbackLogLinesMaskFoldersAndSecrets) {
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  bridge->CallCallback(CallbackId::kShowError, R"({"folder":"/home/u/private","secret":"AAAABBBB","n":1})", true);
  EXPECT_TRUE(log.Contains(R"(API: callback id=12, value="{"folder":"[secret]","secret":"[secret]","n":1}", can_deferred=1)"));
  EXPECT_FALSE(log.Contains("AAAABBBB"));
  EXPECT_FALSE(log.Contains("private"));
}

TEST_F(JSVavoApiIDispatchTest, PolledResponsesAreLoggedAtMostOncePerIntervalAndOnlyWhenChanged) {
  FakeClock clock;
  RefreshClockCache();
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  // A new figure every second for 61 seconds: logged at 0, 30 and 60 s.
  for (int second = 0; second <= 60; ++second) {
    processor_->mem = (second + 1) * int64_t{1000000000};
    CallApi(bridge, "getstatuses", "", false);
    clock.AdvanceSeconds(1);
    RefreshClockCache();
  }
  EXPECT_EQ(log.CountLines("API: <-- getstatuses("), 3u);
  EXPECT_EQ(log.CountLines("API: --> getstatuses"), 0u);  // a quiet action
  EXPECT_EQ(log.CountLines("processing synchronously"), 0u);
  EXPECT_FALSE(log.Contains(R"("mem":1000000000,)")) << "sizes are made readable";

  // Unchanged: not logged again once the interval is over.
  log.Clear();
  clock.AdvanceSeconds(30);
  RefreshClockCache();
  CallApi(bridge, "getstatuses", "", false);
  EXPECT_EQ(log.CountLines("API: <-- getstatuses("), 0u);

  log.Clear();
  CallApi(bridge, "getchartdata", "", false);
  CallApi(bridge, "log", "secret=abc", false);
  CallApi(bridge, "echo", "secret=ABCDEFGH", false);
  EXPECT_EQ(log.CountLines("<-- getchartdata"), 0u);
  EXPECT_EQ(log.CountLines("API: --> log"), 0u);
  EXPECT_EQ(log.CountLines("API: <-- log"), 0u);
  EXPECT_TRUE(log.Contains("API: --> echo(secret=[secret]"));
  EXPECT_TRUE(log.Contains("API: <-- echo("));
  EXPECT_FALSE(log.Contains("ABCDEFGH"));
}

TEST_F(JSVavoApiIDispatchTest, MembersCheckTheirFlagsAndArguments) {
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  ScriptObject object;
  object.Text("text", "hello");
  VARIANT text = {};
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString("hello");
  VARIANT two[2] = {text, text};
  VARIANT object_argument = {};
  object_argument.vt = VT_DISPATCH;
  object_argument.pdispVal = &object;
  struct Case {
    const char* what;
    DISPID id;
    uint16_t flags;
    DISPPARAMS params;
    HRESULT expected;
  };
  const Case cases[] = {
      {"alert with an object", JSVavoApiIDispatch::kAlert, DISPATCH_METHOD, {&object_argument, nullptr, 1, 0},
       DISP_E_BADPARAMCOUNT},
      {"alert with two texts", JSVavoApiIDispatch::kAlert, DISPATCH_METHOD, {two, nullptr, 2, 0},
       DISP_E_BADPARAMCOUNT},
      {"alert as a property", JSVavoApiIDispatch::kAlert, DISPATCH_PROPERTYGET, {&text, nullptr, 1, 0}, E_FAIL},
      {"parameter called", JSVavoApiIDispatch::kParameter, DISPATCH_METHOD, {nullptr, nullptr, 0, 0}, E_FAIL},
      {"closewindow with an argument", JSVavoApiIDispatch::kCloseWindow, DISPATCH_METHOD, {&text, nullptr, 1, 0},
       DISP_E_BADPARAMCOUNT},
      {"callapi with a text", JSVavoApiIDispatch::kCallApi, DISPATCH_METHOD, {&text, nullptr, 1, 0},
       DISP_E_BADPARAMCOUNT},
      {"callapi missing its properties", JSVavoApiIDispatch::kCallApi, DISPATCH_METHOD,
       {&object_argument, nullptr, 1, 0}, DISP_E_BADPARAMCOUNT},
      {"debugtools put of a text", JSVavoApiIDispatch::kDebugTools, DISPATCH_PROPERTYPUT, {&text, nullptr, 1, 0},
       DISP_E_BADPARAMCOUNT},
      {"an unknown id", 300, DISPATCH_METHOD, {nullptr, nullptr, 0, 0}, -1},
  };
  // The headless message box is standard output: the refused alerts print
  // nothing, the one with a text prints it.
  testing::internal::CaptureStdout();
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT result = {};
    EXPECT_EQ(bridge->Invoke(c.id, IID_NULL, 0, c.flags, &c.params, &result, nullptr, nullptr), c.expected);
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  DISPPARAMS one_text = {&text, nullptr, 1, 0};
  EXPECT_EQ(bridge->Invoke(JSVavoApiIDispatch::kAlert, IID_NULL, 0, DISPATCH_METHOD, &one_text, nullptr, nullptr,
                           nullptr),
            S_OK);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
  EXPECT_EQ(delegate_.closed, 0);

  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(bridge->Invoke(JSVavoApiIDispatch::kCloseWindow, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                           nullptr),
            S_OK);
  EXPECT_EQ(delegate_.closed, 1);
  VARIANT result = {};
  ASSERT_EQ(bridge->Invoke(JSVavoApiIDispatch::kParameter, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                           nullptr, nullptr),
            S_OK);
  EXPECT_STREQ(result.bstrVal, "start");
  VariantClear(&result);

  VARIANT on = {};
  on.vt = VT_BOOL;
  on.boolVal = VARIANT_TRUE;
  DISPPARAMS put = {&on, nullptr, 1, 0};
  ASSERT_EQ(bridge->Invoke(JSVavoApiIDispatch::kDebugTools, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr,
                           nullptr, nullptr),
            S_OK);
  EXPECT_TRUE(delegate_.debug_tools);
  // Get and put together: a get.
  ASSERT_EQ(bridge->Invoke(JSVavoApiIDispatch::kDebugTools, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT,
                           &put, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  VariantClear(&text);
}

TEST_F(JSVavoApiIDispatchTest, OpenPathFindsAPlaceholderAndRefusesWhatIsMissing) {
  JSVavoApiIDispatch* bridge = MakeBridge(&delegate_);
  TempDir dir;
  dir.WriteFile("doc.txt.zelv", "");
  CaptureLog log;  // the headless file manager reports each request
  for (const auto& [path, opened] : std::vector<std::pair<std::string, bool>>{
           {dir.Path("doc.txt"), true}, {dir.Path("gone.txt"), false}, {"", false}}) {
    SCOPED_TRACE(path);
    ScriptObject object;
    object.Text("path", path);
    VARIANT result = {};
    ASSERT_EQ(Call(bridge, JSVavoApiIDispatch::kOpenPath, &object, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal != 0, opened);
  }
  EXPECT_EQ(log.CountLines("assert failed"), 1u);

  ScriptObject files;
  files.Text("filetype", "*.txt");
  VARIANT result = {};
  ASSERT_EQ(Call(bridge, JSVavoApiIDispatch::kShowChooseFileDialog, &files, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_STREQ(result.bstrVal, "");
  VariantClear(&result);
}

}  // namespace

}  // namespace zuza
