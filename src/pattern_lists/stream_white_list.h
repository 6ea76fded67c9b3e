#pragma once
// StreamWhiteList: which alternate streams of files (extended attributes,
// resource forks) are synchronised. The files controller asks it with each
// stream's name; a name that does not match is left out.
//
// It starts with no feed. Its owner adds either AllFeed (every stream) or a
// StreamWhiteListFeed on the "StreamsList" file of the folder's preferences
// folder. DefaultsFeed holds the names that file starts with; it is never
// added by the system, but is registered so saved state may name it. No feed
// is saved with the list's state. Threads: as PatternList.

#include <string_view>

#include "pattern_lists/pattern_list.h"
#include "pattern_lists/pattern_list_feed.h"
#include "pattern_lists/pattern_list_file_feed.h"

namespace zuza {

class StreamWhiteList : public PatternList {
 public:
  class StreamWhiteListFeed;
  class DefaultsFeed;
  class AllFeed;

  // The user's file in the folder's preferences folder.
  static constexpr char kFileName[] = "StreamsList";
};

// The lines of the StreamsList file (pattern_list_file_feed.h); a missing
// file is written with a commented header and the default names. Give it
// the file's path with SetPath.
class StreamWhiteList::StreamWhiteListFeed final : public PatternList::FileFeed {
 public:
  std::string_view GetName() const override { return "StreamWhiteListFileFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  StreamWhiteListFeed() : FileFeed(Location::kFolder) {}
  void CreateDefaultFile() override;
};

class StreamWhiteList::DefaultsFeed final : public PatternList::Feed {
 public:
  std::string_view GetName() const override { return "StreamWhileListDefaultsFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  DefaultsFeed();
};

class StreamWhiteList::AllFeed final : public PatternList::Feed {
 public:
  std::string_view GetName() const override { return "AllStreamsFeed"; }

 private:
  friend class PatternList::FeedRegistry;
  AllFeed() : Feed({"*"}) {}
};

}  // namespace zuza
