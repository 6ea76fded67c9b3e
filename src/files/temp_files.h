#pragma once
// Temporary files: the temporary directory and new files with names
// "<directory>/<pid, 8 hex digits>-<counter, at least 4 hex digits>.<extension>".
// The names are predictable and the directory is shared, so a name is only
// handed out once its file has been created here, new (never through a link
// someone planted), with mode 0600. The counter is process-wide and never
// reset; any thread may call these. Errors as file_ops.h says.

#include <optional>
#include <string>

namespace zuza {

// TMPDIR (when set, even empty) or "/tmp", without one trailing "/": "" for
// a TMPDIR of "/".
std::string GetTempPath();
// Creates the next free name in the directory. None when a creation fails for
// any reason other than the name being taken.
std::optional<std::string> MakeTempFileName(const std::string& directory, const std::string& extension);
// MakeTempFileName in GetTempPath, the extension "zel" when none is given. An
// empty temporary directory is logged and gives none.
std::optional<std::string> GetTempFileName(const std::string& extension);

// "/var/tmp".
std::string GetDefaultTempDir();
// ".".
std::string GetCurrentDirName();

}  // namespace zuza
