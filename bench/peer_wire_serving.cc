// A seeding file served to a peer: 1 GiB in 1 MiB pieces read by the disk
// threads, sent as piece messages by the torrent's connection over an
// in-process tunnel pair to a raw reader that keeps 16 whole-piece requests
// in flight; against the same bytes read from the file and copied through a
// plain socketpair to a reading thread. Bytes per second of each.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_scratch.h"
#include "on_core.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "tunnel_end.h"
#include "write_all.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "disk_cache/disk_io_cache.h"
#include "diskio/disk_io.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "peers/vavo_peer.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

constexpr uint64_t kPiece = 1024 * 1024;
constexpr uint64_t kPieces = 1024;
constexpr uint64_t kFileSize = kPiece * kPieces;
constexpr uint64_t kWindow = 16;
// A piece message: length, id, piece, begin, then the block.
constexpr uint64_t kPieceFrame = 13 + kPiece;

// The file both runs read.
bool WriteSourceFile(const std::string& path) {
  return bench::WritePatternFile(path, kPieces, kPiece,
                                 [](uint64_t p, uint64_t i) { return static_cast<uint8_t>(p + i * 13); });
}

std::string BigEndian32(uint64_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
  return out;
}

void SendBytes(TunnelledSocket& socket, const std::string& bytes) {
  ArenaSpan span = socket.AllocSpan(bytes.size());
  std::memcpy(span.data(), bytes.data(), bytes.size());
  socket.Send(std::move(span));
}

using BenchDevice = bench::TunnelEnd;

// The raw peer on the core thread: answers the torrent's login with a
// classic one, takes the have-all, then asks for every piece whole, kWindow
// at a time, and counts the answers' bytes without looking at them.
class RawReader final : public TunnelledSocket::Listener {
 public:
  void OnData(TunnelledSocket* socket) override {
    SpanViewQueue& queue = socket->receive_queue();
    while (phase_ != Phase::kServing) {
      if (!LoginStep(*socket)) return;
    }
    const uint64_t bytes = queue.bytes();
    queue.Drop(bytes);
    received_ += bytes;
    RequestMore(*socket);
    if (done_ && received_ == kPieces * kPieceFrame) {
      std::promise<void> finished = std::move(*done_);
      done_.reset();
      finished.set_value();
    }
  }
  void OnStateChanged(TunnelledSocket* /*socket*/) override {}

  // One round over the whole file; set on the core thread.
  void StartRound(TunnelledSocket& socket, std::promise<void> finished) {
    done_ = std::move(finished);
    received_ = 0;
    requested_ = 0;
    RequestMore(socket);
  }
  bool serving() const { return phase_ == Phase::kServing; }

  std::string info_hash;
  std::string own_id;

 private:
  enum class Phase { kHeader, kBody, kHaveAll, kServing };

  // False while more bytes are needed.
  bool LoginStep(TunnelledSocket& socket) {
    SpanViewQueue& queue = socket.receive_queue();
    switch (phase_) {
      case Phase::kHeader: {
        if (queue.bytes() < 20) return false;
        std::string header(20, '\0');
        queue.Read(reinterpret_cast<uint8_t*>(header.data()), header.size());
        v2_ = header.compare(1, 19, "Fernwicket proto v2") == 0;
        phase_ = Phase::kBody;
        return true;
      }
      case Phase::kBody: {
        if (v2_) {
          if (body_left_ == 0) {
            if (queue.bytes() < 4) return false;
            uint8_t word[4];
            queue.Read(word, 4);
            body_left_ = static_cast<uint64_t>(word[0]) << 24 | static_cast<uint64_t>(word[1]) << 16 |
                         static_cast<uint64_t>(word[2]) << 8 | word[3];
          }
        } else if (body_left_ == 0) {
          body_left_ = 48;
        }
        if (queue.bytes() < body_left_) return false;
        queue.Drop(body_left_);
        SendBytes(socket, std::string("\x13", 1) + "Fernwicket protocol" + std::string(8, '\0') + info_hash + own_id);
        phase_ = Phase::kHaveAll;
        return true;
      }
      case Phase::kHaveAll:
        if (queue.bytes() < 5) return false;
        queue.Drop(5);
        phase_ = Phase::kServing;
        return true;
      case Phase::kServing:
        return true;
    }
    return false;
  }

  void RequestMore(TunnelledSocket& socket) {
    if (!done_) return;
    const uint64_t answered = received_ / kPieceFrame;
    std::string frames;
    while (requested_ < kPieces && requested_ - answered < kWindow) {
      frames += BigEndian32(13) + std::string("\x06", 1) + BigEndian32(requested_) + BigEndian32(0) +
                BigEndian32(kPiece);
      ++requested_;
    }
    if (!frames.empty()) SendBytes(socket, frames);
  }

  Phase phase_ = Phase::kHeader;
  bool v2_ = false;
  uint64_t body_left_ = 0;
  uint64_t received_ = 0;
  uint64_t requested_ = 0;
  std::optional<std::promise<void>> done_;
};

