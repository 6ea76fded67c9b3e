// An encrypted folder's copy rebuilt into a plain folder: the whole folder
// against the original, the refusals that leave nothing behind, conflict
// names, entries that are skipped and what is logged for them, and output
// folders that already hold links.

#include "folder_decryptor/folder_decryptor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "folder_decryptor/encrypted_replica.h"
#include "platform/util_posix.h"
#include "platform/whole_file.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kStreamName[] = "user.QuorvikVavo.note";

// Every item below root, links not followed: its kind, then the content,
// the link's target or nothing, and the user attributes of files.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  if (!std::filesystem::exists(root)) return items;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = item.path().string();
    const std::string relative = path.substr(root.size() + 1);
    if (item.is_symlink()) {
      items[relative] = "link " + std::filesystem::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      items[relative] = "folder";
    } else {
      const ByteVector bytes = ReadWholeFile(path.c_str(), 1 << 24).value_or(ByteVector());
      std::string text = "file " + std::string(bytes.begin(), bytes.end());
      char names[4096];
      const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
      for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        char value[65536];
        const ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
        text += std::string(" [") + (names + at) + "=" + std::string(value, size > 0 ? size : 0) + "]";
      }
      items[relative] = text;
    }
  }
  return items;
}

bool UserAttributesWork(const TempDir& dir) {
  const std::string probe = dir.WriteFile("probe", "");
  return setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
}

class FolderDecryptorTest : public ::testing::Test {
 protected:
  FolderDecryptorTest() : out_(dir_.Path("out")) {}

  bool Decrypt(const char* secret = kFolderSecret) {
    replica_.Finish();
    return FolderDecryptor::Decrypt(secret, replica_.db_path(), replica_.folder(), out_,
                                    SettingsView(g_main_settings));
  }

  // A record whose stored path is given, as the peer stored the entry.
  void StoreAtPath(const VavoFileEntry& entry, std::vector<std::string> components) {
    VavoFileEntry moved = entry;
    moved.GetOrCreateLocation().path = PathVector::FromTokens(std::move(components), '/');
    replica_.Store(moved);
  }

  // The stored (enciphered) components of a plain path.
  std::vector<std::string> StoredPath(const std::string& path, EntryType type) {
    return replica_.Stored(replica_.Plain(path, type)).GetPathVector().tokens;
  }
  // The same for plain names taken as they are, unsafe ones included.
  std::vector<std::string> StoredNames(std::vector<std::string> names) {
    VavoFileEntry entry = replica_.Plain("x", EntryType::kEmpty);
    entry.GetOrCreateLocation().path = PathVector::FromTokens(std::move(names), '/');
    return replica_.Stored(entry).GetPathVector().tokens;
  }

  TempDir dir_;
  EncryptedReplica replica_{dir_};
  const std::string out_;
  ScopedLogMask mask_{0x400};
  CaptureLog log_;
};

TEST_F(FolderDecryptorTest, RebuildsThePlainFolder) {
  const bool streams = UserAttributesWork(dir_);
  replica_.AddFolder("docs");
  replica_.AddFolder("docs/deep");
  replica_.AddFolder("empty folder");
  replica_.AddEmptyFile("docs/empty");
  replica_.AddSymlink("docs/link", "deep/short");
  replica_.AddFile("docs/deep/short", Pattern(5000, 1), 1024);
  replica_.AddFile("whole pieces", Pattern(4096, 2), 1024);
  replica_.AddFile("one byte more", Pattern(4097, 3), 1024);
  replica_.AddFile("large", Pattern((5 << 20) + 7, 4));
  replica_.AddFile("huge pieces", Pattern((4 << 20) + 100, 5), 4 << 20);
  replica_.AddFile("with stream", Pattern(100, 6));
  if (streams) {
    const ByteVector note = Pattern(3000, 7);
    ASSERT_EQ(setxattr((replica_.plain() + "/with stream").c_str(), kStreamName, note.data(), note.size(), 0), 0);
    replica_.AddStream("with stream", kStreamName, note);
  }

  ASSERT_TRUE(Decrypt());
  const std::map<std::string, std::string> expected = Snapshot(replica_.plain());
  EXPECT_EQ(expected.size(), 11u);
  EXPECT_TRUE(Snapshot(out_) == expected) << ::testing::PrintToString(log_.Lines());
  if (!streams) GTEST_SKIP() << "no user attributes here: the stream was left out";
}

