#pragma once
// The execute bits of a file: the one part of its permissions that travels
// between devices (a version asks for them or not), and how a chmod on disk
// is told apart from the version that was indexed, as size and times stay.

#include <cstdint>

namespace zuza {

class VavoFileEntry;
class VavoFileInfo;

// The bit of VavoFileEntry::perm that asks for an executable file.
inline constexpr uint32_t kOwnerExecutePerm = 0100;

// Whether a file or empty file on disk gained or lost its execute bits
// against what the entry's version asks for; false for other kinds and for a
// path that holds no file.
bool ExecutableChangedOnDisk(const VavoFileEntry& entry, const VavoFileInfo& info);

}  // namespace zuza
