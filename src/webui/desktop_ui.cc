#include "webui/desktop_ui.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/main_thread_command.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/parsed_url.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/main_loop.h"
#include "files/canonical_path_vector.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "platform/whole_file.h"
#include "settings/settings_values.h"
#include "statistics/stat.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_ui_data.h"
#include "transfer/vavo_folder.h"
#include "webui/desktop_ui_config.h"
#include "webui/html_ui_storage.h"
#include "webui/vavo_ui_event_callback_listener.h"

namespace zuza {

namespace {

int32_t CallbackNumber(VavoUIEventCallbackListener::CallbackId id) {
  return static_cast<int32_t>(id);
}

std::string ValueJson(std::string_view value) {
  BencodedDict dict;
  dict.SetStringObj("value", std::string(value));
  return dict.ToJson();
}

}  // namespace

DesktopUI::DesktopUI(DesktopWindowHost& host, HtmlUIStorage& store) : host_(host), store_(store) {
  RegisterCoreListener(CoreListenerEntry(static_cast<VavoCoreListener*>(this), "DesktopUI"));
}

DesktopUI::~DesktopUI() {
  UnregisterCoreListener(this);
}

bool DesktopUI::ReadStoreFile(std::string_view name, ByteVector* out) {
  out->clear();
  const std::string location = store_.GetFileLocation(name);
  if (store_.UsesArchive()) {
    const size_t slash = location.rfind('/');
    const std::string entry = slash == std::string::npos ? location : location.substr(slash + 1);
    return store_.ReadFile(entry, out) == HtmlUIStorage::ReadStatus::kRead;
  }
  std::optional<ByteVector> bytes = ReadWholeFile(location.c_str(), kNoSizeCap);
  if (!bytes) return false;
  *out = std::move(*bytes);
  return true;
}

bool DesktopUI::LoadConfig() {
  ByteVector bytes;
  if (!ReadStoreFile("config.json", &bytes)) return false;
  std::optional<std::vector<DesktopWindowDescription>> windows =
      ParseDesktopUIConfig(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!windows) return false;
  windows_ = std::move(*windows);
  return true;
}

bool DesktopUI::EnsureDescriptions() {
  if (config_loaded_) return true;
  // Nothing loads the descriptions ahead of the first lookup (no window
  // system starts up here), so arriving unloaded is the normal first pass,
  // not a caller's mistake. Only a carried config.json that does not load
  // is one.
  if (config_load_failed_) return false;
  store_.LoadEmbeddedZip();
  if (LoadConfig()) {
    config_loaded_ = true;
    return true;
  }
  config_load_failed_ = true;
  LogAssertFailed(__FILE__, __LINE__);
  return false;
}

std::optional<DesktopWindowDescription> DesktopUI::FindWindowDescription(std::string_view id) {
  if (!EnsureDescriptions()) return std::nullopt;
  for (const DesktopWindowDescription& window : windows_) {
    if (window.id == id) return window;
  }
  return std::nullopt;
}

std::optional<DesktopWindowHandle> DesktopUI::CreateWindow(std::string_view id, std::string_view parameter) {
  std::optional<DesktopWindowDescription> request = FindWindowDescription(id);
  if (!request) {
    LogAssertFailed(__FILE__, __LINE__);
    return std::nullopt;
  }
  request->html = store_.GetFileLocation(request->html);
  request->parameter = parameter;
  return host_.OpenWindow(*request, this);
}

bool DesktopUI::ShowMainWindow() {
  if (opening_main_window_) return false;
  if (main_window_) {
    host_.ActivateWindow(*main_window_);
    OnMainWindowReady(*main_window_);
  } else {
    opening_main_window_ = true;
    if (main_geometry_ && EnsureDescriptions()) {
      for (DesktopWindowDescription& window : windows_) {
        if (window.id != kMainWindowId) continue;
        window.x = main_geometry_->x;
        window.y = main_geometry_->y;
        window.width = std::max(main_geometry_->width, window.min_width);
        window.height = std::max(main_geometry_->height, window.min_height);
        break;
      }
    }
    main_window_ = CreateWindow(kMainWindowId, "");
    if (!main_window_) opening_main_window_ = false;
  }
  {
    CoreLock lock;
    if (VavoManager* manager = GetVavoManager()) manager->SetUIShown(true);
  }
  return main_window_.has_value();
}

void DesktopUI::OnMainWindowReady(DesktopWindowHandle window) {
  opening_main_window_ = false;
  main_window_ = window;
  {
    CoreLock lock;
    Stat& stat = GetStat();
    if (!stat.IsPerformanceReported()) {
      stat.SetPerformanceTime(Stat::PerformanceTime::kWindowOpen, CachedWallNow());
      stat.ReportPerformanceStats();
    }
  }
  if (pending_id_ != -1) {
    host_.SendCallback(window, pending_id_, pending_text_, /*can_defer=*/true);
    pending_id_ = -1;
    pending_text_.clear();
  }
}

bool DesktopUI::SendCallback(int32_t id, std::string_view text, bool show) {
  if (!show) {
    if (!main_window_) return false;
    return host_.SendCallback(*main_window_, id, text, /*can_defer=*/false);
  }
  pending_id_ = id;
  pending_text_ = text;
  return ShowMainWindow();
}

bool DesktopUI::ShowShareWindow(uint64_t folder_id) {
  return CreateWindow(kShareWindowId, FormatString("{\"route\":\"share/%Lu\"}", folder_id)).has_value();
}

bool DesktopUI::ShowErrorWindow(int32_t code, std::string_view folder, std::string_view file) {
  {
    std::lock_guard<std::mutex> lock(error_windows_mutex_);
    auto open = error_windows_.find(code);
    if (open != error_windows_.end()) {
      host_.ActivateWindow(open->second);
      return true;
    }
  }
  BencodedDict parameter;
  parameter.SetStringObj("route", FormatString("error/%d", code));
  if (!folder.empty()) parameter.SetStringObj("folder", std::string(folder));
  if (!file.empty()) parameter.SetStringObj("file", std::string(file));
  const std::optional<DesktopWindowHandle> window = CreateWindow(kErrorWindowId, parameter.ToJson());
  if (!window) return false;
  std::lock_guard<std::mutex> lock(error_windows_mutex_);
  error_windows_.emplace(code, *window);
  return true;
}

bool DesktopUI::SendTextToMainWindow(std::string_view text) {
  return SendCallback(CallbackNumber(VavoUIEventCallbackListener::CallbackId::kShareFolder), ValueJson(text), true);
}

bool DesktopUI::SendLinkToMainWindow(std::string_view link) {
  std::string text(link);
  parsed_url url(link);
  std::string raw;
  if (url.GetQueryParam("f", &raw, /*decode=*/false) && raw.find('%') == std::string::npos) {
    url.SetQueryParam("f", raw, /*encode=*/true);
    text = url.GetUrl();
  }
  return SendCallback(CallbackNumber(VavoUIEventCallbackListener::CallbackId::kLinkClicked), ValueJson(text), true);
}

std::optional<DesktopWindowHandle> DesktopUI::OpenWindow(std::string_view page, std::string_view parameter,
                                                         int32_t width, int32_t height, bool topmost) {
  DesktopWindowDescription request;
  request.html = store_.GetFileLocation(page);
  request.parameter = parameter;
  request.width = width;
  request.min_width = width;
  request.height = height;
  request.min_height = height;
  request.topmost = topmost;
  request.resizeable = true;
  return host_.OpenWindow(request, this);
}

bool DesktopUI::ReadUIFile(std::string_view name, ByteVector* out) {
  out->clear();
  if (store_.UsesArchive()) return store_.ReadFile(name, out) == HtmlUIStorage::ReadStatus::kRead;
  ByteVector bytes;
  if (!ReadStoreFile(name, &bytes) || bytes.empty()) return false;
  *out = std::move(bytes);
  return true;
}

void DesktopUI::ApplyTheme(uint32_t theme) {
  if (main_window_) host_.ApplyTheme(*main_window_, theme);
}

void DesktopUI::OnWindowClosed(DesktopWindowHandle window) {
  if (main_window_ && *main_window_ == window) {
    const std::optional<DesktopWindowGeometry> geometry = host_.GetGeometry(window);
    if (geometry && geometry->width > 0 && geometry->height > 0) main_geometry_ = geometry;
    main_window_.reset();
    CoreLock lock;
    if (VavoManager* manager = GetVavoManager()) {
      if (g_main_settings.is_firstrun_window_shown.load() == 0) manager->RequestQuit(0, "");
      manager->SetUIShown(false);
    }
    return;
  }
  std::lock_guard<std::mutex> lock(error_windows_mutex_);
  for (auto it = error_windows_.begin(); it != error_windows_.end(); ++it) {
    if (it->second == window) {
      error_windows_.erase(it);
      break;
    }
  }
}

void DesktopUI::OnConfigLoaded() {
  PostMainThreadCommand(kCommandStateLoaded, nullptr);
}

void DesktopUI::OnVavoFolderAdded(BaseTransfer* transfer) {
  VavoManager* manager = GetVavoManager();
  if (!transfer || !manager) return;
  const std::string storage = manager->GetMasterFolderController().GetFoldersStoragePath();
  // By whole components: a sibling whose name only starts like the storage
  // ("Quorvik Zuza 2" beside "Quorvik Zuza") is not in it.
  if (IsPathUnderOrEqual(storage.c_str(), transfer->GetPath().c_str())) host_.AddToDesktopIntegration(storage);
}

void DesktopUI::OnInvalidatedFileCountChanged(BaseTransfer* transfer, uint64_t count) {
  auto* folder = dynamic_cast<VavoFolder*>(transfer);
  if (count == 0 || !folder) return;
  const std::shared_ptr<FolderUIData>& data = folder->GetFolderUIData();
  if (!data->WasRoChangesNotifShown()) data->SetRoChangesNotifShown(true);
}

void DesktopUI::OnMyDevicesIncompatibleDevice() {
  ShowErrorWindow(static_cast<int32_t>(VAVO_ERROR::SE_MF_INCOMPATIBLE_DEVICE), "", "");
}

DesktopUI& GetDesktopUI() {
  // A store of its own: the first window lookup switches it to the archive
  // on the core thread, which must neither race with the web server's reads
  // of the process's store nor take a developer's folder away from it.
  static NoDestructor<HtmlUIStorage> store;
  // Lives until exit: the manager and the core hold it as their desktop UI.
  static NoDestructor<DesktopUI> ui(GetDesktopWindowHost(), *store);
  return *ui;
}

}  // namespace zuza
