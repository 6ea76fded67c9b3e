#pragma once
// Small system files (/proc, /etc) as text, read whole with ReadWholeFile
// (platform/whole_file.h). Any thread may call these.

#include <map>
#include <string>

#include "base/bytevector.h"

namespace zuza {

// The whole file; empty when it cannot be read whole.
std::string ReadFileText(const char* path);

// "key: value" lines, both trimmed of white space; lines without a ":" or
// ending in it are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadKeyValueFile(const char* path);

// The arguments of /proc/self/cmdline, each ended by a NUL byte; prints
// "failed to get cmdline %d" when there are none.
ByteVector ReadCommandLine();

}  // namespace zuza
