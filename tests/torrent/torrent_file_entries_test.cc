// A torrent file taking a newer version of its entry from a peer: sent on
// the wire connection (checked, adopted when the torrent's entry has no
// content hash, else ignored) or handed over by the folder merge (taken only
// when nothing but the hash is new), and what adoption does to the copy's
// pieces and the torrent's state.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "crypto/hash.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fixed_bytes.h"
#include "support/scoped_log_mask.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

const ByteVector kAdoptedHash(20, 0x5C);

class TorrentFileEntriesTest : public TorrentFileTest {
 protected:
  // A folder whose key signs entries.
  TorrentFileEntriesTest() {
    controller_->SetListener(nullptr);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings_);
    controller_ = VavoFilesController::Create(MakeRunContext(context), 0);
    controller_->SetUpNew(dir_.path(), UnmanagedFolderKey::Create(secret_), false, &owner_, nullptr, {});
  }
  ~TorrentFileEntriesTest() override { DropQueuedNotices(); }

  // The same folder on the peer's device, signing its versions.
  std::shared_ptr<FolderKey> PeerKey() {
    std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret_);
    key->SetPeerId(PeerOf(9));
    return key;
  }

  // Whether the core thread takes posted messages: once a test of the binary
  // has stopped it, posting destroys a message at once, unrun.
  static bool PostsAreKept() { return !GetVavoMessageThread()->IsStopped(); }

  // The peer's signed version of the file at path, with the content hash.
  BencodedDict PeerVersion(const std::string& path, int64_t size, uint32_t pieces, VavoFileEntry* signed_out) {
    const std::shared_ptr<FolderKey> key = PeerKey();
    VavoFileEntry version = VavoFileEntry::ConstructForPathWithContent(
        *key, PathVector(path), controller_->GetRootPath(), kAdoptedHash, pieces, size, EntryType::kFile);
    version.state = EntryState::kCreated;
    version.mtime = 1700000000;
    SignableFileEntry signable(version, [] { return int64_t{1}; });
    EXPECT_TRUE(key->SignEntry(signable, false));
    BencodedDict dict;
    version.ToPeerDict(dict, false, *key);
    if (signed_out) signed_out->CopyFrom(version);
    return dict;
  }

  // The torrent's pending work (its entry stored into the tree) is dropped
  // unrun, giving back the use counts it holds.
  static void DropPending(TorrentFile& torrent) {
    DropQueuedNotices();
    EXPECT_EQ(torrent.GetRefCount(), 0);
  }

  const std::string secret_ = VavoSecret::GenerateReadWrite().value();
  std::shared_ptr<VavoPeer> peer_ =
      std::make_shared<VavoPeer>(nullptr, PeerOf(9), 0, nullptr, SettingsView(g_main_settings));
  ScopedLogMask mask_{0xFFFFFFFF};
};

TEST_F(TorrentFileEntriesTest, EntryMessageAdoptedOnlyForHashlessEntry) {
  enum class Sig { kOther, kSame, kCorrupt };
  const struct {
    const char* name;
    bool hashless;
    uint32_t have;  // of 4, the first ones
    Sig sig;
    bool answer;
    bool adopted;
    State state;
    const char* line;
  } cases[] = {
      {"hashless, every piece present", true, 4, Sig::kOther, true, true, State::kRecMetadata, nullptr},
      {"hashless, some pieces present", true, 2, Sig::kOther, true, true, State::kLoaded, nullptr},
      {"hashless, bad signature", true, 4, Sig::kCorrupt, false, false, State::kLoaded,
       "]: unable to verify file entry signature"},
      {"same signature", false, 0, Sig::kSame, true, false, State::kLoaded,
       ": local one is up to date"},
      {"another version", false, 0, Sig::kOther, false, false, State::kLoaded, ": unexpected payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "m" + std::to_string(&c - cases);
    std::vector<uint8_t> bits(4, 0);
    for (uint32_t i = 0; i < c.have; ++i) bits[0] |= static_cast<uint8_t>(1u << i);
    VavoFileEntry* tree_entry = AddFile(path, 4000, 4, c.have, bits, c.hashless);
    tree_entry->SetSelectedForDownload(true);
    auto torrent = MakeTorrent(tree_entry);
    if (c.hashless) {
      // The hashes kept for the pieces held (any non-zero digest): without
      // them the load forgets the pieces of a file being downloaded.
      const size_t d = static_cast<size_t>(torrent->key->GetHashProvider().NewPieceHasher()->DigestSize());
      ByteVector kept(4 * d, 0);
      for (uint32_t i = 0; i < c.have; ++i) std::fill_n(kept.begin() + static_cast<std::ptrdiff_t>(i * d), d, 0x11);
      torrent->partial_metadata = kept;
    }
    EXPECT_TRUE(torrent->ApplyMetadata());
    ASSERT_EQ(torrent->have_count, c.have);
    VavoFileEntry version;
    BencodedDict message = PeerVersion(path, 4000, 4, &version);
    if (c.sig == Sig::kSame) torrent->entry.SetSig(version.GetSig());
    if (c.sig == Sig::kCorrupt) {
      std::array<uint8_t, VavoFileEntry::kSignatureSize> sig = CopyOfBytes(version.GetSig());
      sig[3] ^= 1;
      version.SetSig(sig);
      message = BencodedDict();
      version.ToPeerDict(message, false, *PeerKey());
    }
    const ByteVector hash_before = torrent->entry.file_hash.ToBytes();

    CaptureLog log;
    EXPECT_EQ(torrent->OnFileEntryMessage(peer_, message), c.answer);
    EXPECT_TRUE(log.Contains("]: got file entry from peer 0909090909090909090909090909090909090909: "));
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    }
    EXPECT_EQ(torrent->state, c.state);
    if (c.adopted) {
      EXPECT_EQ(torrent->entry.file_hash.ToBytes(), kAdoptedHash);
      EXPECT_EQ(torrent->entry.owner, PeerOf(9));
      // The copy never shows the file complete.
      EXPECT_EQ(torrent->entry.have_pieces, std::min<uint32_t>(c.have, 3));
      if (c.have == 4) {
        EXPECT_FALSE(torrent->entry.HasPiece(3));
      }
      // The tree hears of the copy through a files-controller job, which
      // holds the torrent.
      if (PostsAreKept()) {
        EXPECT_EQ(torrent->GetRefCount(), 1);
      }
    } else {
      EXPECT_EQ(torrent->entry.file_hash.ToBytes(), hash_before);
      EXPECT_EQ(torrent->GetRefCount(), 0);
    }
    // A hashless entry's metadata is wanted once the file is complete.
    if (c.hashless) {
      EXPECT_EQ((torrent->flags & TorrentFile::kMetadataWanted) != 0, c.state == State::kRecMetadata);
    }
    EXPECT_EQ(torrent->have_count, c.have);
    DropPending(*torrent);
  }
}

