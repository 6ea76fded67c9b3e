// FileDelayConfig is edited by hand: any bytes must give members in strictly
// increasing order of their names (as the parsed object orders them), and
// patterns that match without trouble.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "pattern_lists/custom_delays_list.h"
#include "pattern_lists/pattern_list.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const std::vector<CustomDelay> members = ParseCustomDelays(contents);
  PatternList list;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0 && !BencKeyLess()(members[i - 1].pattern, members[i].pattern)) abort();
    list.AddPattern(members[i].pattern);
  }
  list.Matches("a/b.c");
  list.Matches(contents.substr(0, 64));
  return 0;
}
