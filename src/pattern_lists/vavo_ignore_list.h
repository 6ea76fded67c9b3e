#pragma once
// VavoIgnoreList: the paths of a synchronised folder that are never indexed,
// sent or received. A path relative to the folder root is ignored when
// Matches answers true.
//
// Its feeds, made through the feed registry:
//   InternalsFeed         priority 64  the system's own files; always there
//   DefaultsFeed          priority 0   operating-system and tool litter
//   IgnoreListFeed        priority 0   the "IgnoreList" file of the folder's
//                                      preferences folder, which the user edits
//   PlaceholdersFeed      priority 64  placeholder files, while in use
//   ManagementClientFeed  priority 0   the management console's patterns; the
//                                      one feed saved with the list's state
// Priority-64 patterns decide first, so nothing a user or the console writes
// makes the system's own files or placeholders synchronise.
//
// The owner (the files controller) restores the saved state (Load), calls
// AddDefaults, adds an IgnoreListFeed on its file and becomes the listener.
// Threads: as PatternList.

#include <cstdint>
#include <optional>
#include <string_view>

#include "pattern_lists/pattern_list.h"
#include "pattern_lists/pattern_list_feed.h"
#include "pattern_lists/pattern_list_file_feed.h"

namespace zuza {

class VavoIgnoreList : public PatternList {
 public:
  class InternalsFeed;
  class DefaultsFeed;
  class IgnoreListFeed;
  class PlaceholdersFeed;
  class ManagementClientFeed;

  // The user's file in the folder's preferences folder.
  static constexpr char kFileName[] = "IgnoreList";

  // With the internal patterns.
  VavoIgnoreList();

  // Adds (or renews) the default patterns.
  void AddDefaults();
  // On: placeholder files are ignored; off: that feed goes. Rebuilds either
  // way.
  void SetPlaceholders(bool on);
  // Installs the console's text as the management-client feed, unless the
  // feed there was made from a text of the same CRC-32. True when installed
  // (the list was rebuilt; the owner re-applies it to its entries).
  bool UpdateManagementClientFeed(std::string_view text);
};

class VavoIgnoreList::InternalsFeed final : public PatternList::Feed {
 public:
  std::string_view GetName() const override { return "InternalsFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  InternalsFeed();
};

class VavoIgnoreList::DefaultsFeed final : public PatternList::Feed {
 public:
  std::string_view GetName() const override { return "DefaultsFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  DefaultsFeed();
};

// The lines of the IgnoreList file (pattern_list_file_feed.h); a missing file
// is written with a commented header and the default patterns. Give it the
// file's path with SetPath.
class VavoIgnoreList::IgnoreListFeed final : public PatternList::FileFeed {
 public:
  std::string_view GetName() const override { return "IgnoreListFileFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  IgnoreListFeed() : FileFeed(Location::kFolder) {}
  void CreateDefaultFile() override;
};

class VavoIgnoreList::PlaceholdersFeed final : public PatternList::Feed {
 public:
  std::string_view GetName() const override { return "PlaceholdersFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  PlaceholdersFeed();
};

// The console's ignore rules: one pattern per line (CR or LF), "\" read as
// "/", no comments.
class VavoIgnoreList::ManagementClientFeed final : public PatternList::Feed {
 public:
  static uint32_t TextCrc(std::string_view text);

  // Replaces the patterns by those of the text and keeps its CRC-32.
  void SetText(std::string_view text);
  // The CRC-32 of the text the feed was made from; none for a feed restored
  // from saved state, which matches no text.
  std::optional<uint32_t> text_crc() const { return text_crc_; }

  bool IsPersistent() const override { return true; }
  std::string_view GetName() const override { return "ManagementClientFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  ManagementClientFeed() = default;

  std::optional<uint32_t> text_crc_;
};

}  // namespace zuza
