#include "history_reporter/history_event_filter.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/string.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "history_reporter/history_event.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

constexpr uint32_t kTypesPerWord = 15;
constexpr int kMaxMergeRounds = 32;
constexpr int32_t kMaxMappedLevel = 2;

// One state number as strtoull with base 0 reads it, the whole item
// consumed; an empty item is 0.
std::optional<uint64_t> ReadStateNumber(std::string_view item) {
  if (item.empty()) return 0;
  const std::string text(item);
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
  if (value > HistoryEventFilter::kMaxStateNumber) return std::nullopt;
  return value;
}

// The section's state numbers; none when an item does not read.
std::optional<std::vector<uint64_t>> ReadSection(std::string_view section) {
  std::vector<uint64_t> numbers;
  if (section.empty()) return numbers;
  for (const std::string& item : SplitText(section, ',', true)) {
    const std::optional<uint64_t> number = ReadStateNumber(item);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

// Both sections read and merged word by word; none when either fails.
std::optional<std::vector<uint32_t>> MergeSections(std::string_view base, std::string_view override_text) {
  const std::optional<std::vector<uint64_t>> base_numbers = ReadSection(base);
  const std::optional<std::vector<uint64_t>> override_numbers = ReadSection(override_text);
  if (!LOG_ASSERT(base_numbers && override_numbers)) return std::nullopt;
  const size_t size = std::max(base_numbers->size(), override_numbers->size());
  std::vector<uint32_t> words(size);
  for (size_t i = 0; i < size; ++i) {
    const uint64_t b = i < base_numbers->size() ? (*base_numbers)[i] : 0;
    const uint64_t o = i < override_numbers->size() ? (*override_numbers)[i] : 0;
    words[i] = MergeFlagWords(b, o);
  }
  return words;
}

uint32_t WordAt(const std::vector<uint32_t>& words, size_t index) { return index < words.size() ? words[index] : 0; }

}  // namespace

uint32_t MergeFlagWords(uint64_t base, uint64_t override_states) {
  uint32_t flags = 0;
  for (int i = 0; base != 0 || override_states != 0; ++i) {
    if (!LOG_ASSERT(i < kMaxMergeRounds)) break;
    const uint64_t o = override_states & 3;
    const uint64_t b = base & 3;
    if (o >= 2 || (o == 0 && b >= 2)) flags |= 1u << i;
    base >>= 2;
    override_states >>= 2;
  }
  return flags;
}

void HistoryEventFilter::LoadErrorLevels(const BencodedList* global, const BencodedList* transfer) {
  std::map<int32_t, int32_t> levels;
  for (const BencodedList* list : {global, transfer}) {
    if (!list) continue;
    for (size_t i = 0; i < list->Size(); ++i) {
      const BencodedDict* entry = list->GetDictConst(i);
      if (!entry) continue;
      const auto code = static_cast<int32_t>(ParseVavoErrorName(entry->GetString("e")));
      const int32_t mapped = entry->GetInt("t", 0);
      if (code > 0 && static_cast<uint32_t>(mapped) <= static_cast<uint32_t>(kMaxMappedLevel))
        levels[code] = mapped;
    }
  }
  errorLevels = std::move(levels);
}

void HistoryEventFilter::LoadMasks(std::string_view base, std::string_view override_text) {
  const std::vector<std::string> base_sections = SplitText(base, ';', true);
  const std::vector<std::string> override_sections = SplitText(override_text, ';', true);
  // An empty text is two empty sections.
  const auto two_sections = [](std::string_view text, const std::vector<std::string>& sections) {
    return text.empty() || sections.size() == 2;
  };
  if (!LOG_ASSERT(two_sections(base, base_sections) && two_sections(override_text, override_sections))) return;
  const auto section = [](const std::vector<std::string>& sections, size_t index) {
    return index < sections.size() ? std::string_view(sections[index]) : std::string_view();
  };
  const std::optional<std::vector<uint32_t>> levels =
      MergeSections(section(base_sections, 0), section(override_sections, 0));
  if (!levels) return;
  std::optional<std::vector<uint32_t>> types = MergeSections(section(base_sections, 1), section(override_sections, 1));
  if (!types) return;
  level3Mask = WordAt(*levels, 2);
  level4Mask = WordAt(*levels, 3);
  level5Mask = WordAt(*levels, 4);
  typeMasks = std::move(*types);
}

int32_t HistoryEventFilter::Match(const std::shared_ptr<const HistoryEvent>& event) const {
  if (level == 0 || !event) return 0;
  int32_t effective = event->level;
  const int32_t code = event->code;
  if (code != 0) {
    const auto category = static_cast<uint32_t>(code);
    switch (effective) {
      case HistoryEvent::kError:
        if (const auto mapped = errorLevels.find(code); mapped != errorLevels.end()) effective = mapped->second;
        break;
      case HistoryEvent::kInformation:
        if (category & level3Mask) return 0;
        break;
      case HistoryEvent::kTrace:
        if (category & level4Mask) return 0;
        break;
      case HistoryEvent::kFileEvent:
        if (category & level5Mask) return 0;
        break;
      default:
        break;
    }
  }
  if (effective > level) return 0;
  const auto type = static_cast<uint32_t>(event->type);
  if (type / kTypesPerWord < typeMasks.size() && (typeMasks[type / kTypesPerWord] >> (type % kTypesPerWord)) & 1u)
    return 0;
  return effective;
}

}  // namespace zuza
