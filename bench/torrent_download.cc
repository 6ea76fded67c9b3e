// A file downloaded between two devices in one process: 1 GiB in 1 MiB
// pieces, from a seeding torrent (its reads on the disk threads) to a
// downloading torrent (its writes on the disk threads, its piece hashes on
// the worker pool) over an in-process tunnel pair, both ends real peer
// connections; timed from the connect to the last piece present. Against
// the same bytes read from the file, copied through a plain socketpair to a
// thread that writes them to a second file and hashes each 1 MiB piece with
// the crypto library's SHA-1. Bytes per second of each.
//
// Then 200 files of 100 KiB between the same two devices, each by its own
// torrent, at most 16 at a time, timed from the first connect to the last
// file in place: once by direct torrents (one login, one payload, the file
// written from memory) and once by ordinary torrents (a login, the piece
// exchange, a download file renamed in place). Files per second of each.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_scratch.h"
#include "on_core.h"
#include "settings/settings_view.h"
#include "tunnel_end.h"
#include "write_all.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "crypto/hash.h"
#include "disk_cache/disk_io_cache.h"
#include "diskio/disk_io.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/login_requisites.h"
#include "file_jobs/torrent_controller_interface.h"
#include "file_jobs/torrent_kind.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/torrent_hasher.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "jobs/worker_pool.h"
#include "net/data_pipe.h"
#include "peers/peer_owner.h"
#include "peers/vavo_peer.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "torrent/direct_torrent.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_file.h"
#include "transfer/direct_torrent_login.h"

namespace zuza {

namespace {

constexpr uint64_t kPiece = 1024 * 1024;
constexpr uint64_t kPieces = 1024;
constexpr uint64_t kFileSize = kPiece * kPieces;
constexpr uint32_t kPeerVersion = 0x02070000;

uint8_t PatternByte(uint64_t piece, uint64_t i) { return static_cast<uint8_t>(piece * 31 + i * 13 + i / 4099); }

// The file both runs read.
bool WriteSourceFile(const std::string& path) { return bench::WritePatternFile(path, kPieces, kPiece, PatternByte); }

// The process's own request queue limits (the settings' defaults); the
// bench's settings start at zero.
class ProcessQueueLimits {
 public:
  ProcessQueueLimits() : min_(g_main_settings.peer_min_queue.load()), max_(g_main_settings.peer_max_queue.load()) {
    g_main_settings.peer_min_queue = 1048576;
    g_main_settings.peer_max_queue = 268435456;
  }
  ~ProcessQueueLimits() {
    g_main_settings.peer_min_queue = min_;
    g_main_settings.peer_max_queue = max_;
  }
  ProcessQueueLimits(const ProcessQueueLimits&) = delete;
  ProcessQueueLimits& operator=(const ProcessQueueLimits&) = delete;

 private:
  int32_t min_;
  int32_t max_;
};

// A folder's owner as the folder transfer is: it answers with the folder's
// files controller, through which an incoming login finds its torrent.
struct BenchPeerOwner final : public PeerOwner {
  bool IsFreeOfCriticalErrors() const override { return true; }
  std::shared_ptr<VavoFilesController> GetPeerFilesController() const override { return files; }
  std::shared_ptr<VavoFilesController> files;
};

// One device: its folder, files controller, torrent controller and tunnel
// to the other device. Streams the other device opens become peer
// connections of this one.
struct DownloadDevice final : public bench::TunnelEnd {

  // On the core thread.
  void SetUp(const std::string& root, const std::shared_ptr<FolderKey>& key, const RunContext& base,
             const std::shared_ptr<DiskIO>& disk_io) {
    RunContext folder = base;
    folder.set_settings(settings);
    folder.set_disk_cache(std::make_shared<DiskIOCache>());
    files = VavoFilesController::Create(MakeRunContext(folder), 0);
    files->SetUpNew(root, key, false, nullptr, disk_io, {});
    files->GetRunContext()->set_torrent_controller(torrents);
    owner.files = files;
  }

