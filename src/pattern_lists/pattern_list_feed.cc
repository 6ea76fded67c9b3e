#include "pattern_lists/pattern_list_feed.h"

#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"

namespace zuza {

namespace {

constexpr char kPatternsKey[] = "patterns";

}  // namespace

PatternList::Feed::Feed(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

PatternList::Feed::Feed(int32_t priority, std::vector<std::string> patterns)
    : patterns_(std::move(patterns)) {
  SetPriority(priority);
}

PatternList::Feed::~Feed() = default;

void PatternList::Feed::Load(const BencodedDict& saved) {
  const BencodedList* list = saved.GetListConst(kPatternsKey);
  if (!list) return;
  for (size_t i = 0; i < list->Size(); ++i) {
    size_t length = 0;
    if (const char* text = list->GetStringPtr(i, &length)) patterns_.emplace_back(text, length);
  }
}

void PatternList::Feed::Save(BencodedDict& saved) const {
  BencodedList* list = saved.AddList(kPatternsKey);
  if (!list) return;
  for (const std::string& text : patterns_)
    list->AppendString(text.data(), static_cast<ptrdiff_t>(text.size()));
}

std::vector<std::string> PatternList::Feed::GetPatterns(bool* /*changed*/) {
  return patterns_;
}

}  // namespace zuza
