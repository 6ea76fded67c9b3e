#pragma once
// The kinds of folder warnings, by the numbers saved with them and shown to
// the user interfaces. 6 has no kind; other numbers may come from saved data
// and make the warning invalid.

#include <cstdint>

namespace zuza {

enum class WarningType : uint32_t {
  kConflict = 1,
  kFileLocked = 2,
  kFileModified = 3,
  kPeerTimeDiff = 4,
  kWriteACL = 5,
  kNoSource = 7,
  kTrackerError = 8,  // reserved: nothing makes or restores one
  kInvalidatedFiles = 9,
  kReadACL = 10,
  kSetModificationTime = 11,
  kInvalidFileName = 12,
  kFilePermissions = 13,
  kConflictFileName = 14,
};

// 1 to 14: the numbers a warning may carry (6 and 8 included).
constexpr bool IsValidWarningType(WarningType type) {
  return static_cast<uint32_t>(type) >= 1 && static_cast<uint32_t>(type) <= 14;
}

}  // namespace zuza
