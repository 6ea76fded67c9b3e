// New local versions: an entry made for an item found at a path of the folder.

#include <memory>
#include <string>
#include <utility>

#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "platform/clock_cache.h"

namespace zuza {

VavoFileEntry VavoFileEntry::ConstructForPath(const FolderKey& key, PathVector path,
                                              std::string_view root_path, EntryType type) {
  return VavoFileEntry(key, std::move(path), root_path, type, std::nullopt);
}

VavoFileEntry VavoFileEntry::ConstructForPathWithContent(const FolderKey& key, PathVector path,
                                                         std::string_view root_path,
                                                         std::span<const uint8_t> content_hash,
                                                         uint32_t piece_count, int64_t content_size,
                                                         EntryType type) {
  return VavoFileEntry(key, std::move(path), root_path, type,
                       Content{content_hash, piece_count, content_size});
}

VavoFileEntry::VavoFileEntry(const FolderKey& key, PathVector path, std::string_view root_path,
                             EntryType type, const std::optional<Content>& content)
    : VavoFileEntry(nullptr, key, type) {
  Location& e = GetOrCreateLocation();
  e.path = std::move(path);
  e.root_path = std::make_shared<const std::string>(root_path);
  if (content) {
    file_hash.Assign(content->hash);
    total_pieces = content->total_pieces;
    size = content->size;
    have_time = CachedWallClockSeconds.load(std::memory_order_relaxed);
  }
  // The info hash names the content too.
  CalcInfoHash(key);
  UpdatePhExt();
}

}  // namespace zuza
