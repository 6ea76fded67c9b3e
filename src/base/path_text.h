#pragma once
// Path text: taking "/"-separated paths apart and testing whether one path
// text lies inside another. Pure text work: nothing here looks at the file
// system, so "." and ".." are ordinary characters (canonical comparisons are
// CanonicalPathVector's).
//
// Results are copies or views into the given text. A null path where one is
// required is reported as an assertion failure. Any thread may call these.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuza {

// Position after the last "/": the whole text without one, the empty tail
// for a text ending in "/".
const char* PathFileName(const char* path);
// Position after the last "." of the last component, or null when that
// component has none.
const char* PathExtension(const char* path);
// The path without the last "." of its last component and what follows it;
// the whole path when that component has no ".".
std::string PathStripExtension(std::string_view path);
// The text before the last "/" and the text after it; without a "/" the
// directory is empty and the name is the whole text.
std::pair<std::string, std::string> SplitPath(std::string_view path);
// The non-empty components in order, each followed by the separator unless
// it is the last of the list: "", "a", "b" give "a/b", while "a", "" give
// "a/".
std::string JoinPathComponents(const std::vector<std::string>& components, char separator);
// path + "." + extension; the path alone for a null extension.
std::string AppendExtension(std::string_view path, const char* extension);

// A text longer than 3 bytes loses its trailing "/" characters, but its first
// 3 bytes always stay.
void StripTrailingSlashes(std::string* path);
// Cuts the text at its last "/", or just after it when it is among the first
// 3 bytes (so "/a" becomes "/"). A text without "/" stays.
void CutAtLastSlash(std::string* path);
// The component *cursor starts with (up to the next "/", so "" for a leading
// "/"). *cursor then moves past the run of "/" after it, and holds nothing
// after the last component. A cursor that is empty or holds nothing gives
// nothing.
std::optional<std::string_view> NextPathComponent(std::optional<std::string_view>* cursor);

// The directory text is shorter than the path, a prefix of it, and followed
// by "/" in the path. Texts are compared as they are: a directory given with
// a trailing "/" contains nothing.
bool IsPathUnder(const std::string& directory, const std::string& path);
// The part of the path after the directory and its "/". A path not under the
// directory is reported; the answer is then what follows the directory's
// length and one more byte (empty when the path is not that long).
std::string PathRelativeTo(const std::string& directory, const std::string& path);

}  // namespace zuza