void BM_SeedOverTunnelPair(benchmark::State& state) {
  BenchScratch scratch("peer_wire_serving");
  if (!WriteSourceFile(scratch.path + "/big.bin")) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  auto pool = std::make_shared<WorkerPool>(2);
  auto disk_io = std::make_shared<DiskIO>(scratch.settings, SettingsView(g_main_settings));
  auto core = std::make_unique<CoreThreadRun>(pool, disk_io);
  RunContext context{SettingsView(g_main_settings)};
  auto folder_settings = std::make_shared<TransferSettings>(scratch.settings);
  context.set_settings(folder_settings);
  context.set_worker_pool(pool);
  context.set_disk_io(disk_io);
  context.set_disk_cache(std::make_shared<DiskIOCache>());
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  const PeerID id_a = PeerID::FromString("2000000000000000000000000000000000000001");
  const PeerID id_b = PeerID::FromString("1000000000000000000000000000000000000002");
  BenchDevice a, b;
  RawReader reader;
  std::shared_ptr<TunnelledSocket> raw;
  SockAddr meeting;
  meeting.SetIPv4(0x0a0b0c0e, 9);

  std::unique_ptr<TorrentFile> torrent = OnCore([&] {
    controller->SetUpNew(scratch.path, key, false, nullptr, disk_io, {});
    const std::vector<uint8_t> hash(20, 0xAB);
    VavoFileEntry made = VavoFileEntry::ConstructForPathWithContent(
        *key, PathVector("big.bin"), controller->GetRootPath(), hash, kPieces, static_cast<int64_t>(kFileSize),
        EntryType::kFile);
    made.state = EntryState::kCreated;
    VavoFileEntry* inserted = controller->InsertEntry(made);
    inserted->UpdateHavePieces(kPieces, std::nullopt);
    auto made_torrent = std::make_unique<TorrentFile>(folder_settings, *controller->GetRunContext());
    made_torrent->SetState(BaseTorrentFile::State::kSeed);
    made_torrent->InitDownload(inserted, controller, nullptr, nullptr);
    // The file is written whole: every piece is there to serve.
    for (uint64_t piece = 0; piece < made_torrent->piece_count; ++piece) {
      if (!TestPieceBit(made_torrent->have_bits, piece)) made_torrent->SetHave(piece);
    }
    const ByteVector info = made_torrent->entry.info_hash.ToBytes();
    reader.info_hash.assign(info.begin(), info.end());
    const ByteVector own = id_a.ToByteVector();
    reader.own_id.assign(own.begin(), own.end());
    a.OpenTunnel(id_a, id_b, meeting);
    b.OpenTunnel(id_b, id_a, meeting);
    a.tunnel->SetIncomingSocketCallback([&](TunnelConnection*, TunnelledSocket* socket) {
      raw = socket->shared_from_this();
      socket->SetListener(&reader);
      reader.OnData(socket);
    });
    return made_torrent;
  });
  const bool whole_pieces = OnCore([&] { return torrent->piece_length; }) == kPiece;
  if (!whole_pieces) state.SkipWithError("the torrent's pieces are not 1 MiB");
  while (whole_pieces && !OnCore([&] {
    return a.tunnel->state() == DataPipe::State::kConnected && b.tunnel->state() == DataPipe::State::kConnected;
  })) {
  }
  auto peer = std::make_shared<VavoPeer>(b.context->settings(), id_a, 0, nullptr, SettingsView(g_main_settings));
  const bool connected = whole_pieces && OnCore([&] {
    peer->UpdateFound(SockAddr(), TRANSPORT::UNKNOWN, 0x02070000, ByteVector(), false);
    return torrent->ConnectPeer(peer, b);
  });
  if (whole_pieces && !connected) state.SkipWithError("the torrent did not connect");
  while (connected && !OnCore([&] { return reader.serving(); })) {
  }

  for (auto _ : state) {
    std::promise<void> finished;
    std::future<void> all = finished.get_future();
    OnCore([&] {
      reader.StartRound(*raw, std::move(finished));
      return true;
    });
    // A refused request ends the connection: the round never finishes.
    if (all.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      state.SkipWithError("the pieces did not all arrive");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));

  OnCore([&] {
    torrent->Remove("bench over");
    if (raw) raw->Close();
    raw.reset();
    a.tunnel->Close();
    b.tunnel->Close();
    return true;
  });
  // The reads' references are given back on the core thread after their
  // completions; the last one closes the file.
  while (OnCore([&] { return torrent->GetRefCount() != 0 || torrent->storage->IsAnyHandleOpen(); })) {
  }
  OnCore([&] {
    torrent.reset();
    controller->Stop();
    return true;
  });
  controller.reset();
  core.reset();
  for (BenchDevice* device : {&a, &b}) device->DropTunnel();
}
BENCHMARK(BM_SeedOverTunnelPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The yardstick: the file read in 1 MiB pieces and written to a socketpair,
// a thread reading the other end.
void BM_FileThroughSocketpair(benchmark::State& state) {
  BenchScratch scratch("peer_wire_socketpair");
  const std::string path = scratch.path + "/big.bin";
  if (!WriteSourceFile(path)) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  const int file = open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> piece(kPiece);
  for (auto _ : state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("socketpair failed");
      break;
    }
    std::thread reading([&] {
      std::vector<uint8_t> buffer(kPiece);
      uint64_t received = 0;
      while (received < kFileSize) {
        const ssize_t n = read(fds[1], buffer.data(), buffer.size());
        if (n <= 0) break;
        received += static_cast<uint64_t>(n);
      }
    });
    for (uint64_t offset = 0; offset < kFileSize; offset += kPiece) {
      if (pread(file, piece.data(), kPiece, static_cast<off_t>(offset)) != static_cast<ssize_t>(kPiece) ||
          !bench::WriteAllTo(fds[0], piece.data(), kPiece)) {
        state.SkipWithError("the copy failed");
        break;
      }
    }
    close(fds[0]);
    reading.join();
    close(fds[1]);
  }
  close(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_FileThroughSocketpair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

}  // namespace zuza
