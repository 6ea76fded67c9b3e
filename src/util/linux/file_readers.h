#pragma once
// Whole-file readers for small system files (/proc, /etc) and the splitting
// the platform facts are read with. Any thread may call these.

#include <map>
#include <string>
#include <vector>

#include "util/bytevector.h"

// The whole file; empty when it cannot be opened. A read error ends the
// reading with what came before it.
ByteVector ReadFileBytes(const char* path);
std::string ReadFileText(const char* path);

// The pieces between separators; empty pieces are dropped.
std::vector<std::string> SplitNonEmpty(const std::string& text, char separator);

// "key: value" lines, both trimmed of white space; lines without a ":" or
// ending in it are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> ReadKeyValueFile(const char* path);

// The arguments of /proc/self/cmdline, each ended by a NUL byte; prints
// "failed to get cmdline %d" when there are none.
ByteVector ReadCommandLine();
