#pragma once
// DesktopUI: the host of the desktop windows that show pages of the user
// interface (the main window, the share window, error windows). It reads the
// window descriptions from the UI store's config.json on first need, asks the
// platform's window host to open them, forwards numbered callbacks into the
// main window's page (keeping one for a window still to come), and answers a
// few core notifications. It is the manager's desktop UI (DesktopUISink),
// installed at start-up. On this platform the window host opens no window,
// so every operation ends at its request for one.
//
// Threads: the core message thread or a thread holding the core lock; the
// error-window map has its own mutex. The window host and the UI store
// outlive the object.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "core/desktop_ui_sink.h"
#include "core/vavo_core_listener.h"
#include "platform/desktop_window_host.h"

namespace zuza {

class HtmlUIStorage;

class DesktopUI : public DesktopUIWindowListener, public VavoCoreListener, public DesktopUISink {
 public:
  static constexpr char kMainWindowId[] = "main";
  static constexpr char kShareWindowId[] = "sharewithsync";
  static constexpr char kErrorWindowId[] = "error";

  // Registers with the core as "DesktopUI".
  DesktopUI(DesktopWindowHost& host, HtmlUIStorage& store);
  ~DesktopUI() override;
  DesktopUI(const DesktopUI&) = delete;
  DesktopUI& operator=(const DesktopUI&) = delete;

  // Reads and parses config.json; on success its windows replace the list.
  bool LoadConfig();
  // The first description with that id; none when there is none or the
  // descriptions could not be loaded (a failed load is never retried).
  std::optional<DesktopWindowDescription> FindWindowDescription(std::string_view id);
  std::optional<DesktopWindowHandle> CreateWindow(std::string_view id, std::string_view parameter);
  // Whether a main window exists afterwards.
  bool ShowMainWindow();
  // The host reports the main window's page ready: a pending callback is
  // delivered to it.
  void OnMainWindowReady(DesktopWindowHandle window);
  // show false: delivered to an existing main window, else dropped. show
  // true: kept as the one pending callback (replacing any earlier one) and
  // the main window shown.
  virtual bool SendCallback(int32_t id, std::string_view text, bool show);

  // DesktopUISink.
  bool ShowShareWindow(uint64_t folder_id) override;
  // An open window for the code is activated instead of a second one.
  bool ShowErrorWindow(int32_t code, std::string_view folder, std::string_view file) override;
  bool SendTextToMainWindow(std::string_view text) override;
  bool SendLinkToMainWindow(std::string_view link) override;
  // Hands the theme to the main window, when there is one.
  void ApplyTheme(uint32_t theme) override;

  // For the script bridge.
  std::optional<DesktopWindowHandle> OpenWindow(std::string_view page, std::string_view parameter, int32_t width,
                                                int32_t height, bool topmost);
  bool ReadUIFile(std::string_view name, ByteVector* out);

  void OnWindowClosed(DesktopWindowHandle window) override;

  void OnConfigLoaded() override;
  // A folder in the my-devices folders' storage (or that storage itself)
  // hands the storage path to the desktop's integration.
  void OnVavoFolderAdded(BaseTransfer* transfer) override;
  void OnInvalidatedFileCountChanged(BaseTransfer* transfer, uint64_t count) override;
  void OnMyDevicesIncompatibleDevice() override;

 private:
  // Loads the descriptions on the first lookup, once; false when they are
  // not there.
  bool EnsureDescriptions();
  bool ReadStoreFile(std::string_view name, ByteVector* out);

  bool config_loaded_ = false;
  bool config_load_failed_ = false;
  bool opening_main_window_ = false;
  std::vector<DesktopWindowDescription> windows_;
  std::optional<DesktopWindowHandle> main_window_;
  // The last main window closed with a positive size; in memory only.
  std::optional<DesktopWindowGeometry> main_geometry_;
  int32_t pending_id_ = -1;
  std::string pending_text_;
  DesktopWindowHost& host_;
  HtmlUIStorage& store_;
  std::mutex error_windows_mutex_;
  std::map<int32_t, DesktopWindowHandle> error_windows_;  // guarded by error_windows_mutex_
};

// The process's desktop UI on the platform's window host, with a UI store of
// its own (not GetHtmlUIStorage's, which the web server reads on its
// thread): made on first use, kept until exit.
DesktopUI& GetDesktopUI();

}  // namespace zuza
