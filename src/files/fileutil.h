#pragma once
// Composite file operations of the file-system layer, built on the primitives
// of files/file_ops.h. None takes a lock; any thread may call them.

#include <string>
#include <vector>

namespace zuza {

// Appends the entries of the directory (hidden ones included) whose names
// match the wildcard pattern ("*" any run, "?" one character, case matters),
// in the reverse of the order the directory yields them. False when the
// directory cannot be listed; the list is then untouched.
bool ListDirectoryMatching(std::vector<std::string>* names, const char* directory, const char* pattern);

}  // namespace zuza
