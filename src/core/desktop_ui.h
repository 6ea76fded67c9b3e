#pragma once
// DesktopUI: what a desktop user interface does for the daemon's desktop
// actions: show an error of an action on a folder or a path, offer a
// directory or a link the daemon does not handle itself, open the sharing
// view of a folder. The daemon has no desktop interface of its own; one
// installs itself on the manager (VavoManager::SetDesktopUI), and while none
// is installed the calls are dropped.
//
// Implementers are owned elsewhere; every call comes on the core message
// thread.

#include <cstdint>
#include <string_view>

namespace zuza {

class DesktopUI {
 public:
  // code is a VAVO_ERROR value; folder or path may be empty.
  virtual void ReportError(int32_t code, std::string_view folder, std::string_view path) = 0;
  virtual void OfferPath(std::string_view path) = 0;
  virtual void OfferUrl(std::string_view url) = 0;
  virtual void OpenShareView(uint64_t folder_id) = 0;

 protected:
  ~DesktopUI() = default;
};

}  // namespace zuza
