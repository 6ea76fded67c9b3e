#pragma once
// The exchanged forms of entries, computed outside the daemon by
// tools/make_entry_vectors.py (tests/fixtures/entries/vectors.txt), and the
// entries those vectors describe, built here with the same fields.

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "support/fixed_bytes.h"
#include "support/fixtures.h"

namespace zuza {

// Name -> value of every line of the vector file.
inline std::map<std::string, std::string> LoadEntryVectors() {
  std::map<std::string, std::string> vectors;
  std::istringstream lines(ReadFixture("entries/vectors.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find(' ');
    vectors[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return vectors;
}

inline std::string LowerHex(const ByteVector& bytes) {
  std::string text = bytes.ToString();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The folder secrets of tests/fixtures/secrets: D is an encrypted folder's
// read-write secret (it holds the content key), F its encryption-only one,
// G a version-4 secret (SHA-256).
inline std::shared_ptr<FolderKey> KeyOfSecret(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> kTexts = {
      {"D", "DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W"},
      {"F", "F7VGNNMS74DBZH3Q2YHNHDM2SD3XW6B7J"},
      {"G", "GC4PCKLBTHJAUQT2WLVSGW4TZQCDY5FM4UOVLDOF7Y3G5JW7C5HYA"},
  };
  return UnmanagedFolderKey::Create(kTexts.find(name)->second);
}

inline VavoFileEntry FreeEntryAt(EntryType type, std::vector<std::string> path, int64_t time, int64_t otime,
                                 uint8_t owner_fill) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = type;
  entry.time = time;
  entry.otime = otime;
  entry.owner = PeerOf(owner_fill);
  entry.GetOrCreateLocation().path = PathVector::FromTokens(std::move(path), '/');
  return entry;
}

// "file", "folder", "symlink" or "empty", as the vector script defines them.
inline VavoFileEntry GoldenEntry(std::string_view name) {
  if (name == "file") {
    VavoFileEntry entry = FreeEntryAt(EntryType::kFile, {"docs", "a.txt"}, 1700000000, 7, 0x21);
    entry.mtime = 1699999000;
    entry.ctime = 1699990000;
    entry.size = 1000;
    entry.file_hash.Assign(ByteVector(20, 0xab));
    entry.total_pieces = 1;
    entry.perm = 493;
    entry.owner_write_times = VavoFileEntry::kOwnerWriteTimesYes;
    entry.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0x5a));
    entry.have_pieces = 1;
    return entry;
  }
  if (name == "folder") {
    VavoFileEntry entry = FreeEntryAt(EntryType::kFolder, {"docs"}, 1700000100, 0, 0x22);
    entry.ctime = 1699000000;
    entry.perm = 493;
    return entry;
  }
  if (name == "symlink") {
    VavoFileEntry entry = FreeEntryAt(EntryType::kSymlink, {"docs", "link"}, 1700000200, 3, 0x21);
    entry.GetOrCreateExtra().link_content = "../target";
    entry.owner_write_times = VavoFileEntry::kOwnerWriteTimesNo;
    return entry;
  }
  VavoFileEntry entry = FreeEntryAt(EntryType::kEmpty, {"e"}, 1700000300, 0, 0x21);
  entry.mtime = 1690000000;
  entry.perm = 420;
  return entry;
}

}  // namespace zuza
