#include "platform/desktop_window_host.h"

#include "base/no_destructor.h"

namespace zuza {

namespace {

// No window system: nothing is ever opened, so nothing can be addressed,
// and no desktop takes a folder in.
class HeadlessWindowHost final : public DesktopWindowHost {
 public:
  std::optional<DesktopWindowHandle> OpenWindow(const DesktopWindowDescription&, DesktopUIWindowListener*) override {
    return std::nullopt;
  }
  void ActivateWindow(DesktopWindowHandle) override {}
  bool SendCallback(DesktopWindowHandle, int32_t, std::string_view, bool) override { return false; }
  std::optional<DesktopWindowGeometry> GetGeometry(DesktopWindowHandle) override { return std::nullopt; }
  void ApplyTheme(DesktopWindowHandle, uint32_t) override {}
  void AddToDesktopIntegration(std::string_view) override {}
};

}  // namespace

DesktopWindowHost& GetDesktopWindowHost() {
  // Lives until exit: the desktop UI that uses it does.
  static NoDestructor<HeadlessWindowHost> host;
  return *host;
}

}  // namespace zuza