TEST_F(FolderDecryptorTest, RefusesWithoutWritingAnything) {
  replica_.AddFolder("a");
  replica_.AddFile("a/f", Pattern(100, 1));
  replica_.Finish();
  const std::string missing_db = dir_.Path("none.db");
  struct Case {
    const char* what;
    const char* secret;
    std::string db;
  };
  const Case cases[] = {
      {"another folder's secret", kOtherFolderSecret, replica_.db_path()},
      {"the encryption secret", kEncryptionSecret, replica_.db_path()},
      {"no secret", "not a secret", replica_.db_path()},
      {"a missing database", kFolderSecret, missing_db},
      {"no database", kFolderSecret, dir_.WriteFile("text.db", "this is no database at all, just some text")},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(
        FolderDecryptor::Decrypt(c.secret, c.db, replica_.folder(), out_, SettingsView(g_main_settings)))
        << c.what;
    EXPECT_FALSE(std::filesystem::exists(out_)) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(missing_db));
  EXPECT_FALSE(std::filesystem::exists(VavoDb::GetFilesDbFileName(missing_db)));
}

TEST_F(FolderDecryptorTest, TakenNamesGetConflictNamesAndChildrenFollow) {
  const ByteVector inside = Pattern(10, 1);
  replica_.AddFolder("x");
  replica_.AddFile("x/inside", inside);
  replica_.AddFolder("y");
  replica_.AddEmptyFile("y/inside");
  ASSERT_TRUE(CreateDirectoryRecursive((out_ + "/x.Conflict/").c_str()));
  dir_.WriteFile("out/x", "mine");
  dir_.WriteFile("out/y", "mine too");

  ASSERT_TRUE(Decrypt());
  const std::map<std::string, std::string> expected = {
      {"x", "file mine"},
      {"x.Conflict", "folder"},
      {"x.Conflict1", "folder"},
      {"x.Conflict1/inside", "file " + std::string(inside.begin(), inside.end())},
      {"y", "file mine too"},
      {"y.Conflict", "folder"},
      {"y.Conflict/inside", "file "},
  };
  EXPECT_EQ(Snapshot(out_), expected);
}

TEST_F(FolderDecryptorTest, SkipsAndLogsEntriesItCannotRebuild) {
  replica_.AddFolder("ok");
  replica_.StoreEmptyRecord("zzz");
  replica_.Store(replica_.Stored(replica_.Plain("odd", EntryType::kStream)));
  VavoFileEntry no_target = replica_.Plain("no target", EntryType::kSymlink);
  replica_.Store(replica_.Stored(no_target));
  const VavoFileEntry sealed16 = replica_.AddFile("sealed16", Pattern(3000, 1), 1024);
  BencodedDict meta;
  meta.AddDict("info")->SetString("epieces", "0123456789abcdef", 16);
  replica_.ReplaceMeta(sealed16, meta.Encode());
  VavoFileEntry tampered = replica_.Stored(replica_.Plain("tampered", EntryType::kFolder));
  tampered.GetOrCreateExtra().epart.back() ^= 1;
  replica_.Store(tampered);
  VavoFileEntry gone = replica_.Plain("gone", EntryType::kFolder);
  gone.state = EntryState::kDeleted;
  replica_.Store(replica_.Stored(gone));
  replica_.Store(replica_.Stored(replica_.Plain("gone/child", EntryType::kEmpty)));
  StoreAtPath(replica_.Stored(replica_.Plain("bad", EntryType::kEmpty)), {"NOTACIPHERTEXT"});
  // Refused by the record's reader already.
  std::vector<std::string> climbing = StoredPath("ok/up", EntryType::kEmpty);
  climbing[0] = "..";
  StoreAtPath(replica_.Stored(replica_.Plain("ok/up", EntryType::kEmpty)), climbing);

  ASSERT_TRUE(Decrypt());
  const std::string source16 = replica_.folder() + "/" + sealed16.GetPath();
  const std::vector<std::string> lines = {std::string("Empty entry"), "Unexpected type for " + out_ + "/odd - 5",
                                  "Failed to create symlink " + out_ + "/no target - ",
                                  "Failed to get hashes " + source16, "No output folder for gone/child",
                                  std::string("Failed to decrypt path NOTACIPHERTEXT"),
                                  std::string("Failed to construct entry"),
                                  std::string("VavoFileEntry: failed to decrypt encrypted entry")};
  for (const std::string& line : lines) {
    EXPECT_TRUE(log_.Contains(line)) << line << "\n" << ::testing::PrintToString(log_.Lines());
  }
  const std::map<std::string, std::string> expected = {{"ok", "folder"}, {"sealed16", "file "}};
  EXPECT_EQ(Snapshot(out_), expected);
}

