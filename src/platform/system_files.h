#pragma once
// Where the daemon finds the kernel's and the system's own files (/proc,
// /sys, /etc). Every reader of them builds its path with SystemFilePath, so a
// test can point them all at a fixture tree. Any thread may call these.

#include <string>

namespace zuza {

// "" (the default) is the real root; a test sets a directory holding proc/,
// sys/ and etc/ trees, and sets "" again when done.
void SetSystemFilesRoot(const std::string& root);

// The root followed by the absolute path, such as "/proc/meminfo".
std::string SystemFilePath(const char* path);

}  // namespace zuza