  // On the core thread.
  void Open(const PeerID& local, const PeerID& remote, const SockAddr& meeting) {
    OpenTunnel(local, remote, meeting);
    peer = std::make_shared<VavoPeer>(context->settings(), remote, 0, &owner, SettingsView(g_main_settings));
    peer->UpdateFound(SockAddr(), TRANSPORT::INPROC, kPeerVersion, ByteVector(), false);
    tunnel->SetIncomingSocketCallback([this](TunnelConnection*, TunnelledSocket* socket) {
      // Told apart by their first bytes, as the folder transfer does.
      std::array<uint8_t, 20> header{};
      const uint64_t seen = socket->receive_queue().Peek(header);
      if (std::string_view(reinterpret_cast<const char*>(header.data()), seen) == DirectTorrent::kLoginHeader) {
        ServeDirect(socket->shared_from_this());
        return;
      }
      auto connection = std::make_shared<PeerConnection>(settings, context->main_settings());
      incoming.push_back(connection);
      connection->AttachIncoming(peer, socket->shared_from_this());
    });
  }

  // A direct login: the torrent of the file it names gets the stream.
  void ServeDirect(const std::shared_ptr<TunnelledSocket>& socket) {
    const DirectTorrentLoginRead read = ReadDirectTorrentLogin(socket->receive_queue());
    DirectTorrent* torrent = nullptr;
    if (read.login) {
      LoginRequisites requisites;
      requisites.i = read.login->info;
      requisites.sig = read.login->signature;
      torrent = dynamic_cast<DirectTorrent*>(
          files->GetTorrentForPeerByPath(read.login->path, requisites, TorrentKind::kDirect, false, kLoadDirectV2));
    }
    if (!torrent) {
      socket->Close();
      return;
    }
    torrent->OnIncomingConnection(peer, socket);
  }

  // The folder's torrent of the file, loaded into the torrent controller.
  TorrentFile* AddTorrent(const std::shared_ptr<FolderKey>& key, bool seed) {
    const std::vector<uint8_t> hash(20, 0xAB);
    VavoFileEntry made = VavoFileEntry::ConstructForPathWithContent(
        *key, PathVector("big.bin"), files->GetRootPath(), hash, kPieces, static_cast<int64_t>(kFileSize),
        EntryType::kFile);
    made.state = EntryState::kCreated;
    VavoFileEntry* inserted = files->InsertEntry(made);
    if (!inserted) return nullptr;
    if (seed) inserted->UpdateHavePieces(kPieces, std::nullopt);
    auto owned = std::make_unique<TorrentFile>(settings, *files->GetRunContext());
    owned->SetState(seed ? BaseTorrentFile::State::kSeed : BaseTorrentFile::State::kDownload);
    owned->InitDownload(inserted, files, nullptr, nullptr);
    torrent = owned.get();
    torrents->AddTorrent(std::move(owned));
    return torrent;
  }

