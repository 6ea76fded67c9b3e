#pragma once
// An encrypted folder's copy as a storage peer keeps it, made in process by
// the writers that make the real one: each item's peer dictionary enciphered
// with the read-write secret and read back with the encryption secret (the
// names stay enciphered, the hidden part sealed), file contents enciphered by
// the hasher with their metadata stored under the file hash, and the records
// saved into the copy's database. The plain items are made beside it, in the
// folder the decryption must reproduce.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "database/sqlite_statement.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "hashing/torrent_hasher.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "permissions/fs_acl_base.h"
#include "platform/util_posix.h"
#include "platform/whole_file.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/temp_dir.h"

namespace zuza {

// The folder secrets of tests/fixtures/secrets/derivations.tsv.
inline constexpr char kFolderSecret[] = "DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W";
inline constexpr char kEncryptionSecret[] = "F7VGNNMS74DBZH3Q2YHNHDM2SD3XW6B7J";
inline constexpr char kOtherFolderSecret[] = "MCMNCCKBPGY6UIS2SLFQGO3TVPSBYVEMY";
// The content key of kFolderSecret, in hexadecimal.
inline constexpr char kFolderContentKeyHex[] = "b7ed861f0f0425fef0e75075a3be0434";

// Bytes that differ from piece to piece.
inline ByteVector Pattern(size_t size, uint8_t seed) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 10));
  return bytes;
}

class EncryptedReplica {
 public:
  explicit EncryptedReplica(const TempDir& dir)
      : plain_(dir.Path("plain")),
        folder_(dir.Path("replica")),
        db_path_(dir.Path("replica.db")),
        key_(UnmanagedFolderKey::Create(kFolderSecret)),
        storage_key_(UnmanagedFolderKey::Create(kEncryptionSecret)),
        settings_(std::make_shared<TransferSettings>(nullptr)) {
    RegisterSettings(settings_.get());
    CreateDirectoryRecursive((plain_ + "/").c_str());
    CreateDirectoryRecursive((folder_ + "/").c_str());
    db_ = std::make_unique<VavoDb>(db_path_, storage_key_, nullptr);
    db_->Open(false, *settings_);
  }

  const std::string& plain() const { return plain_; }
  const std::string& folder() const { return folder_; }
  const std::string& db_path() const { return db_path_; }
  const FolderKey& key() const { return *key_; }
  const TransferSettings& settings() const { return *settings_; }

  // Each adds one item, in the copy and (plain) beside it; the copy's entry
  // is returned as the storage peer stored it.
  VavoFileEntry AddFolder(const std::string& path) {
    CreateDirectoryRecursive((plain_ + "/" + path + "/").c_str());
    return Store(Stored(Plain(path, EntryType::kFolder)));
  }

  VavoFileEntry AddEmptyFile(const std::string& path) {
    WriteBytes(plain_ + "/" + path, ByteVector());
    return Store(Stored(Plain(path, EntryType::kEmpty)));
  }

  VavoFileEntry AddSymlink(const std::string& path, const std::string& target) {
    EXPECT_EQ(symlink(target.c_str(), (plain_ + "/" + path).c_str()), 0);
    VavoFileEntry entry = Plain(path, EntryType::kSymlink);
    entry.SetLinkContent(target);
    return Store(Stored(entry));
  }

  // piece_length 0: the hasher's choice.
  VavoFileEntry AddFile(const std::string& path, const ByteVector& content, uint64_t piece_length = 0) {
    WriteBytes(plain_ + "/" + path, content);
    ByteVector cipher = content;
    VavoFileEntry stored = Stored(WithContent(Plain(path, EntryType::kFile), cipher, piece_length));
    PutOnDisk(stored.GetDiskPath(), cipher);
    return Store(stored);
  }

  // A named stream of the file at file_path, kept in the copy's streams
  // store.
  VavoFileEntry AddStream(const std::string& file_path, const std::string& name, const ByteVector& content) {
    ByteVector cipher = content;
    VavoFileEntry stored =
        Stored(WithContent(Plain(file_path + "/" + name, EntryType::kStream), cipher, 0));
    stored.SetFlag(VavoFileEntry::kSuffixOnStream, true);
    PutOnDisk(stored.GetStreamsPath('/', ".vavo"), cipher);
    return Store(stored);
  }

