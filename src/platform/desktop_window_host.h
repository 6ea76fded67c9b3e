#pragma once
// The desktop window host: opens windows that show pages of the user
// interface, activates them, hands numbered callbacks to their pages,
// reports a window closed to the listener that opened it, and hands a folder
// path to the desktop's integration. On this platform there is no window
// system: the host returned by GetDesktopWindowHost opens no window, so every
// request for one yields none and there is never a window to address, and
// the integration takes nothing.
//
// Threads: the core message thread, or a thread holding the core lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

using DesktopWindowHandle = uint64_t;

// A window as the user interface's description file names it, and as it is
// asked for. -1 in a position means not set.
struct DesktopWindowDescription {
  std::string id;
  std::string html;  // in a request: the page's location
  std::string parameter;
  int32_t x = -1;
  int32_t y = -1;
  int32_t width = 0;
  int32_t height = 0;
  bool topmost = false;
  int32_t min_width = -1;
  int32_t min_height = -1;
  bool resizeable = true;
};

struct DesktopWindowGeometry {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Through which the host reports to the owner of a window.
class DesktopUIWindowListener {
 public:
  virtual void OnWindowClosed(DesktopWindowHandle window) = 0;
  virtual ~DesktopUIWindowListener() = default;
};

class DesktopWindowHost {
 public:
  virtual ~DesktopWindowHost() = default;
  // The new window's handle, or none. The listener outlives the window.
  virtual std::optional<DesktopWindowHandle> OpenWindow(const DesktopWindowDescription& request,
                                                        DesktopUIWindowListener* listener) = 0;
  virtual void ActivateWindow(DesktopWindowHandle window) = 0;
  // Hands (id, text) to the window's page; false when it was not delivered.
  virtual bool SendCallback(DesktopWindowHandle window, int32_t id, std::string_view text, bool can_defer) = 0;
  virtual std::optional<DesktopWindowGeometry> GetGeometry(DesktopWindowHandle window) = 0;
  virtual void ApplyTheme(DesktopWindowHandle window, uint32_t theme) = 0;
  virtual void AddToDesktopIntegration(std::string_view folder_path) = 0;
};

// The platform's host: made on first use, kept until exit.
DesktopWindowHost& GetDesktopWindowHost();

}  // namespace zuza
