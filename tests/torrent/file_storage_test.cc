// The lengths of a file's pieces, also when the entry's layout cannot be
// right.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "torrent/file_storage.h"

namespace zuza {
namespace {

TEST(FileStorageTest, PieceLengths) {
  const struct {
    uint64_t size;
    uint64_t count;
    uint64_t length;
    std::vector<uint64_t> lengths;
  } cases[] = {
      {1000, 4, 256, {256, 256, 256, 232}},
      {1024, 1, 1024, {1024}},
      {3000, 2, 2048, {2048, 952}},
      {4096, 4, 1024, {1024, 1024, 1024, 1024}},
      // More pieces than the size fills, as an entry from a peer may claim:
      // the pieces past the end are empty and the whole never exceeds the
      // size.
      {10, 4, 1024, {10, 0, 0, 0}},
      {2048, 4, 1024, {1024, 1024, 0, 0}},
      // No layout yet.
      {100, 1, 0, {0}},
  };
  const MainSettings main_settings{};
  for (const auto& c : cases) {
    FileStorage storage(nullptr, SettingsView(main_settings));
    VavoFileEntry entry;
    entry.size = static_cast<int64_t>(c.size);
    entry.total_pieces = static_cast<uint32_t>(c.count);
    storage.InitFromEntry(entry);
    storage.SetLayout(c.count, c.length);
    std::vector<uint64_t> lengths;
    for (uint64_t piece = 0; piece < c.count; ++piece) lengths.push_back(storage.GetPieceLength(piece));
    EXPECT_EQ(lengths, c.lengths) << c.size << "/" << c.count << "/" << c.length;
  }
}

TEST(FileStorageTest, TakesSizeCountAndExecutableBitFromEntry) {
  const struct {
    int64_t size;
    uint32_t perm;
    uint64_t file_size;
    bool executable;
  } cases[] = {
      {5000, 0644, 5000, false},
      {5000, 0755, 5000, true},
      {5000, 0011, 5000, false},
      // A size no file has counts as empty.
      {-7, 0100, 0, true},
  };
  const MainSettings main_settings{};
  for (const auto& c : cases) {
    FileStorage storage(nullptr, SettingsView(main_settings));
    VavoFileEntry entry;
    entry.size = c.size;
    entry.perm = c.perm;
    entry.total_pieces = 3;
    storage.InitFromEntry(entry);
    EXPECT_EQ(storage.file_size, c.file_size) << c.size;
    EXPECT_EQ(storage.executable, c.executable) << std::oct << c.perm;
    EXPECT_EQ(storage.piece_count, 3u);
  }
}

}  // namespace
}  // namespace zuza
