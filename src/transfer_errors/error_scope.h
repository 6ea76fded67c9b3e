#pragma once
// ErrorScope: the origin of a folder's error, so that an origin can clear all
// of its errors at once. The numbers are what producers report and what the
// saved folder state holds: never renumber one.

#include <cstdint>

namespace zuza {

enum class ErrorScope : uint32_t {
  kFolderSetup = 1,   // the folder transfer's set-up: invalid secret, pending deletion
  kAccess = 2,        // access to the folder revoked
  kDiskSpace = 3,     // not enough free space; a failed folder relocation
  kDatabase = 4,      // the folder's databases
  kFolderPath = 5,    // the folder's location and its mutex file
  kPersistent = 6,    // the only scope saved with the folder state
  kFileDownload = 7,  // files that cannot be downloaded
  kStuckJobs = 8,     // internal jobs that take too long
};

constexpr bool IsValidErrorScope(ErrorScope scope) {
  return scope >= ErrorScope::kFolderSetup && scope <= ErrorScope::kStuckJobs;
}

}  // namespace zuza