  std::shared_ptr<TransferSettings> settings;
  std::shared_ptr<VavoFilesController> files;
  std::shared_ptr<TorrentController> torrents = std::make_shared<TorrentController>();
  BenchPeerOwner owner;
  std::shared_ptr<VavoPeer> peer;
  std::vector<std::shared_ptr<PeerConnection>> incoming;
  TorrentFile* torrent = nullptr;
};

// Both tunnels up.
void WaitUntilConnected(DownloadDevice& seed, DownloadDevice& leech) {
  while (!OnCore([&] {
    return seed.tunnel->state() == DataPipe::State::kConnected && leech.tunnel->state() == DataPipe::State::kConnected;
  })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Ends the pair's torrents, connections, tunnels and files controllers.
void StopPair(DownloadDevice& seed, DownloadDevice& leech) {
  OnCore([&] {
    for (DownloadDevice* device : {&seed, &leech}) {
      for (const auto& torrent : device->torrents->GetTorrents()) torrent->KillPeers("bench over");
      for (const auto& connection : device->incoming) connection->Disconnect("bench over", false);
      device->incoming.clear();
      device->torrents->UnloadAll();
    }
    return true;
  });
  // A torrent goes once its disk work has let go of it.
  while (!OnCore([&] {
    seed.torrents->Tick();
    leech.torrents->Tick();
    return seed.torrents->GetTorrents().empty() && leech.torrents->GetTorrents().empty();
  })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  OnCore([&] {
    for (DownloadDevice* device : {&seed, &leech}) {
      device->tunnel->Close();
      device->peer.reset();
      device->torrent = nullptr;
      device->owner.files.reset();
      device->files->Stop();
      device->files.reset();
    }
    return true;
  });
}

void BM_DownloadOverTunnelPair(benchmark::State& state) {
  BenchScratch scratch("torrent_download");
  const std::string seed_root = scratch.path + "/seed";
  const std::string leech_root = scratch.path + "/leech";
  std::filesystem::create_directories(seed_root);
  std::filesystem::create_directories(leech_root);
  if (!WriteSourceFile(seed_root + "/big.bin")) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  ProcessQueueLimits limits;
  auto pool = std::make_shared<WorkerPool>(2);
  auto disk_io = std::make_shared<DiskIO>(scratch.settings, SettingsView(g_main_settings));
  auto core = std::make_unique<CoreThreadRun>(pool, disk_io);
  RunContext base{SettingsView(g_main_settings)};
  base.set_worker_pool(pool);
  base.set_disk_io(disk_io);
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  const PeerID id_seed = PeerID::FromString("2000000000000000000000000000000000000001");
  const PeerID id_leech = PeerID::FromString("1000000000000000000000000000000000000002");
  DownloadDevice seed, leech;
  seed.settings = std::make_shared<TransferSettings>(scratch.settings);
  leech.settings = std::make_shared<TransferSettings>(scratch.settings);
  SockAddr meeting;
  meeting.SetIPv4(0x0a0b0c0f, 9);

  const bool made = OnCore([&] {
    seed.SetUp(seed_root, key, base, disk_io);
    leech.SetUp(leech_root, key, base, disk_io);
    TorrentFile* seeding = seed.AddTorrent(key, true);
    TorrentFile* downloading = leech.AddTorrent(key, false);
    if (!seeding || !downloading || seeding->piece_length != kPiece) return false;
    // The file is written whole: every piece is there to serve.
    for (uint64_t piece = 0; piece < seeding->piece_count; ++piece) {
      if (!TestPieceBit(seeding->have_bits, piece)) seeding->SetHave(piece);
    }
    // The folder's state folder, where download files live, as the folder's
    // set-up makes it.
    std::filesystem::create_directories(
        std::filesystem::path(downloading->storage->GetPath(FileStorageFileType::kSuffix)).parent_path());
    std::vector<uint8_t> bytes(kPiece);
    for (uint64_t piece = 0; piece < kPieces; ++piece) {
      for (uint64_t i = 0; i < kPiece; ++i) bytes[i] = PatternByte(piece, i);
      downloading->pieces.SetPiece(
          piece, downloading->key->GetHashProvider().NewPieceHasher()->Update(bytes.data(), bytes.size()).Final(), 0);
    }
    seed.Open(id_seed, id_leech, meeting);
    leech.Open(id_leech, id_seed, meeting);
    return true;
  });
  if (!made) state.SkipWithError("the torrents could not be made with 1 MiB pieces");
  if (made) WaitUntilConnected(seed, leech);

  bool complete = false;
  for (auto _ : state) {
    if (!made) break;
    const auto start = std::chrono::steady_clock::now();
    if (!OnCore([&] { return leech.torrent->ConnectPeer(leech.peer, leech); })) {
      state.SkipWithError("the torrent did not connect");
      break;
    }
    // Polled from here; the torrent is ticked once a second, as the process
    // does.
    auto next_tick = start + std::chrono::seconds(1);
    while (!complete) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now = std::chrono::steady_clock::now();
      const bool tick = now >= next_tick;
      if (tick) next_tick += std::chrono::seconds(1);
      bool failed = false;
      complete = OnCore([&] {
        TorrentFile* torrent = leech.torrent;
        failed = torrent->error != nullptr || torrent->hash_failures != 0;
        if (tick) torrent->Tick();
        return torrent->have_count == torrent->piece_count;
      });
      if (failed || now - start > std::chrono::seconds(300)) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!complete) state.SkipWithError("the download did not complete");
  }
  state.SetBytesProcessed(complete ? static_cast<int64_t>(kFileSize) : 0);

  if (made) StopPair(seed, leech);
  core.reset();
  for (DownloadDevice* device : {&seed, &leech}) device->DropTunnel();
}
BENCHMARK(BM_DownloadOverTunnelPair)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

constexpr uint64_t kSmallFileSize = 100 * 1024;
constexpr uint64_t kSmallFiles = 200;
// Downloads loaded at once, as a folder transfer's connect batch.
constexpr size_t kSmallBatch = 16;

uint8_t SmallFileByte(uint64_t file, uint64_t i) { return static_cast<uint8_t>(file * 7 + i * 11 + i / 1021); }

std::string SmallFileName(uint64_t file) { return "small" + std::to_string(file) + ".bin"; }

// The loaders' limits of the process (the settings' defaults); the bench's
// settings start at zero, which would refuse every upload.
class ProcessLoadLimits {
 public:
  ProcessLoadLimits()
      : uploads_(g_main_settings.max_active_uploads.load()), downloads_(g_main_settings.max_active_downloads.load()) {
    g_main_settings.max_active_uploads = 2000;
    g_main_settings.max_active_downloads = 1000;
  }
  ~ProcessLoadLimits() {
    g_main_settings.max_active_uploads = uploads_;
    g_main_settings.max_active_downloads = downloads_;
  }
  ProcessLoadLimits(const ProcessLoadLimits&) = delete;
  ProcessLoadLimits& operator=(const ProcessLoadLimits&) = delete;

 private:
  int32_t uploads_;
  int32_t downloads_;
};

// The small files on the seeding device with their seeding torrents of the
// kind, loaded as a folder keeps them (a direct torrent with its metadata,
// which reads the file and builds its payload; an ordinary one with every
// piece), and their entries on the downloading device; with direct torrents
// the downloads are loaded by the files controller as the folder transfer
// does, ordinary ones are made here with their piece hashes. On the core
// thread; the downloading torrents (ordinary) or entries (direct) in file
// order.
struct SmallFiles {
  std::vector<VavoFileEntry*> wanted;
  std::vector<TorrentFile*> downloads;
};

SmallFiles AddSmallFiles(DownloadDevice& seed, DownloadDevice& leech, const std::shared_ptr<FolderKey>& key,
                         TorrentKind kind) {
  SmallFiles made;
  std::vector<uint8_t> bytes(kSmallFileSize);
  for (uint64_t file = 0; file < kSmallFiles; ++file) {
    for (uint64_t i = 0; i < kSmallFileSize; ++i) bytes[i] = SmallFileByte(file, i);
    const std::string name = SmallFileName(file);
    const int fd = open((seed.files->GetRootPath() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && bench::WriteAllTo(fd, bytes.data(), bytes.size());
    if (fd >= 0) close(fd);
    TorrentHasher hasher(seed.settings, key, kSmallFileSize, 0);
    std::vector<uint8_t> scratch = bytes;
    ByteVector metadata, file_hash;
    if (!written || !hasher.HashChunk(scratch, 0) || !hasher.BuildPieceDictionary(&metadata, &file_hash)) return {};
    const uint32_t pieces = static_cast<uint32_t>(hasher.GetPieceCount());
    for (DownloadDevice* device : {&seed, &leech}) {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *key, PathVector(name), device->files->GetRootPath(), file_hash, pieces,
          static_cast<int64_t>(kSmallFileSize), EntryType::kFile);
      entry.state = EntryState::kCreated;
      entry.mtime = 1700000000;
      device->files->SignEntry(&entry, false);
      VavoFileEntry* inserted = device->files->InsertEntry(entry);
      if (!inserted) return {};
      if (device == &seed) {
        inserted->UpdateHavePieces(pieces, std::nullopt);
        if (kind == TorrentKind::kDirect) {
          auto torrent =
              std::make_unique<DirectTorrent_v2>(seed.settings, seed.files->GetRunContext()->main_settings());
          torrent->InitFromEntry(inserted, seed.files, nullptr);
          torrent->metadata = metadata;
          DirectTorrent* seeding = torrent.get();
          seed.torrents->AddTorrent(std::move(torrent));
          seeding->OnMetadataLoaded();
        } else {
          auto torrent = std::make_unique<TorrentFile>(seed.settings, *seed.files->GetRunContext());
          torrent->SetState(BaseTorrentFile::State::kSeed);
          torrent->InitDownload(inserted, seed.files, nullptr, nullptr);
          for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) {
            if (!TestPieceBit(torrent->have_bits, piece)) torrent->SetHave(piece);
          }
          seed.torrents->AddTorrent(std::move(torrent));
        }
      } else if (kind == TorrentKind::kDirect) {
        made.wanted.push_back(inserted);
      } else {
        made.wanted.push_back(inserted);
        auto torrent = std::make_unique<TorrentFile>(leech.settings, *leech.files->GetRunContext());
        torrent->SetState(BaseTorrentFile::State::kDownload);
        torrent->InitDownload(inserted, leech.files, nullptr, nullptr);
        for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) {
          const uint64_t offset = piece * torrent->piece_length;
          const uint64_t length = std::min<uint64_t>(torrent->piece_length, kSmallFileSize - offset);
          torrent->pieces.SetPiece(
              piece, key->GetHashProvider().NewPieceHasher()->Update(bytes.data() + offset, length).Final(), 0);
        }
        // The folder's state folder, where download files live, as the
        // folder's set-up makes it.
        std::filesystem::create_directories(
            std::filesystem::path(torrent->storage->GetPath(FileStorageFileType::kSuffix)).parent_path());
        made.downloads.push_back(torrent.get());
        leech.torrents->AddTorrent(std::move(torrent));
      }
    }
  }
  return made;
}

// The small files by torrents of the kind, timed from the first load to the
// last file in place on the downloading device.
void RunSmallFiles(benchmark::State& state, TorrentKind kind) {
  BenchScratch scratch(kind == TorrentKind::kDirect ? "torrent_download_direct" : "torrent_download_small");
  const std::string seed_root = scratch.path + "/seed";
  const std::string leech_root = scratch.path + "/leech";
  std::filesystem::create_directories(seed_root);
  std::filesystem::create_directories(leech_root);
  ProcessQueueLimits queue_limits;
  ProcessLoadLimits load_limits;
  auto pool = std::make_shared<WorkerPool>(2);
  auto disk_io = std::make_shared<DiskIO>(scratch.settings, SettingsView(g_main_settings));
  auto core = std::make_unique<CoreThreadRun>(pool, disk_io);
  RunContext base{SettingsView(g_main_settings)};
  base.set_worker_pool(pool);
  base.set_disk_io(disk_io);
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  const PeerID id_seed = PeerID::FromString("2000000000000000000000000000000000000001");
  const PeerID id_leech = PeerID::FromString("1000000000000000000000000000000000000002");
  DownloadDevice seed, leech;
  seed.settings = std::make_shared<TransferSettings>(scratch.settings);
  leech.settings = std::make_shared<TransferSettings>(scratch.settings);
  SockAddr meeting;
  meeting.SetIPv4(0x0a0b0c0f, kind == TorrentKind::kDirect ? 10 : 11);

  SmallFiles files;
  OnCore([&] {
    seed.SetUp(seed_root, key, base, disk_io);
    leech.SetUp(leech_root, key, base, disk_io);
    files = AddSmallFiles(seed, leech, key, kind);
    seed.Open(id_seed, id_leech, meeting);
    leech.Open(id_leech, id_seed, meeting);
    return true;
  });
  const std::vector<VavoFileEntry*>& wanted = files.wanted;
  const bool made = wanted.size() == kSmallFiles;
  if (!made) state.SkipWithError("the small files could not be made");
  WaitUntilConnected(seed, leech);

  bool complete = false;
  for (auto _ : state) {
    if (!made) break;
    const auto start = std::chrono::steady_clock::now();
    auto next_tick = start + std::chrono::seconds(1);
    size_t next = 0;
    bool failed = false;
    while (!complete && !failed) {
      const auto now = std::chrono::steady_clock::now();
      const bool tick = now >= next_tick;
      if (tick) next_tick += std::chrono::seconds(1);
      complete = OnCore([&] {
        if (tick) {
          seed.torrents->Tick();
          leech.torrents->Tick();
        }
        size_t present = 0;
        for (const VavoFileEntry* entry : wanted) present += entry->IsPresentLocally(true);
        // At most kSmallBatch downloads connected and not finished.
        while (next < wanted.size() && next - present < kSmallBatch) {
          BaseTorrentFile* torrent = kind == TorrentKind::kDirect
                                         ? leech.files->LoadTorrent(wanted[next], kind, kLoadDirectV2)
                                         : files.downloads[next];
          ++next;
          if (!torrent || !torrent->ConnectPeer(leech.peer, leech)) failed = true;
        }
        return present == wanted.size();
      });
      if (now - start > std::chrono::seconds(120)) break;
      if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (complete) {
      state.counters["files/s"] = static_cast<double>(kSmallFiles) / seconds;
    } else {
      state.SkipWithError(failed ? "a torrent could not be loaded or connected" : "the files did not arrive");
    }
  }
  state.SetBytesProcessed(complete ? static_cast<int64_t>(kSmallFiles * kSmallFileSize) : 0);

  StopPair(seed, leech);
  core.reset();
  for (DownloadDevice* device : {&seed, &leech}) device->DropTunnel();
}

void BM_SmallFilesByDirectTorrents(benchmark::State& state) { RunSmallFiles(state, TorrentKind::kDirect); }
BENCHMARK(BM_SmallFilesByDirectTorrents)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_SmallFilesByTorrents(benchmark::State& state) { RunSmallFiles(state, TorrentKind::kTorrentFile); }
BENCHMARK(BM_SmallFilesByTorrents)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The yardstick: the file read in 1 MiB pieces and written to a socketpair;
// a thread reads the other end, writes each piece to a second file and
// hashes it with SHA-1 (the crypto library's, as the download's piece hashes
// are).
void BM_CopyThroughSocketpairAndHash(benchmark::State& state) {
  BenchScratch scratch("torrent_download_socketpair");
  const std::string path = scratch.path + "/big.bin";
  if (!WriteSourceFile(path)) {
    state.SkipWithError("the source file could not be written");
    return;
  }
  const int file = open(path.c_str(), O_RDONLY);
  const int copy = open((scratch.path + "/copy.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<uint8_t> piece(kPiece);
  for (auto _ : state) {
    int fds[2];
    if (file < 0 || copy < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      state.SkipWithError("the files or the socketpair could not be opened");
      break;
    }
    bool received_all = false;
    std::thread reading([&] {
      std::vector<uint8_t> buffer(kPiece);
      for (uint64_t p = 0; p < kPieces; ++p) {
        size_t filled = 0;
        while (filled < kPiece) {
          const ssize_t n = read(fds[1], buffer.data() + filled, kPiece - filled);
          if (n <= 0) return;
          filled += static_cast<size_t>(n);
        }
        if (pwrite(copy, buffer.data(), kPiece, static_cast<off_t>(p * kPiece)) != static_cast<ssize_t>(kPiece)) return;
        benchmark::DoNotOptimize(Sha1().Update(buffer.data(), kPiece).Final());
      }
      received_all = true;
    });
    for (uint64_t offset = 0; offset < kFileSize; offset += kPiece) {
      if (pread(file, piece.data(), kPiece, static_cast<off_t>(offset)) != static_cast<ssize_t>(kPiece) ||
          !bench::WriteAllTo(fds[0], piece.data(), kPiece)) {
        break;
      }
    }
    close(fds[0]);
    reading.join();
    close(fds[1]);
    if (!received_all) {
      state.SkipWithError("the copy failed");
      break;
    }
  }
  if (file >= 0) close(file);
  if (copy >= 0) close(copy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CopyThroughSocketpairAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

}  // namespace zuza
