#pragma once
// DesktopUISink: what a desktop user interface does for the daemon's desktop
// actions: show an error of an action on a folder or a path, hand a
// directory or a link the daemon does not handle itself to its main window,
// open the sharing window of a folder; and for the web UI's theme setting,
// show the main window in the theme chosen. The daemon's desktop UI (webui's
// DesktopUI) installs itself on the manager (VavoManager::SetDesktopUI);
// while none is installed the calls are dropped.
//
// Implementers are owned elsewhere; every call comes on the core message
// thread or under the core lock. Each window request answers whether a
// window took it.

#include <cstdint>
#include <string_view>

namespace zuza {

class DesktopUISink {
 public:
  // code is a VAVO_ERROR value; folder or file may be empty.
  virtual bool ShowErrorWindow(int32_t code, std::string_view folder, std::string_view file) = 0;
  virtual bool SendTextToMainWindow(std::string_view text) = 0;
  virtual bool SendLinkToMainWindow(std::string_view link) = 0;
  virtual bool ShowShareWindow(uint64_t folder_id) = 0;
  virtual void ApplyTheme(uint32_t theme) = 0;

 protected:
  ~DesktopUISink() = default;
};

}  // namespace zuza
