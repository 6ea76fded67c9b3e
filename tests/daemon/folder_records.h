#pragma once
// What a daemon keeps of a folder, read from outside as a test sees it: the
// folder databases in its storage folder, the records of their files table,
// and a file's hash computed from its bytes the way the folder computes it.

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/bytevector.h"
#include "crypto/hash.h"
#include "files/binary_serializer.h"
#include "support/sqlite3_tool.h"

namespace zuza {

inline constexpr size_t kPieceLength = 32 * 1024;

// Entry states and types as the records store them.
inline constexpr int kCreated = 1;
inline constexpr int kDeleted = 2;
inline constexpr int kTypeFile = 1;
inline constexpr int kTypeFolder = 2;
inline constexpr int kTypeSymlink = 3;
inline constexpr int kTypeEmpty = 4;

inline std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

inline ByteVector FromHex(std::string_view text) {
  ByteVector bytes;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (size_t at = 0; at + 1 < text.size(); at += 2) {
    bytes.push_back(static_cast<uint8_t>(nibble(text[at]) << 4 | nibble(text[at + 1])));
  }
  return bytes;
}

// A file's hash, computed here from its bytes: the SHA-1 digest of its
// pieces' SHA-1 digests, one after the other. Pieces are 32 KiB long for
// files below 32 MiB, as every file here is; larger files get longer pieces.
inline std::string FileHashOf(const std::string& contents) {
  Sha1 file;
  for (size_t at = 0; at < contents.size(); at += kPieceLength) {
    Sha1 piece;
    piece.Update(contents.data() + at, std::min(kPieceLength, contents.size() - at));
    file.Update(piece.Final());
  }
  return Hex(file.Final());
}

// The fields of an entry's stored record these tests look at.
struct StoredEntry {
  int state = -1;
  int type = -1;
  uint64_t version = 0;  // the entry's version time
  uint64_t size = 0;
  std::string hash;  // hex; empty when the record has none
};

// The files table of an entries database, by path. The database must be
// closed (the daemon stopped).
inline std::map<std::string, StoredEntry> ReadFilesTable(const std::string& path) {
  std::map<std::string, StoredEntry> entries;
  const std::string rows = Sqlite3Output(path, "SELECT path, hex(data) FROM files;");
  size_t start = 0;
  while (start < rows.size()) {
    size_t end = rows.find('\n', start);
    if (end == std::string::npos) end = rows.size();
    const std::string row = rows.substr(start, end - start);
    start = end + 1;
    const size_t bar = row.rfind('|');
    if (bar == std::string::npos) continue;
    const ByteVector record = FromHex(std::string_view(row).substr(bar + 1));
    StoredEntry entry;
    BinarySerializer reader;
    EXPECT_TRUE(reader.OpenRead(record)) << row;
    uint8_t tag;
    while (reader.ParseNext(&tag)) {
      switch (tag) {
        case 2:
          entry.state = reader.GetU8() & 0xF;
          break;
        case 3:
          entry.version = reader.GetU64();
          break;
        case 4:
          entry.type = reader.GetU8() & 0xF;
          break;
        case 6:
          entry.size = reader.GetU64();
          break;
        case 7:
          entry.hash = Hex(reader.GetBlob());
          break;
        default:
          break;
      }
    }
    entries[row.substr(0, bar)] = entry;
  }
  return entries;
}

inline std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* item = readdir(dir)) names.emplace_back(item->d_name);
  closedir(dir);
  return names;
}

// Whether the name is a folder database's: "<40 hex digits>.<n>.db".
inline bool IsFolderDatabaseName(std::string_view name) {
  if (name.size() < 45 || name.substr(name.size() - 3) != ".db" || name[40] != '.') return false;
  const std::string_view id = name.substr(0, 40);
  const std::string_view number = name.substr(41, name.size() - 44);
  return id.find_first_not_of("0123456789ABCDEF") == std::string_view::npos && !number.empty() &&
         number.find_first_not_of("0123456789") == std::string_view::npos;
}

// The folder databases in the storage folder.
inline std::vector<std::string> FolderDatabases(const std::string& storage) {
  std::vector<std::string> found;
  for (const std::string& name : DirectoryNames(storage)) {
    if (IsFolderDatabaseName(name)) found.push_back(name);
  }
  return found;
}

}  // namespace zuza
