#pragma once
// Torrent files of a real folder whose piece table holds the real hashes of a
// known file content, so that reading the download file back on the real
// disk threads and hashing it on the folder's worker pool finds real pieces.
// A folder on the test cloud storage: CloudHashedTorrentTest.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/rolling_checksum.h"
#include "crypto/hash.h"
#include "entries/pv_info.h"
#include "fs_probes/test_cloud_storage.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "support/capture_log.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {

class HashedTorrentTest : public TorrentIoJobTest {
 protected:
  using State = BaseTorrentFile::State;

  static constexpr uint64_t kPieceLength = 16384;
  static constexpr uint64_t kPieces = 4;
  static constexpr uint64_t kLastPiece = 5000;
  static constexpr uint64_t kFileSize = (kPieces - 1) * kPieceLength + kLastPiece;

  // The file's content; no two pieces are alike, and the last one is short.
  static std::string FileData() {
    std::string data;
    data.reserve(kFileSize);
    for (uint64_t i = 0; i < kFileSize; ++i) data.push_back(static_cast<char>((i * 7 + i / kPieceLength) % 251));
    return data;
  }

  // kFileSize bytes without repeats, so that no window of a shifted copy
  // matches a piece by chance.
  static std::string RandomFileData(uint32_t seed) {
    std::string data;
    data.reserve(kFileSize);
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t i = 0; i < kFileSize; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      data.push_back(static_cast<char>(state >> 56));
    }
    return data;
  }

  // Piece piece's bytes of a file's content.
  static std::string PieceOf(const std::string& data, uint64_t piece) {
    return data.substr(piece * kPieceLength, kPieceLength);
  }

  ByteVector PieceHash(std::string_view bytes) const {
    std::unique_ptr<BaseHash> hasher = key_->GetHashProvider().NewPieceHasher();
    hasher->Update(bytes.data(), bytes.size());
    return hasher->Final();
  }

  // A torrent of a file of kFileSize bytes (FileData() unless given) that
  // hashes on the folder's worker pool; with rolling, its pieces carry their
  // rolling checksums as the metadata of a plain folder does.
  std::unique_ptr<TestTorrentFile> MakeHashedTorrent(const std::string& name, const std::string& data = FileData(),
                                                     bool rolling = false) {
    std::unique_ptr<TestTorrentFile> torrent;
    OnCore([&] {
      VavoFileEntry* entry = AddHashedFile(name);
      ASSERT_NE(entry, nullptr);
      torrent = HashedTorrentFor(entry, data, rolling);
    });
    return torrent;
  }

  // The tree entry of such a file; on the core thread.
  VavoFileEntry* AddHashedFile(const std::string& name) {
    const std::vector<uint8_t> hash(20, 0xAB);
    return AddTreeFile(name, hash, static_cast<uint32_t>(kPieces), static_cast<int64_t>(kFileSize));
  }

  // A hashed torrent for a tree entry of AddHashedFile; on the core thread.
  std::unique_ptr<TestTorrentFile> HashedTorrentFor(VavoFileEntry* entry, const std::string& data = FileData(),
                                                    bool rolling = false) {
    auto torrent = std::make_unique<TestTorrentFile>(folder_->settings(), *folder_->GetRunContext());
    torrent->InitDownload(entry, folder_, nullptr, nullptr);
    torrent->piece_length = kPieceLength;
    torrent->storage->SetLayout(kPieces, kPieceLength);
    torrent->pieces.Resize(kPieces);
    for (uint64_t piece = 0; piece < kPieces; ++piece) {
      const std::string_view bytes = std::string_view(data).substr(piece * kPieceLength, kPieceLength);
      RollingChecksum checksum;
      checksum.Init({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
      torrent->pieces.SetPiece(piece, PieceHash(bytes), rolling ? checksum.Digest() : 0);
    }
    return torrent;
  }

  static std::string SuffixPath(const TestTorrentFile& torrent) {
    return torrent.storage->GetPath(FileStorageFileType::kSuffix);
  }

  // Writes the download file and records it as the initial recheck would,
  // with recorded_size as its size.
  void PlaceSuffix(TestTorrentFile& torrent, const std::string& bytes, uint64_t recorded_size) {
    WriteContents(SuffixPath(torrent), bytes);
    OnCore([&] {
      torrent.recheck_result.suffix_exists = true;
      torrent.recheck_result.suffix_size = recorded_size;
    });
  }

  // Writes the previous version of the file at its own path and records it
  // as the entry and the initial recheck would.
  void PlaceOriginal(TestTorrentFile& torrent, const std::string& bytes, uint64_t recorded_size) {
    WriteContents(torrent.storage->GetPath(FileStorageFileType::kOriginal), bytes);
    OnCore([&] {
      torrent.entry.SetPVInfo(VavoFileEntry::PVInfo(EntryType::kFile, recorded_size, 1));
      torrent.recheck_result.original_exists = true;
    });
  }

  // Enters RECHECK and waits until the recheck chose the next state.
  void Recheck(TestTorrentFile& torrent) {
    OnCore([&] { torrent.ChangeState(State::kRecheck); });
    ASSERT_TRUE(WaitOnCore([&] { return torrent.state != State::kRecheck; }));
  }

  std::vector<uint64_t> Present(TestTorrentFile& torrent) {
    std::vector<uint64_t> present;
    OnCore([&] {
      for (uint64_t piece = 0; piece < torrent.piece_count; ++piece) {
        if (TestPieceBit(torrent.have_bits, piece)) present.push_back(piece);
      }
    });
    return present;
  }

};

// The folder lives on cloud storage that writes downloads in place.
class CloudHashedTorrentTest : public HashedTorrentTest {
 protected:
  ScopedTestCloudStorage cloud_{dir_.path() + "/folder"};
};

}  // namespace zuza
