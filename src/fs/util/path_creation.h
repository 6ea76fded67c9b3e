#pragma once
// Creating a subdirectory with its missing parents, and choosing a file name
// no regular file holds yet. Any thread may call these; two threads asking
// for a unique name at once may be given the same one.

#include <string>

// Creates parent/name: EEXIST when that directory already exists; otherwise
// every missing level of parent, then the directory itself. 0, or the errno
// of the step that failed.
int CreateSubdirectory(const std::string& name, const std::string& parent);
// malloc'd "<prefix>.<n>.<suffix>" with n counting up from the wall clock's
// seconds + 1 to the first name no regular file holds. A null prefix or
// suffix is reported and gives null; null also when memory runs out.
char* MakeUniqueName(const char* prefix, const char* suffix);
