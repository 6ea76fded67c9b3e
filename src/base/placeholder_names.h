#pragma once
// Placeholder names. A file that is known in a synchronised folder but not
// downloaded is represented by a placeholder file named like the file plus
// ".zelv"; the file-type table gives common document, image, audio, video and
// archive extensions a typed suffix (".zelv" and one letter naming the kind
// of content).
//
// The table and the suffix list are built once, on first use, under the
// thread-safe rule of static objects and live until the process ends; any
// thread may call these.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zuza {

// ".zelv".
std::string GetPlaceholderSuffix();
// The suffixes a placeholder name may end with (".zelv"); callers testing
// names go through this list.
const std::vector<std::string>& GetPlaceholderExtensions();
// Longer than the suffix and ending with it: ".zelv" alone is not a
// placeholder name.
bool HasPlaceholderSuffix(const std::string& name);
// The name without its final ".zelv" when HasPlaceholderSuffix; any other
// text unchanged.
std::string StripPlaceholderSuffix(const std::string& name);

// Lower-case extension without the dot -> typed placeholder suffix, ordered
// bytewise. Extensions not in it have no typed suffix.
const std::map<std::string, std::string>& GetFileTypePlaceholderMap();
// One row of such a table.
std::pair<std::string, std::string> MakeStringPair(const char* first, const char* second);

}  // namespace zuza
