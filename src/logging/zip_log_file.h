#pragma once
// Compression of a rotated log: the staging file "<archive>.logtozip" becomes
// "<archive>" (a ZIP file, mode 0600, with one entry deflated at level 9, no
// file time, no comments). Touches only those two files, so any thread may
// run it; several may run at once on different staging files.

#include <string>

namespace zuza {

// What a staging file's name adds to its archive's.
inline constexpr char kStagingExtension[] = ".logtozip";

// True when the archive is complete; only then is the staging file deleted.
// On any failure the partial archive is deleted and the staging file stays,
// to be zipped at the next start.
bool ZipLogFile(const std::string& staging_path, const std::string& entry_name);
// ZipLogFile on a new detached thread, or on this one when no thread can be
// started.
void StartZipLogFile(const std::string& staging_path, const std::string& entry_name);

}  // namespace zuza
