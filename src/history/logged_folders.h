#pragma once
// LoggedFolders: what the event history reads of the folder an event
// belongs to. The history holds folders only as the core notifications and
// the folder code name them; the manager, which owns the folders,
// implements this.
//
// Threads: those of the notifications; the folder is alive for the call.

#include <cstdint>
#include <string>

namespace zuza {

class BaseTransfer;

class LoggedFolders {
 public:
  struct Folder {
    uint64_t id = 0;
    std::string display_name;
    std::string path;
    // Events of hidden folders are not recorded.
    bool hidden = false;
    bool transfer_job = false;
  };

  virtual Folder Describe(const BaseTransfer& folder) const = 0;

 protected:
  ~LoggedFolders() = default;
};

}  // namespace zuza
