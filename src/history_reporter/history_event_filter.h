#pragma once
// HistoryEventFilter: whether the management console is told of a history
// event and at which level. A plain value, built from three settings: a
// level threshold, a text of flag words ("events_logging_filter") and a list
// of per-error-code levels ("events_logging_errors_filter").
//
// Flag words are kept in the settings as state numbers: up to 15 two-bit
// states, state i in bits 2i and 2i+1 (0 inherit from the base text, 1
// clear, 2 or 3 set), at most 0x3FFFFFFF. A filter text is empty or two
// sections joined by ";": the first holds one state number per level (words
// 2, 3 and 4 mask the categories of levels 3, 4 and 5), the second the type
// words (type t is bit t % 15 of word t / 15). Items are separated by ",";
// an empty item reads as 0.
//
// Threads: none of its own; the owner serialises loading and matching.

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace zuza {

class BencodedList;
struct HistoryEvent;

// The flag word of one pair of state numbers: flag i is set when the
// override's state i sets it, or inherits and the base's sets it.
uint32_t MergeFlagWords(uint64_t base, uint64_t override_states);

struct HistoryEventFilter {
  static constexpr int32_t kDefaultLevel = 7;
  static constexpr uint64_t kMaxStateNumber = 0x3FFFFFFF;

  void SetLevel(int32_t new_level) { level = new_level; }
  // The levels of the error codes of both lists (either may be null): a
  // dictionary {"e": "<SE_ name>", "t": 0..2} each; the transfer's entries
  // replace the device's and, within a list, the last entry wins. Unusable
  // entries are skipped.
  void LoadErrorLevels(const BencodedList* global, const BencodedList* transfer);
  // The masks of the base text refined by the override text, all or
  // nothing: a text that is not two sections or holds an unreadable number
  // leaves them as they were (logged as an assertion failure).
  void LoadMasks(std::string_view base, std::string_view override_text);
  // The level the event is reported at; 0 when it is dropped.
  int32_t Match(const std::shared_ptr<const HistoryEvent>& event) const;

  int32_t level = kDefaultLevel;
  uint32_t level3Mask = 0;
  uint32_t level4Mask = 0;
  uint32_t level5Mask = 0;
  std::vector<uint32_t> typeMasks;
  std::map<int32_t, int32_t> errorLevels;
};

}  // namespace zuza
