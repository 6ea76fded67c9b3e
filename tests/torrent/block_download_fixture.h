#pragma once
// B's torrent downloads a real file from raw peer A over the tunnel pair:
// A sends its pieces, reads the block requests B sends and answers them with
// the bytes of a content it holds (or whatever a test wants instead). B
// writes the blocks to its download file and hashes them on real disk
// threads and the worker pool, against a piece table made from A's content.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "settings/settings_values.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_wire_fixture.h"

namespace zuza {

// One block request as B sent it.
struct SeenRequest {
  uint32_t piece = 0;
  uint32_t begin = 0;
  uint32_t length = 0;
  bool operator==(const SeenRequest&) const = default;
};

// The block request queue limits the process would have from its settings;
// the tests' settings start at zero, which would request nothing.
class ScopedRequestQueue {
 public:
  ScopedRequestQueue() : saved_(g_main_settings.peer_min_queue.load()) { g_main_settings.peer_min_queue = 1048576; }
  ~ScopedRequestQueue() { g_main_settings.peer_min_queue = saved_; }
  ScopedRequestQueue(const ScopedRequestQueue&) = delete;
  ScopedRequestQueue& operator=(const ScopedRequestQueue&) = delete;

 private:
  int32_t saved_;
};

class BlockDownloadTest : public PeerWireTest {
 protected:
  // The holds the downloads' tests keep go first: the torrents are then
  // deleted as the process deletes them.
  void TearDown() override {
    OnCore([&] {
      for (TestTorrentFile* torrent : held_) torrent->Release();
      held_.clear();
    });
    PeerWireTest::TearDown();
  }

  // What A answers to a request; nullopt: nothing.
  using Answer = std::function<std::optional<std::string>(const SeenRequest&)>;

  // B's torrent of size bytes in pieces, nothing present, in DOWNLOAD; its
  // piece table holds the hashes of A's content (content_, made here unless
  // given).
  TestTorrentFile* AddDownload(const std::string& path, uint32_t pieces, int64_t size,
                               std::optional<std::string> content = std::nullopt) {
    if (content) {
      content_ = *content;
    } else {
      content_.resize(static_cast<size_t>(size));
      for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    TestTorrentFile* torrent = AddTorrent(path, BaseTorrentFile::State::kDownload, pieces, false, size);
    OnCore([&] {
      // The test's hold: a finished download is deleted once its file is in
      // place, and the test still reads the torrent after that.
      torrent->AddRef();
      held_.push_back(torrent);
      // The folder's state folder, where download files live, as the folder's
      // set-up makes it.
      std::filesystem::create_directories(
          std::filesystem::path(torrent->storage->GetPath(FileStorageFileType::kSuffix)).parent_path());
      for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) {
        torrent->pieces.SetPiece(piece, HashOf(*torrent, PieceBytes(*torrent, piece)), 0);
      }
    });
    return torrent;
  }

  std::string PieceBytes(const TorrentFile& torrent, uint64_t piece) const {
    const uint64_t begin = piece * torrent.piece_length;
    return content_.substr(begin, std::min<uint64_t>(torrent.piece_length, content_.size() - begin));
  }

  static ByteVector HashOf(const TorrentFile& torrent, const std::string& bytes) {
    return torrent.key->GetHashProvider().NewPieceHasher()->Update(bytes.data(), bytes.size()).Final();
  }

  // A logs in and announces every piece; B's piece state frame is read.
  std::shared_ptr<PeerConnection> JoinAsSeed(TestTorrentFile* torrent) {
    std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw_a_);
    // From now on A takes B's bytes as they arrive, as a peer would: a
    // stream B closes drops what is still queued on it.
    OnCore([&] { raw_a_->SetListener(&drain_); });
    SendFromA(*raw_a_, Frame("\x0E"));
    return connection;
  }

  // Moves what arrives on A's stream into the inbox.
  struct InboxDrain final : TunnelledSocket::Listener {
    explicit InboxDrain(std::string* inbox) : inbox(inbox) {}
    void OnData(TunnelledSocket* socket) override { Drain(*socket, *inbox); }
    void OnStateChanged(TunnelledSocket* /*socket*/) override {}
    std::string* inbox;
  };

  static void Drain(TunnelledSocket& socket, std::string& inbox) {
    auto& queue = socket.receive_queue();
    const size_t n = queue.bytes();
    if (n == 0) return;
    const size_t old = inbox.size();
    inbox.resize(old + n);
    queue.Read(reinterpret_cast<uint8_t*>(inbox.data() + old), n);
  }

