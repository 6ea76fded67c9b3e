#pragma once
// File names and paths as text: shortening a name that is too long for the
// file system, which names are valid, and joining and cutting paths. Nothing
// here looks at the disk (path_lookup.h does). Any thread may call these.

#include <cstddef>
#include <string>
#include <string_view>

namespace zuza {

// The longest name the local file systems hold.
constexpr size_t kFileSystemNameBytes = 255;
// The longest name ShortenFileName leaves alone, kept below
// kFileSystemNameBytes.
constexpr size_t kMaxFileNameBytes = 245;

// A name of at most `limit` bytes is returned unchanged. A longer one is cut
// at UTF-8 character boundaries, keeping its last `extension_length` bytes (0:
// the last "." of the last component and what follows it) when they are at
// most a third of the limit; a longer extension keeps its head, after a stem
// of at most two thirds of the limit. An extension length longer than the name
// is a programming error (reported; the extension is then looked up).
std::string ShortenName(std::string_view name, size_t limit, size_t extension_length);
// ShortenName with kMaxFileNameBytes, the extension looked up.
std::string ShortenFileName(std::string_view name);

// False for "." and ".." and for any name holding "/"; the empty name is valid.
bool IsValidFileName(std::string_view name);
// A name that, joined under a directory, names an item inside it: not empty,
// valid, and without a NUL that would cut the path short.
bool IsSafePathComponent(std::string_view name);
// Every valid name may be created on this platform.
bool IsFileNameAllowed(std::string_view name);
// Each "." or space at the end of the name becomes "_".
void ReplaceTrailingDotsAndSpaces(std::string* name);
bool IsDotOrDotDot(std::string_view name);
// The byte at index is "/" (false past the end).
bool IsSeparatorAt(size_t index, std::string_view text);

// JoinPathComponents (base/path_text.h) of the two.
std::string JoinPathPair(char separator, std::string_view first, std::string_view second);
// JoinPathPair with "/".
std::string CombinePath(std::string_view directory, std::string_view name);
// The text before the last "/"; the whole path when it has none, so "/a"
// gives "".
std::string GetParentPath(std::string_view path);

}  // namespace zuza
