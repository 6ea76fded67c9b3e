// The bridge's members that reach the host, the desktop UI and the
// platform: dialogs, windows, the clipboard, notifications, the UI files and
// the start-up timings. They run on the host's thread; only the timings take
// the core lock.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/placeholder_names.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/vavo_notification.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "statistics/stat.h"
#include "webui/desktop_ui.h"
#include "webui/js_vavo_api_idispatch.h"
#include "webui/vavo_ui_listener_controller.h"

namespace zuza {

namespace {

constexpr char kNotificationCategory[] = "Action notifications";

std::string Text(const VARIANT& value) {
  return value.vt == VT_BSTR && value.bstrVal ? value.bstrVal : "";
}

void SetText(VARIANT* result, std::string_view text) {
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(text);
}

void SetBool(VARIANT* result, bool value) {
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The values a member read, cleared when it is done whatever it did.
template <size_t N>
struct Values {
  VARIANT v[N] = {};
  ~Values() {
    for (VARIANT& value : v) VariantClear(&value);
  }
};

// The one named property a member takes.
HRESULT ReadParam(IDispatchExBase& self, DISPPARAMS* params, const char* name, uint32_t type, Values<1>* out) {
  return self.GetParams(params, &name, &type, out->v, 1);
}

std::shared_ptr<VavoNotification> MakeNotification(int32_t type, const std::string& title,
                                                   const std::string& message, const std::string& param) {
  switch (type) {
    case 0:
      return std::make_shared<VavoNotificationDoNothing>(kNotificationCategory, title, message, false);
    case 1:
      return std::make_shared<VavoNotificationOpenPath>(kNotificationCategory, title, message, param,
                                                        std::span<const std::string>(), false);
    case 2:
      return std::make_shared<VavoNotificationOpenUrl>(kNotificationCategory, title, message, param, false);
    case 3:
      return std::make_shared<VavoNotificationOpenWindow>(kNotificationCategory, title, message, param, false);
    default:
      return nullptr;
  }
}

// The existing path, or its placeholder, or none.
std::optional<std::string> ExistingPathOrPlaceholder(const std::string& path) {
  const std::string canonical = CanonicalizePath(path);
  if (!IsPathMissing(canonical.c_str())) return canonical;
  const std::string placeholder = canonical + GetPlaceholderSuffix();
  if (!IsPathMissing(placeholder.c_str())) return placeholder;
  return std::nullopt;
}

}  // namespace

HRESULT JSVavoApiIDispatch::InvokeHostMember(DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result) {
  auto need_result = [result]() {
    if (!result) LogAssertFailed(__FILE__, __LINE__);
    return result != nullptr;
  };
  auto delegate = [this]() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
  };
  switch (id) {
    case kAlert: {
      if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_BADPARAMCOUNT;
      VavoPlatformAPI::ShowMessageBox("Quorvik Zuza", Text(params->rgvarg[0]));
      return S_OK;
    }
    case kShowChooseFolderDialog:
      if (!need_result()) return S_OK;
      SetText(result, VavoPlatformAPI::ShowChooseFolderDialog());
      return S_OK;
    case kCloseWindow:
      if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
      if (IJSVavoApiDelegate* host = delegate()) host->CloseWindow();
      return S_OK;
    case kOpenNewWindow: {
      static const char* const kNames[] = {"filename", "parameter", "width", "height", "topmost"};
      static const uint32_t kTypes[] = {VT_BSTR, VT_BSTR, VT_I4, VT_I4, VT_BOOL};
      Values<5> values;
      if (const HRESULT read = GetParams(params, kNames, kTypes, values.v, 5); read < 0) return read;
      GetDesktopUI().OpenWindow(Text(values.v[0]), Text(values.v[1]), values.v[2].lVal, values.v[3].lVal,
                                values.v[4].boolVal != 0);
      return S_OK;
    }
    case kParameter: {
      if (!need_result()) return S_OK;
      IJSVavoApiDelegate* host = delegate();
      SetText(result, host ? host->GetParameter() : std::string());
      return S_OK;
    }
    case kCopyToClipboard: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "text", VT_BSTR, &values); read < 0) return read;
      VavoPlatformAPI::CopyToClipboard(Text(values.v[0]));
      return S_OK;
    }
    case kShowNotification: {
      static const char* const kNames[] = {"title", "message", "type", "param"};
      static const uint32_t kTypes[] = {VT_BSTR, VT_BSTR, VT_I4, VT_BSTR};
      Values<4> values;
      if (const HRESULT read = GetParams(params, kNames, kTypes, values.v, 4); read < 0) return read;
      if (std::shared_ptr<VavoNotification> notification =
              MakeNotification(values.v[2].lVal, Text(values.v[0]), Text(values.v[1]), Text(values.v[3]))) {
        GetVavoUIListenerController().ShowNotification(notification);
      }
      return S_OK;
    }
    case kDebugTools: {
      if (flags & DISPATCH_PROPERTYGET) {
        if (!need_result()) return S_OK;
        IJSVavoApiDelegate* host = delegate();
        SetBool(result, host && host->GetDebugTools());
        return S_OK;
      }
      if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_BOOL) return DISP_E_BADPARAMCOUNT;
      if (IJSVavoApiDelegate* host = delegate()) host->SetDebugTools(params->rgvarg[0].boolVal != 0);
      return S_OK;
    }
    case kOpenPath: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "path", VT_BSTR, &values); read < 0) return read;
      const std::string path = Text(values.v[0]);
      std::optional<std::string> existing = path.empty() ? std::nullopt : ExistingPathOrPlaceholder(path);
      if (existing) VavoPlatformAPI::OpenPath(*existing, "");
      if (result) SetBool(result, existing.has_value());
      return S_OK;
    }
    case kOpenUrl: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "url", VT_BSTR, &values); read < 0) return read;
      VavoPlatformAPI::OpenUrl(Text(values.v[0]));
      return S_OK;
    }
    case kPerformanceStatEvent: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "event", VT_I4, &values); read < 0) return read;
      const int32_t event = values.v[0].lVal;
      if (event != 0 && event != 1) return S_OK;
      CoreLock lock;
      GetStat().SetPerformanceTime(event == 0 ? Stat::PerformanceTime::kUiLoad : Stat::PerformanceTime::kUiFirstData,
                                   CachedWallNow());
      GetStat().ReportPerformanceStats();
      return S_OK;
    }
    case kPerformanceStatSetUa: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "ua", VT_BSTR, &values); read < 0) return read;
      CoreLock lock;
      GetStat().SetPerformanceUserAgent(Text(values.v[0]));
      GetStat().ReportPerformanceStats();
      return S_OK;
    }
    case kShowChooseFileDialog: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "filetype", VT_BSTR, &values); read < 0) return read;
      // Optional: a failed read leaves it empty.
      Values<1> multiple;
      ReadParam(*this, params, "multiplefiles", VT_BOOL, &multiple);
      if (!need_result()) return S_OK;
      const std::vector<std::string> files =
          VavoPlatformAPI::ShowChooseFileDialog(Text(values.v[0]), multiple.v[0].vt == VT_BOOL && multiple.v[0].boolVal);
      if (files.empty()) {
        SetText(result, "");
        return S_OK;
      }
      BencodedList list;
      for (const std::string& file : files) list.AppendString(file.data(), static_cast<ptrdiff_t>(file.size()));
      SetText(result, BencView(list).ToJson());
      return S_OK;
    }
    case kGetUIFile: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "path", VT_BSTR, &values); read < 0) return read;
      ByteVector bytes;
      GetDesktopUI().ReadUIFile(Text(values.v[0]), &bytes);
      if (!need_result()) return S_OK;
      const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      SetText(result, content.substr(0, content.find('\0')));
      return S_OK;
    }
    case kOpenSysPreferences: {
      Values<1> values;
      if (const HRESULT read = ReadParam(*this, params, "pageid", VT_I4, &values); read < 0) return read;
      VavoPlatformAPI::OpenSystemPreferences(values.v[0].lVal);
      return S_OK;
    }
    default:
      return -1;
  }
}

}  // namespace zuza
