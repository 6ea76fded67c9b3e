#pragma once
// Several devices in one process, each with its own temporary folder, files
// controller, disk cache and torrent controller, holding a torrent of the
// same file (same folder key, path and content hash, so the same info
// hash). Seeders hold the file whole on disk; the leecher downloads it into
// its download file. The leecher reaches each seeder over a tunnel pair of
// their own, and both ends of every connection are real peer connections
// of real torrents.
//
// Everything the devices, connections and tunnels touch is touched on the
// core thread (OnCore); the test thread only waits (WaitOnCore). The disk
// threads and the worker pool are the process's, shared by all devices as
// one process's folders share them.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "core/message_thread.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "disk_cache/disk_io_cache.h"
#include "diskio/disk_io.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/tunnelled_socket_opener.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "identity/peer_id.h"
#include "jobs/worker_pool.h"
#include "net/in_proc_pipe.h"
#include "net/in_proc_stack.h"
#include "peers/vavo_peer.h"
#include "settings/settings_view.h"
#include "support/temp_dir.h"
#include "torrent/block_download_fixture.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_wire_fixture.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {

// One device of the swarm. Its tunnels lead to the other devices it was
// linked with; a stream another device opens becomes a peer connection of
// this device, which finds its torrent through the device's files
// controller.
struct SwarmDevice final : public TunnelledSocketOpener {
  const TransferSettings& socket_settings() const override { return *context->settings(); }
  bool OpenTunneledConnection(const PeerID& peer_id, const std::shared_ptr<TunnelledSocket>& socket) override {
    for (const auto& tunnel : tunnels) {
      if (tunnel->remote_peer_id() == peer_id) {
        tunnel->OpenSocket(socket);
        return true;
      }
    }
    return false;
  }

  // This device's record of another one, owned by its folder's owner.
  std::shared_ptr<VavoPeer> PeerRecord(const PeerID& remote) {
    for (const auto& peer : peers) {
      if (peer->GetPeerID() == remote) return peer;
    }
    auto peer =
        std::make_shared<VavoPeer>(context->settings(), remote, 0, &owner, SettingsView(g_main_settings));
    peer->UpdateFound(SockAddr(), TRANSPORT::INPROC, kVersionV2, ByteVector(), false);
    peers.push_back(peer);
    return peer;
  }

  PeerID id;
  TempDir dir;
  std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::shared_ptr<TransferSettings> settings = MakeTestFolderSettings();
  std::shared_ptr<DiskIOCache> disk_cache = std::make_shared<DiskIOCache>();
  RecordingFilesControllerListener fc_owner;
  WirePeerOwner owner;
  std::shared_ptr<VavoFilesController> files;
  std::shared_ptr<TorrentController> torrents = std::make_shared<TorrentController>();
  TestTorrentFile* torrent = nullptr;
  // The test holds the torrent (a leecher's) until it is torn down.
  bool held = false;
  std::vector<std::unique_ptr<TunnelConnection>> tunnels;
  std::vector<std::shared_ptr<VavoPeer>> peers;
  std::vector<std::shared_ptr<PeerConnection>> incoming;
};

class TorrentSwarmTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    pool_ = std::make_shared<WorkerPool>(2);
    disk_io_ = std::make_shared<DiskIO>(MakeTestFolderSettings(), SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    MessageThreadTest::SetUp();
  }

  void TearDown() override {
    for (auto& device : devices_) {
      OnCore([&] {
        // The test's hold goes first; the torrent is then deleted as the
        // process deletes it.
        if (device->held) device->torrent->Release();
        device->held = false;
        for (const auto& torrent : device->torrents->GetTorrents()) torrent->KillPeers("");
        for (const auto& connection : device->incoming) connection->Disconnect("", false);
        device->incoming.clear();
        device->torrents->UnloadAll();
      });
    }
    // A torrent goes once its disk work has let go of it.
    for (auto& device : devices_) {
      EXPECT_TRUE(WaitOnCore([&] {
        device->torrents->Tick();
        return device->torrents->GetTorrents().empty();
      }));
    }
    for (auto& device : devices_) {
      OnCore([&] {
        device->torrent = nullptr;
        device->torrents.reset();
        device->owner.files.reset();
        device->peers.clear();
        device->files->SetListener(nullptr);
        device->files->Stop();
        device->files.reset();
        for (const auto& tunnel : device->tunnels) tunnel->Close();
      });
      for (auto& tunnel : device->tunnels) StopStack(std::move(tunnel), [] { SyncWithMessageThread(); });
      device->tunnels.clear();
    }
    MessageThreadTest::TearDown();
    devices_.clear();
    disk_io_.reset();
    GetVavoMessageThread()->AttachWorkerPool(nullptr);
  }

  // A device with its files controller on its own folder; its incoming
  // streams become peer connections.
  SwarmDevice* AddDevice() {
    auto device = std::make_unique<SwarmDevice>();
    SwarmDevice* made = device.get();
    devices_.push_back(std::move(device));
    made->id = PeerID::FromString("30000000000000000000000000000000000000" + TwoDigits(devices_.size()));
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(made->settings);
    context.set_worker_pool(pool_);
    context.set_disk_io(disk_io_);
    context.set_disk_cache(made->disk_cache);
    OnCore([&] {
      made->files = VavoFilesController::Create(MakeRunContext(context), 0);
      made->files->SetUpNew(made->dir.path(), SecretKey(), false, &made->fc_owner, disk_io_, {});
      made->files->GetRunContext()->set_torrent_controller(made->torrents);
      made->owner.files = made->files;
    });
    return made;
  }

  // The two devices' tunnels to each other, once both are connected. A
  // tunnel that carries nothing for the settings' network timeout ends, as
  // every tunnel does, and the devices here send no keep-alives: linked
  // just before their torrents connect, so no device's set-up, which a
  // sanitizer build stretches past that timeout, runs in between.
  void Link(SwarmDevice& one, SwarmDevice& other) {
    static uint16_t next_port = 30000;
    const SockAddr meeting = SockAddr::Parse(("10.9.8.1:" + std::to_string(next_port++)).c_str());
    TunnelConnection* ends[2] = {nullptr, nullptr};
    OnCore([&] {
      int i = 0;
      for (auto [local, remote] : {std::pair{&one, &other}, std::pair{&other, &one}}) {
        DataPipe prototype;
        auto tunnel = std::make_unique<TunnelConnection>(prototype, local->context, remote->id, local->id, 0x03010002,
                                                         0, SockAddr());
        DataPipe::Attach(*tunnel, std::make_unique<InProcPipe>(nullptr, meeting));
        SwarmDevice* at = local;
        const PeerID from = remote->id;
        tunnel->SetIncomingSocketCallback([at, from](TunnelConnection*, TunnelledSocket* socket) {
          auto connection = std::make_shared<PeerConnection>(at->settings, at->context->main_settings());
          at->incoming.push_back(connection);
          connection->AttachIncoming(at->PeerRecord(from), socket->shared_from_this());
        });
        ends[i++] = tunnel.get();
        local->tunnels.push_back(std::move(tunnel));
      }
    });
    ASSERT_TRUE(WaitOnCore([&] {
      return ends[0]->state() == DataPipe::State::kConnected && ends[1]->state() == DataPipe::State::kConnected;
    }));
  }

  // The file every device's torrent is of: size bytes of random content in
  // pieces.
  void MakeContent(uint64_t size, uint32_t pieces, uint32_t seed = 7) {
    content_.resize(size);
    std::mt19937_64 random(seed);
    for (uint64_t i = 0; i < size; i += 8) {
      const uint64_t word = random();
      for (uint64_t j = 0; j < 8 && i + j < size; ++j) content_[i + j] = static_cast<char>(word >> (8 * j));
    }
    pieces_ = pieces;
  }

  // The device's torrent of the file, loaded into its torrent controller.
  // A seeder's folder holds the file whole; a leecher has nothing of it yet
  // and downloads. Every device's piece table holds the file's hashes.
  TestTorrentFile* AddSwarmTorrent(SwarmDevice& device, bool seed) {
    if (seed) {
      std::ofstream out(device.dir.path() + "/" + kSwarmPath, std::ios::binary);
      out.write(content_.data(), static_cast<std::streamsize>(content_.size()));
    }
    OnCore([&] {
      const std::vector<uint8_t> hash(20, 0xAB);
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *device.files->GetFolderKey(), PathVector(kSwarmPath), device.files->GetRootPath(), hash, pieces_,
          static_cast<int64_t>(content_.size()), EntryType::kFile);
      entry.state = EntryState::kCreated;
      VavoFileEntry* inserted = device.files->InsertEntry(entry);
      ASSERT_NE(inserted, nullptr);
      if (seed) inserted->UpdateHavePieces(pieces_, std::nullopt);
      auto torrent = std::make_unique<TestTorrentFile>(device.settings, *device.files->GetRunContext());
      torrent->SetState(seed ? BaseTorrentFile::State::kSeed : BaseTorrentFile::State::kDownload);
      torrent->InitDownload(inserted, device.files, nullptr, nullptr);
      for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) {
        const uint64_t begin = piece * torrent->piece_length;
        const std::string bytes =
            content_.substr(begin, std::min<uint64_t>(torrent->piece_length, content_.size() - begin));
        torrent->pieces.SetPiece(
            piece, torrent->key->GetHashProvider().NewPieceHasher()->Update(bytes.data(), bytes.size()).Final(), 0);
        if (seed && !TestPieceBit(torrent->have_bits, piece)) torrent->SetHave(piece);
      }
      if (!seed) {
        // The folder's state folder, where download files live, as the
        // folder's set-up makes it.
        std::filesystem::create_directories(
            std::filesystem::path(torrent->storage->GetPath(FileStorageFileType::kSuffix)).parent_path());
      }
      if (!seed) HoldLeecher(device, *torrent);
      device.torrent = torrent.get();
      device.torrents->AddTorrent(std::move(torrent));
    });
    return device.torrent;
  }

  // The two devices are linked, the leecher's torrent connects to the
  // seeder's over their tunnels and both ends log in.
  void ConnectTorrents(SwarmDevice& leecher, SwarmDevice& seeder) {
    ASSERT_NO_FATAL_FAILURE(Link(leecher, seeder));
    size_t before = 0;
    OnCore([&] {
      before = seeder.incoming.size();
      EXPECT_TRUE(leecher.torrent->ConnectPeer(leecher.PeerRecord(seeder.id), leecher));
    });
    ASSERT_TRUE(WaitOnCore([&] {
      return seeder.incoming.size() > before &&
             (seeder.incoming[before]->IsLoggedIn() || seeder.incoming[before]->IsClosed());
    }));
    OnCore([&] { EXPECT_TRUE(seeder.incoming[before]->IsLoggedIn()); });
  }

  // Until every piece of the leecher's torrent is present, or an error is
  // attached to it. The bound is on progress, not on the whole download,
  // which a sanitizer build stretches: each wait ends once another piece is
  // in, and one that sees none fails. A pass that saw no new bytes ticks the
  // leecher's torrent, as the process does once a second: a piece fetched
  // again is asked for on a tick.
  bool WaitUntilComplete(SwarmDevice& leecher) {
    uint64_t seen = 0;
    uint64_t have = 0;
    bool ended = false;
    bool failed = false;
    while (!ended) {
      const uint64_t had = have;
      const bool progressed = WaitOnCore([&] {
        TorrentFile* torrent = leecher.torrent;
        failed = torrent->error != nullptr;
        have = torrent->have_count;
        ended = failed || have == torrent->piece_count;
        if (ended || have > had) return true;
        if (torrent->bytes_downloaded == seen) torrent->Tick();
        seen = torrent->bytes_downloaded;
        return false;
      });
      if (!progressed) return false;
    }
    return !failed;
  }

  // Overwrites bytes of the file in the seeder's folder, as a disk
  // failure or another program would behind the torrent's back.
  void DamageSeederFile(SwarmDevice& seeder, uint64_t at, uint64_t length) {
    std::fstream file(seeder.dir.path() + "/" + kSwarmPath, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    const std::string damage(length, '\x5A');
    file.write(damage.data(), static_cast<std::streamsize>(damage.size()));
    ASSERT_TRUE(file.good());
  }

  // The test's hold on a leecher's torrent, on the core thread: a finished
  // download is deleted once its file is in place, and the test still reads
  // the torrent after that. Let go at tear-down.
  static void HoldLeecher(SwarmDevice& device, TestTorrentFile& torrent) {
    torrent.AddRef();
    device.held = true;
  }

  // The leecher's finished file at its final name, once the post-download
  // job put it there and let go of the torrent (only the test's hold is
  // left).
  std::string ReadDownloadFile(SwarmDevice& leecher) {
    std::string path;
    EXPECT_TRUE(WaitOnCore([&] { return leecher.torrent->removed && leecher.torrent->GetRefCount() == 1; }));
    OnCore([&] { path = leecher.torrent->storage->GetPath(FileStorageFileType::kOriginal); });
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::string TwoDigits(size_t n) {
    return std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10);
  }

  static constexpr const char* kSwarmPath = "swarm.bin";

  ScopedLogMask log_mask_{~0u};
  ScopedRequestQueue queue_;
  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<DiskIO> disk_io_;
  std::vector<std::unique_ptr<SwarmDevice>> devices_;
  std::string content_;
  uint32_t pieces_ = 0;
};

}  // namespace zuza
