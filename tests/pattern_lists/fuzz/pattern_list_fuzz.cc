// Pattern files are edited by users and pattern texts pushed by the
// management console: any bytes must give lines that hold no line break, no
// comment and no NUL, and patterns whose quick rule-outs never reject a path
// they match, so that a path and its components get the same answer. The
// bytes up to the first NUL are the file, those after it the path.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "files/path_vector.h"
#include "pattern_lists/pattern_list.h"
#include "pattern_lists/pattern_list_file_feed.h"
#include "pattern_lists/pattern_list_pattern.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view path = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  const std::vector<std::string> components = SplitNonEmpty(path, '/');

  const std::vector<std::string> lines = ParsePatternLines(input);
  PatternList list;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#' ||
        line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      abort();
    }
    const PatternList::Pattern pattern(line);
    if (pattern.MatchesComponents(components) &&
        (!pattern.CouldMatchPath(path) || !pattern.CouldMatchComponents(components))) {
      abort();
    }
    list.AddPattern(line);
  }

  const std::optional<PatternList::Decision> decision = list.FindMatch(path);
  if (decision && decision->position >= lines.size()) abort();
  const bool matches = decision && !decision->negated;
  if (list.Matches(path) != matches) abort();
  if (list.Matches(PathVector::FromTokens(components, '/')) != matches) abort();
  return 0;
}
