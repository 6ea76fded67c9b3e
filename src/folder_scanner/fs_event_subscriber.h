#pragma once
// FsEventSubscriber: what the folder scanner needs of a folder that watches
// its files. The files controller implements it; the scanner sits below the
// controller and knows folders only through this interface.
//
// Threads: ProcessFsEvent and OnRootFolderEvent come on the core message
// thread with no scanner lock held, so they may call back into the scanner.
// GetVavoPath and IsPathIgnored may come on any thread, under the scanner's
// folder lock: they must not call into the scanner.

#include <cstdint>
#include <string>

namespace zuza {

class FsEventSubscriber {
 public:
  // The folder's sync path, the key it is registered under.
  virtual std::string GetVavoPath() const = 0;
  // False for the folder's own sync path; else whether the folder's ignore
  // list matches the path relative to the folder root.
  virtual bool IsPathIgnored(const std::string& absolute_path) = 0;
  // A change at an absolute path inside the folder, with the scanner's event
  // flags (1 for the notifier's). False when the folder refuses it.
  virtual bool ProcessFsEvent(const std::string& absolute_path, uint8_t flags) = 0;
  // The folder's root, or a folder above it, was renamed or moved.
  virtual void OnRootFolderEvent() = 0;

 protected:
  ~FsEventSubscriber() = default;
};

}  // namespace zuza