TEST_F(TorrentFileEntriesTest, MergedEntryTakenOnlyWhenOnlyHashIsNew) {
  enum class Change { kNone, kTorrentHasHash, kNoHash, kOwner, kSize, kMTime, kType, kLiveState };
  const struct {
    const char* name;
    Change change;
    bool taken;
  } cases[] = {
      {"only the hash is new", Change::kNone, true},
      {"the torrent has a hash already", Change::kTorrentHasHash, false},
      {"the new entry has no hash either", Change::kNoHash, false},
      {"another owner", Change::kOwner, false},
      {"another size", Change::kSize, false},
      {"another modification time", Change::kMTime, false},
      {"another type", Change::kType, false},
      {"deleted", Change::kLiveState, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "e" + std::to_string(&c - cases);
    VavoFileEntry* tree_entry = AddFile(path, 4000, 4, 4, std::nullopt, true);
    tree_entry->SetSelectedForDownload(true);
    auto torrent = MakeTorrent(tree_entry);
    EXPECT_TRUE(torrent->ApplyMetadata());
    torrent->entry.mtime = 1700000000;
    VavoFileEntry newer;
    newer.CopyFrom(torrent->entry);
    newer.file_hash.Assign(kAdoptedHash);
    // What this device knows of the file on disk, which the peer's version
    // does not carry.
    torrent->entry.SetNameOnDisk("E" + path);
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kTorrentHasHash:
        torrent->entry.file_hash.Assign(ByteVector(20, 0x01));
        break;
      case Change::kNoHash:
        newer.file_hash.Assign(ByteVector());
        break;
      case Change::kOwner:
        newer.owner = PeerOf(3);
        break;
      case Change::kSize:
        newer.size += 1;
        break;
      case Change::kMTime:
        newer.mtime += 1;
        break;
      case Change::kType:
        newer.type = EntryType::kStream;
        break;
      case Change::kLiveState:
        newer.state = EntryState::kDeleted;
        break;
    }
    const ByteVector hash_before = torrent->entry.file_hash.ToBytes();
    EXPECT_EQ(torrent->OnFileEntryFromPeer(peer_, newer), c.taken);
    if (c.taken) {
      EXPECT_EQ(torrent->entry.file_hash.ToBytes(), kAdoptedHash);
      EXPECT_EQ(torrent->entry.GetNameOnDisk(), "E" + path);
      EXPECT_EQ(torrent->entry.have_pieces, 3u);
      EXPECT_EQ(torrent->state, State::kRecMetadata);
      EXPECT_NE(torrent->flags & TorrentFile::kMetadataWanted, 0);
      if (PostsAreKept()) {
        EXPECT_EQ(torrent->GetRefCount(), 1);
      }
    } else {
      EXPECT_EQ(torrent->entry.file_hash.ToBytes(), hash_before);
      EXPECT_EQ(torrent->state, State::kLoaded);
      EXPECT_EQ(torrent->GetRefCount(), 0);
    }
    DropPending(*torrent);
  }
}

}  // namespace
}  // namespace zuza