  // B's frames that arrived so far on A's stream, whole ones only (core
  // thread).
  std::vector<std::string> TakeFramesOnCore() {
    Drain(*raw_a_, inbox_);
    std::vector<std::string> frames;
    while (inbox_.size() >= 4) {
      const uint32_t length = Word(inbox_, 0);
      if (inbox_.size() < 4 + static_cast<size_t>(length)) break;
      frames.push_back(inbox_.substr(4, length));
      inbox_.erase(0, 4 + static_cast<size_t>(length));
    }
    return frames;
  }

  static uint32_t Word(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
  }

  static std::string BlockFrame(const SeenRequest& request, const std::string& data) {
    return Frame(std::string("\x07", 1) + BigEndian32(request.piece) + BigEndian32(request.begin) + data);
  }

  // The bytes of A's content that answer the request.
  std::optional<std::string> Honest(const SeenRequest& request) const {
    const uint64_t at = static_cast<uint64_t>(request.piece) * piece_length_ + request.begin;
    return content_.substr(at, request.length);
  }

  // A answers B's requests (by answer, else from its content) and records
  // B's requests, HAVE and bad-piece messages, until done holds on the core
  // thread. A pass in which B sent nothing ticks the torrent, as the process
  // does once a second: a piece fetched again is asked for on a tick.
  bool Serve(TestTorrentFile* torrent, const std::function<bool()>& done, const Answer& answer = nullptr) {
    OnCore([&] { piece_length_ = torrent->piece_length; });
    return WaitOnCore([&] {
      const std::vector<std::string> frames = TakeFramesOnCore();
      if (frames.empty() && !done()) torrent->Tick();
      for (const std::string& frame : frames) {
        if (frame.empty()) continue;
        const uint8_t id = static_cast<uint8_t>(frame[0]);
        if (id == 6 && frame.size() == 13) {
          const SeenRequest request{Word(frame, 1), Word(frame, 5), Word(frame, 9)};
          requests_.push_back(request);
          const std::optional<std::string> data = answer ? answer(request) : Honest(request);
          if (data) SendRaw(*raw_a_, BlockFrame(request, *data));
        } else if (id == 4 && frame.size() == 5) {
          haves_.push_back(Word(frame, 1));
        } else if (id == 21 && frame.size() == 5) {
          bad_pieces_.push_back(Word(frame, 1));
        }
      }
      return done();
    });
  }

  // Every piece present; an error attached ends the wait as a failure.
  bool ServeUntilComplete(TestTorrentFile* torrent, const Answer& answer = nullptr) {
    bool failed = false;
    const bool ended = Serve(
        torrent,
        [&] {
          failed = torrent->error != nullptr;
          return failed || torrent->have_count == torrent->piece_count;
        },
        answer);
    return ended && !failed;
  }

  // The download file's bytes; once every piece is present, those of the
  // file the post-download job put at the final name, when that job has let
  // go of the torrent (only the test's hold is left).
  std::string ReadDownloadFile(TestTorrentFile* torrent) {
    std::string path;
    bool complete = false;
    OnCore([&] { complete = torrent->have_count == torrent->piece_count; });
    if (complete) {
      EXPECT_TRUE(WaitOnCore([&] { return torrent->removed && torrent->GetRefCount() == 1; }));
    }
    OnCore([&] {
      path = torrent->storage->GetPath(complete ? FileStorageFileType::kOriginal : FileStorageFileType::kSuffix);
    });
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<SeenRequest> RequestsOf(uint32_t piece) const {
    std::vector<SeenRequest> out;
    for (const SeenRequest& request : requests_) {
      if (request.piece == piece) out.push_back(request);
    }
    return out;
  }

  ScopedLogMask log_mask_{~0u};
  ScopedRequestQueue queue_;
  std::string content_;
  uint64_t piece_length_ = 0;
  std::shared_ptr<TunnelledSocket> raw_a_;
  std::string inbox_;
  InboxDrain drain_{&inbox_};
  std::vector<SeenRequest> requests_;
  std::vector<uint32_t> haves_;
  std::vector<uint32_t> bad_pieces_;
  // The downloads this test holds; released before the torrents are unloaded.
  std::vector<TestTorrentFile*> held_;
};

}  // namespace zuza
