#pragma once
// Creating a directory tree or a subdirectory with its missing parents, and
// choosing a file name no regular file holds yet. Errors as file_ops.h says.
// Any thread may call these; two threads asking for a unique name at once may
// be given the same one.

#include <string>
#include <string_view>

namespace zuza {

// Creates the directory and each missing level above it (existing ones are
// accepted); a cloud path answers true at once.
bool CreateDirectoryTree(const std::string& path);
// Creates parent/name: false with errno EEXIST when that directory already
// exists; otherwise every missing level of parent, then the directory itself
// (false with the errno of the step that failed).
bool CreateSubdirectory(const std::string& name, const std::string& parent);
// "<prefix>.<n>.<suffix>" with n counting up from the wall clock's seconds + 1
// to the first name no regular file holds.
std::string MakeUniqueName(std::string_view prefix, std::string_view suffix);

}  // namespace zuza