TEST_F(FolderDecryptorTest, FilesWhoseRecordsDoNotAddUpAreRefusedWhole) {
  // Two digests for three pieces.
  const VavoFileEntry short_list = replica_.AddFile("short list", Pattern(3000, 1), 1024);
  replica_.ReplaceMeta(short_list, replica_.MetaFor(Pattern(2048, 1), 1024));
  // No piece count: no piece size.
  VavoFileEntry no_pieces = replica_.AddFile("no pieces", Pattern(3000, 2), 1024);
  no_pieces.total_pieces = 0;
  replica_.Store(no_pieces);
  // A piece count that makes pieces far larger than the file: still read in
  // bounded chunks, and the digests of the one piece decipher it.
  VavoFileEntry one_piece = replica_.AddFile("one piece", Pattern(3000, 3), 1024);
  one_piece.size = int64_t{1} << 40;
  one_piece.total_pieces = 1;
  replica_.Store(one_piece);

  ASSERT_TRUE(Decrypt());
  EXPECT_TRUE(log_.Contains("Failed to get hashes " + replica_.folder() + "/" + short_list.GetPath()));
  EXPECT_TRUE(log_.Contains("Failed to decrypt file " + replica_.folder() + "/" + no_pieces.GetPath()));
  const std::map<std::string, std::string> got = Snapshot(out_);
  EXPECT_EQ(got.at("short list"), "file ");
  EXPECT_EQ(got.at("no pieces"), "file ");
  // Deciphered under the wrong piece layout: bytes, but not the plain ones.
  EXPECT_EQ(got.at("one piece").size(), 5u + 3000);
  EXPECT_NE(got.at("one piece"), "file " + std::string(reinterpret_cast<const char*>(Pattern(3000, 3).data()), 3000));
}

TEST_F(FolderDecryptorTest, PathsDecipherOnlyToSafeNames) {
  replica_.Finish();
  FolderDecryptor decryptor(kFolderSecret, replica_.db_path(), replica_.folder(), out_,
                            SettingsView(g_main_settings));
  const std::vector<std::string> good = StoredPath("a/b/c", EntryType::kEmpty);
  ASSERT_EQ(good.size(), 3u);
  EXPECT_EQ(decryptor.DecryptPath(PathVector::FromTokens(good, '/')).tokens,
            (std::vector<std::string>{"a", "b", "c"}));

  // Each component continues the chain of the one before it.
  ByteVector iv;
  EXPECT_EQ(decryptor.DecryptName(good[0], iv), "a");
  EXPECT_EQ(decryptor.DecryptName(good[1], iv), "b");
  ByteVector fresh;
  EXPECT_EQ(decryptor.DecryptName(good[1], fresh), "");

  struct Case {
    const char* what;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"a stored \"..\"", {"..", good[1]}},
      {"a stored \".\"", {good[0], "."}},
      {"an empty stored component", {good[0], ""}},
      {"a stored \"/\"", {good[0] + "/" + good[1]}},
      {"a chain start of 8 bytes", {"AAAAAAAAAAAAAAAA"}},
      {"a later component on its own", {good[1]}},
      {"no Base32", {"!!!!"}},
      {"a name that deciphers to \"..\"", StoredNames({"a", ".."})},
      {"a name that deciphers to \".\"", StoredNames({"."})},
      {"a name that deciphers with \"/\"", StoredNames({"a", "x/y"})},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(decryptor.DecryptPath(PathVector::FromTokens(c.stored, '/')).tokens.empty()) << c.what;
  }
}

TEST_F(FolderDecryptorTest, LinksInTheOutputAreNeverFollowed) {
  const std::string outside = dir_.Path("outside");
  ASSERT_TRUE(CreateDirectoryRecursive((outside + "/").c_str()));
  ASSERT_TRUE(CreateDirectoryRecursive((out_ + "/").c_str()));
  ASSERT_EQ(symlink(outside.c_str(), (out_ + "/planted").c_str()), 0);
  replica_.AddFolder("planted");
  replica_.AddFile("planted/f", Pattern(10, 1));
  // A link the walk makes itself comes before what its name would hold.
  replica_.AddSymlink("made", outside);
  VavoFileEntry below = replica_.Plain("made/g", EntryType::kEmpty);
  replica_.Store(replica_.Stored(below));

  ASSERT_TRUE(Decrypt());
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  const std::map<std::string, std::string> got = Snapshot(out_);
  EXPECT_EQ(got.at("planted"), "link " + outside);
  EXPECT_EQ(got.at("planted.Conflict"), "folder");
  EXPECT_EQ(got.count("planted.Conflict/f"), 1u);
  EXPECT_EQ(got.at("made"), "link " + outside);
  EXPECT_EQ(got.size(), 4u);
  EXPECT_TRUE(log_.Contains("Failed to open output folder " + out_ + "/made - "));
}

}  // namespace

}  // namespace zuza