  // The metadata record the hasher makes for content, stored nowhere.
  ByteVector MetaFor(ByteVector content, uint64_t piece_length) const {
    TorrentHasher hasher(settings_, key_, content.size(), piece_length);
    EXPECT_TRUE(hasher.HashChunk(std::span<uint8_t>(content.data(), content.size()), 0));
    ByteVector dictionary;
    ByteVector file_hash;
    EXPECT_TRUE(hasher.BuildPieceDictionary(&dictionary, &file_hash));
    return dictionary;
  }

  // The metadata record of a file hash, replaced.
  void ReplaceMeta(const VavoFileEntry& entry, const ByteVector& record) {
    EXPECT_TRUE(db_->DeleteMeta(entry.file_hash.ToBytes()));
    EXPECT_TRUE(db_->AddMeta(entry.file_hash.ToBytes(), record));
  }

  // Any record under a stored path.
  void StoreRecord(const std::string& path, const ByteVector& record) {
    SQLiteTransaction transaction(&db_->GetFilesDb());
    SQLiteStatement cached;
    EXPECT_TRUE(db_->SaveEntryRecord(path, record, cached));
    EXPECT_EQ(transaction.Commit(), 0);
  }

  // A row whose record is empty.
  void StoreEmptyRecord(const std::string& path) {
    EXPECT_TRUE(db_->GetFilesDb().Exec("INSERT INTO files(path, data) VALUES('" + path + "', zeroblob(0))"));
  }

  // The entry as the storage peer keeps it, saved.
  VavoFileEntry Store(const VavoFileEntry& stored) {
    ByteVector record;
    stored.Serialize(&record);
    StoreRecord(stored.GetPath(), record);
    return stored;
  }

  // Writes the queued metadata and closes the database.
  void Finish() {
    {
      SQLiteTransaction transaction(&db_->GetMainDb());
      PendingMeta taken;
      EXPECT_TRUE(db_->SaveMeta(&taken));
      EXPECT_EQ(transaction.Commit(), 0);
    }
    db_.reset();
  }

  // A new entry of the folder, created.
  VavoFileEntry Plain(const std::string& path, EntryType type) const {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*key_, PathVector(path), plain_, type);
    entry.state = EntryState::kCreated;
    entry.time = 1700000000;
    entry.mtime = 1700000000;
    entry.perm = 0644;
    return entry;
  }

  // The entry as the storage peer gets it: its peer dictionary enciphered,
  // read with the encryption secret.
  VavoFileEntry Stored(const VavoFileEntry& plain) const {
    BencodedDict dict;
    plain.ToPeerDict(dict, true, *key_);
    VavoFileEntry stored =
        VavoFileEntry::ConstructFromPeerDict(*storage_key_, folder_, dict, PosixAclMode::kOff, '/');
    EXPECT_NE(stored.state, EntryState::kInvalid) << plain.GetPath();
    return stored;
  }

  // Enciphers content in place as the hasher does and gives the entry its
  // content; the metadata is queued.
  VavoFileEntry WithContent(VavoFileEntry entry, ByteVector& content, uint64_t piece_length) {
    TorrentHasher hasher(settings_, key_, content.size(), piece_length);
    EXPECT_TRUE(hasher.HashChunk(std::span<uint8_t>(content.data(), content.size()), 0));
    ByteVector dictionary;
    ByteVector file_hash;
    EXPECT_TRUE(hasher.BuildPieceDictionary(&dictionary, &file_hash));
    EXPECT_TRUE(db_->AddMeta(file_hash, dictionary));
    entry.SetContent(*key_, file_hash, static_cast<int64_t>(content.size()),
                     static_cast<uint32_t>(hasher.GetPieceCount()));
    return entry;
  }

 private:
  static void WriteBytes(const std::string& path, const ByteVector& bytes) {
    EXPECT_TRUE(WriteWholeFile(path.c_str(), bytes.data(), bytes.size())) << path;
  }
  static void PutOnDisk(const std::string& path, const ByteVector& bytes) {
    CreateDirectoryRecursive(path.c_str());
    WriteBytes(path, bytes);
  }

  const std::string plain_;
  const std::string folder_;
  const std::string db_path_;
  const std::shared_ptr<FolderKey> key_;
  const std::shared_ptr<FolderKey> storage_key_;
  const std::shared_ptr<TransferSettings> settings_;
  std::unique_ptr<VavoDb> db_;
};

}  // namespace zuza
