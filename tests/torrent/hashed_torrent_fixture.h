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

#include "crypto/hash.h"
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

  ByteVector PieceHash(std::string_view bytes) const {
    std::unique_ptr<BaseHash> hasher = key_->GetHashProvider().NewPieceHasher();
    hasher->Update(bytes.data(), bytes.size());
    return hasher->Final();
  }

  // A torrent of a FileData() file that hashes on the folder's worker pool.
  std::unique_ptr<TestTorrentFile> MakeHashedTorrent(const std::string& name) {
    std::unique_ptr<TestTorrentFile> torrent;
    const std::string data = FileData();
    OnCore([&] {
      const std::vector<uint8_t> hash(20, 0xAB);
      VavoFileEntry* entry = AddTreeFile(name, hash, static_cast<uint32_t>(kPieces), static_cast<int64_t>(kFileSize));
      ASSERT_NE(entry, nullptr);
      torrent = std::make_unique<TestTorrentFile>(folder_->settings(), *folder_->GetRunContext());
      torrent->InitDownload(entry, folder_, nullptr, nullptr);
      torrent->piece_length = kPieceLength;
      torrent->storage->SetLayout(kPieces, kPieceLength);
      torrent->pieces.Resize(kPieces);
      for (uint64_t piece = 0; piece < kPieces; ++piece) {
        torrent->pieces.SetPiece(piece, PieceHash(std::string_view(data).substr(piece * kPieceLength, kPieceLength)),
                                 0);
      }
    });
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

  static size_t CountLines(const CaptureLog& log, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }
};

// The folder lives on cloud storage that writes downloads in place.
class CloudHashedTorrentTest : public HashedTorrentTest {
 protected:
  ScopedTestCloudStorage cloud_{dir_.path() + "/folder"};
};

}  // namespace zuza
