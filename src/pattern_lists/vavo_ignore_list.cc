#include "pattern_lists/vavo_ignore_list.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/placeholder_names.h"
#include "base/string.h"
#include "pattern_lists/feed_registry.h"

namespace zuza {

namespace {

// The system's own files; these decide before anything a user writes.
constexpr int32_t kSystemPriority = 64;

std::vector<std::string> InternalPatterns() {
  return {".vavo",          ".VavoID", ".VavoIgnore", ".VavoArchive", "transfer_job_commit",
          "root_acl_entry", "*.!vavo", "*.zks",       ".vavo.*"};
}

std::vector<std::string> DefaultPatterns() {
  return {"$RECYCLE.BIN",
          "$Recycle.Bin",
          "System Volume Information",
          "ehthumbs.db",
          "desktop.ini",
          "Thumbs.db",
          "lost+found",
          ".DocumentRevisions-V100",
          ".TemporaryItems",
          ".fseventsd",
          ".icloud",
          ".iCloud",
          ".DS_Store",
          ".DS_Store?",
          ".Spotlight-V100",
          ".Trashes",
          ".Trash-*",
          ".trashed-*",
          "~*",
          "*~",
          ".~lock.*",
          "*.part",
          "*.filepart",
          ".csync_journal.db",
          ".csync_journal.db.tmp",
          "*.swn",
          "*.swp",
          "*.swo",
          "*.crdownload",
          ".@__thumb",
          ".thumbnails",
          "._*",
          "*.tmp",
          "*.tmp.chck",
          ".dropbox",
          ".dropbox.attr",
          ".dropbox.cache",
          ".streams",
          ".caches",
          ".Statuses",
          ".teamdrive",
          ".SynologyWorkingDirectory",
          "@eaDir",
          "@SynoResource",
          "#SynoRecycle",
          "#snapshot",
          "#recycle",
          ".!@#$recycle",
          "DfsrPrivate"};
}

// The first line ends with a space before its line feed.
constexpr char kIgnoreListHeader[] =
    "# IgnoreList is a UTF-8 encoded .txt file that helps you specify single files, paths and rules \n"
    "# for ignoring during the synchronization job. It supports \"?\" and \"*\" wildcard symbols.\n"
    "#\n"
    "#\n"
    "# OS generated files #\n";

}  // namespace

VavoIgnoreList::InternalsFeed::InternalsFeed() : Feed(kSystemPriority, InternalPatterns()) {}

VavoIgnoreList::DefaultsFeed::DefaultsFeed() : Feed(DefaultPatterns()) {}

VavoIgnoreList::PlaceholdersFeed::PlaceholdersFeed()
    : Feed(kSystemPriority, {"*" + GetPlaceholderSuffix()}) {}

void VavoIgnoreList::IgnoreListFeed::CreateDefaultFile() {
  std::string text = kIgnoreListHeader;
  for (const std::string& pattern : DefaultPatterns()) text += pattern + "\n";
  WriteFile(text);
}

uint32_t VavoIgnoreList::ManagementClientFeed::TextCrc(std::string_view text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB - 1 bytes a call.
  while (!text.empty()) {
    const auto piece = static_cast<uInt>(std::min<size_t>(text.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), piece);
    text.remove_prefix(piece);
  }
  return static_cast<uint32_t>(crc);
}

void VavoIgnoreList::ManagementClientFeed::SetText(std::string_view text) {
  text_crc_ = TextCrc(text);
  std::string lines(text);
  std::replace(lines.begin(), lines.end(), '\r', '\n');
  std::replace(lines.begin(), lines.end(), '\\', '/');
  patterns_ = SplitNonEmpty(lines, '\n');
}

VavoIgnoreList::VavoIgnoreList() {
  AddFeed(FeedRegistry::Get().Make<InternalsFeed>());
}

void VavoIgnoreList::AddDefaults() {
  AddFeed(FeedRegistry::Get().Make<DefaultsFeed>());
}

void VavoIgnoreList::SetPlaceholders(bool on) {
  if (on) {
    AddFeed(FeedRegistry::Get().Make<PlaceholdersFeed>());
  } else {
    RemoveFeed(FeedRegistry::KeyOf<PlaceholdersFeed>());
  }
}

bool VavoIgnoreList::UpdateManagementClientFeed(std::string_view text) {
  const uint32_t crc = ManagementClientFeed::TextCrc(text);
  std::lock_guard lock(mutex());
  const auto* present =
      static_cast<const ManagementClientFeed*>(FindFeedLocked(FeedRegistry::KeyOf<ManagementClientFeed>()));
  if (present && present->text_crc() == crc) return false;
  std::unique_ptr<ManagementClientFeed> feed = FeedRegistry::Get().Make<ManagementClientFeed>();
  feed->SetText(text);
  AddFeedLocked(std::move(feed));
  return true;
}

}  // namespace zuza
