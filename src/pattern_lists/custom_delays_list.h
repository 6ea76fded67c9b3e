#pragma once
// CustomDelaysList: per-path delays, in seconds, that the folder scanner
// applies to file-change notifications in place of its own back-off. They
// come from the storage folder's file "FileDelayConfig", one JSON object
// from pattern to delay:
//   {"*.mp4": 30, "logs/**": 5}
// Members are taken in bytewise order of their names, not in the order of
// the file, and that order is the match order: the list is not sorted, and
// the first member whose pattern matches decides. A value that is no
// integer from 0 to 2^32 - 1 counts as 0; a file that is not one valid JSON
// object gives no patterns. A missing file is written as "{}" (after the
// byte-order mark).
//
// Threads: as PatternList; GetDelay finds the pattern and its delay under
// the list's mutex, so both come from the same rebuild.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pattern_lists/pattern_list.h"
#include "pattern_lists/pattern_list_file_feed.h"

namespace zuza {

// One member of the delays file.
struct CustomDelay {
  std::string pattern;
  uint32_t seconds;
};

// The members of the file's contents (without the byte-order mark) in match
// order; none when the contents are not one valid JSON object.
std::vector<CustomDelay> ParseCustomDelays(std::string_view contents);

class CustomDelaysList : public PatternList {
 public:
  class DelaysListFeed;

  // The file's name in the storage folder.
  static constexpr char kFileName[] = "FileDelayConfig";

  // Reads its delays from the file (replacing an earlier one) and rebuilds
  // now. The path is the storage folder joined with kFileName
  // (GetStorageFilePath), used as given: never resolved, a link there never
  // followed.
  void SetFile(const std::string& path);

  // The delay of the member that decides the path; 0 when none matches or
  // the deciding pattern begins with "!".
  uint32_t GetDelay(std::string_view path);

 protected:
  // Match order is the order of the file's members.
  void SortPatterns(std::vector<Pattern>& /*patterns*/) override {}
};

class CustomDelaysList::DelaysListFeed final : public PatternList::FileFeed {
 public:
  std::string_view GetName() const override { return "DelaysListFileFeed"; }

  // The delay of the pattern at that place in the feed's patterns; 0 past
  // them.
  uint32_t DelayAt(size_t position) const;

 private:
  friend class PatternList::FeedRegistry;
  DelaysListFeed() : FileFeed(Location::kStorage) {}
  void Parse(std::string_view contents) override;
  void CreateDefaultFile() override;

  std::vector<uint32_t> delays_;  // beside patterns_, one for one
};

}  // namespace zuza
