#pragma once

namespace zuza {

// CompressFileToZip: a single file zipped whole, for gathered logs, feedback
// packages and transfer-event logs. Any thread may call it.

// Writes a new ZIP file at zip_path (one that exists is replaced) whose only
// entry, named by the source's last path component, holds the whole source
// deflated at zlib's default level. False when the source is not a regular
// file (links are not followed), cannot be read whole, holds 4 GiB - 1 bytes
// or more (such an entry needs the zip64 form), or the archive cannot
// be written completely; a partial archive is deleted, so a caller may
// remove the source only after true.
bool CompressFileToZip(const char* source, const char* zip_path);

}  // namespace zuza
