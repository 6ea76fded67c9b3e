#pragma once
// Peer wire connections over one real tunnel pair on the real core message
// thread. Device B is the one under test: it holds a files controller on a
// temporary folder, the process's torrent controller with B's torrents, and
// a record of device A whose owner (the folder transfer's part) answers with
// that files controller. Device A is a raw peer: the test writes A's bytes
// itself and reads what B sent, on streams either side opened.
//
// Everything the connections, torrents and tunnels touch is touched on the
// core thread (OnCore); the test thread only waits (WaitOnCore). B's torrents
// read, write and hash on real disk threads, a real worker pool and a disk
// cache; their completions come back to the core thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "core/run_context.h"
#include "core/message_thread.h"
#include "disk_cache/disk_io_cache.h"
#include "diskio/disk_io.h"
#include "discovery/tunnelled_socket.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "peer_messaging/peer_message_fixture.h"
#include "peers/peer_owner.h"
#include "peers/vavo_peer.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {

inline constexpr uint32_t kVersionV2WithIds = 0x02050000;
inline constexpr uint32_t kVersionV2 = 0x02070000;
inline constexpr uint32_t kVersionClassic = 0x0204FFFF;

// The folder transfer's side of B's record of A.
class WirePeerOwner final : public PeerOwner {
 public:
  bool IsFreeOfCriticalErrors() const override { return free_of_errors; }
  std::shared_ptr<VavoFilesController> GetPeerFilesController() const override { return files; }

  bool free_of_errors = true;
  std::shared_ptr<VavoFilesController> files;
};

class PeerWireTest : public PeerMessageTestOn<MessageThreadTest> {
 protected:
  using Base = PeerMessageTestOn<MessageThreadTest>;

  void SetUp() override {
    // Tests read B's frames in order; peer exchange adds one to every second
    // connection of a torrent, so it is on only where a test is about it.
    g_main_settings.pex.store(0);
    settings_ = MakeTestFolderSettings();
    pool_ = std::make_shared<WorkerPool>(2);
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    Base::SetUp();
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings_);
    context.set_worker_pool(pool_);
    context.set_disk_io(disk_io_);
    context.set_disk_cache(disk_cache_);
    OnCore([&] {
      files_ = VavoFilesController::Create(MakeRunContext(context), 0);
      files_->SetUpNew(dir_.path(), SecretKey(), false, &fc_owner_, disk_io_, {});
      files_->GetRunContext()->set_torrent_controller(torrents_);
      owner_.files = files_;
    });
  }

  void TearDown() override {
    OnCore([&] {
      for (const auto& torrent : torrents_->GetTorrents()) torrent->KillPeers("");
      for (const auto& connection : incoming_) connection->Disconnect("", false);
      incoming_.clear();
      for (const auto& socket : raw_) socket->Close();
      raw_.clear();
      torrents_->UnloadAll();
    });
    // A torrent goes once its disk work has let go of it.
    EXPECT_TRUE(WaitOnCore([&] {
      torrents_->Tick();
      return torrents_->GetTorrents().empty();
    }));
    OnCore([&] {
      torrents_.reset();
      owner_.files.reset();
      if (files_) {
        files_->SetListener(nullptr);
        files_->Stop();
      }
      files_.reset();
    });
    Base::TearDown();
    disk_io_.reset();
    GetVavoMessageThread()->AttachWorkerPool(nullptr);
    g_main_settings.pex.store(saved_pex_);
  }

  // The tunnels, with the versions each side was told of the other; B's
  // record of A is owned by owner_. Streams A opens become incoming
  // connections of B; streams B opens are A's raw sockets.
  void ConnectDevices(uint32_t version_of_a_at_b, uint32_t version_of_b_at_a = kVersionV2) {
    joined_versions_ = {version_of_a_at_b, version_of_b_at_a};
    Connect(version_of_b_at_a, version_of_a_at_b);
    OnCore([&] {
      b_.peer = std::make_shared<VavoPeer>(b_.context->settings(), id_a_, 0, &owner_,
                                           SettingsView(g_main_settings));
      SetPeerVersion(*b_.peer, version_of_a_at_b);
      b_.on_incoming_socket = [this](TunnelledSocket* socket) {
        auto connection = std::make_shared<PeerConnection>(settings_, b_.context->main_settings());
        incoming_.push_back(connection);
        connection->AttachIncoming(b_.peer, socket->shared_from_this());
      };
      a_.on_incoming_socket = [this](TunnelledSocket* socket) { raw_.push_back(socket->shared_from_this()); };
    });
  }

  // A created file of B with content and a 20-byte content hash, held whole
  // when present, and B's torrent for it in state, loaded into the torrent
  // controller.
  TestTorrentFile* AddTorrent(const std::string& path, BaseTorrentFile::State state, uint32_t pieces = 4,
                              bool present = true, int64_t size = 65536) {
    TestTorrentFile* made = nullptr;
    OnCore([&] {
      const std::vector<uint8_t> hash(20, 0xAB);
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *files_->GetFolderKey(), PathVector(path), files_->GetRootPath(), hash, pieces, size,
          EntryType::kFile);
      entry.state = EntryState::kCreated;
      VavoFileEntry* inserted = files_->InsertEntry(entry);
      ASSERT_NE(inserted, nullptr);
      if (present) inserted->UpdateHavePieces(pieces, std::nullopt);
      auto torrent = std::make_unique<TestTorrentFile>(settings_, *files_->GetRunContext());
      torrent->SetState(state);
      torrent->InitDownload(inserted, files_, nullptr, nullptr);
      made = torrent.get();
      torrents_->AddTorrent(std::move(torrent));
    });
    return made;
  }

  // A frame that does not parse closes the tunnel under its stream: the
  // devices are joined anew, with the versions given before, as their
  // discovery would reconnect them. Nothing while B's end is still up.
  void RejoinWhenTheTunnelEnded() {
    bool ended = false;
    OnCore([&] { ended = !b_.tunnel || b_.tunnel->state() != DataPipe::State::kConnected; });
    if (!ended) return;
    OnCore([&] {
      for (const auto& socket : raw_) socket->Close();
      raw_.clear();
    });
    Disconnect();
    ConnectDevices(joined_versions_.first, joined_versions_.second);
  }

  // A opens a stream to B and sends bytes on it; B's connection is made when
  // the bytes arrive. A tunnel a case before closed is made anew first.
  std::shared_ptr<TunnelledSocket> OpenRawFromA(std::string_view first_bytes) {
    RejoinWhenTheTunnelEnded();
    std::shared_ptr<TunnelledSocket> socket;
    OnCore([&] {
      socket = std::make_shared<TunnelledSocket>(a_.socket_settings());
      ASSERT_TRUE(a_.OpenTunneledConnection(id_b_, socket));
      raw_.push_back(socket);
      SendRaw(*socket, first_bytes);
    });
    return socket;
  }

  static void SendRaw(TunnelledSocket& socket, std::string_view bytes) {
    if (bytes.empty()) return;
    ArenaSpan span = socket.AllocSpan(bytes.size());
    std::copy(bytes.begin(), bytes.end(), span.data());
    socket.Send(std::move(span));
  }
  void SendFromA(TunnelledSocket& socket, std::string_view bytes) {
    OnCore([&] { SendRaw(socket, bytes); });
  }

  // The next n bytes B sent on the raw socket, once all have arrived.
  std::string TakeBytes(TunnelledSocket& socket, size_t n) {
    std::string bytes;
    EXPECT_TRUE(WaitOnCore([&] { return socket.receive_queue().bytes() >= n; }));
    OnCore([&] {
      if (socket.receive_queue().bytes() < n) return;
      bytes.resize(n);
      socket.receive_queue().Read(reinterpret_cast<uint8_t*>(bytes.data()), n);
    });
    return bytes;
  }

  // The next whole frame B sent, its length prefix included.
  std::string TakeFrame(TunnelledSocket& socket) {
    const std::string head = TakeBytes(socket, 4);
    if (head.size() != 4) return {};
    const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(head[0])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 8 |
                            static_cast<uint8_t>(head[3]);
    return head + TakeBytes(socket, length);
  }

  // A logs in to the torrent; B's login is read off the stream, what B sent
  // after it stays queued.
  std::shared_ptr<PeerConnection> LogIn(TestTorrentFile* torrent, std::shared_ptr<TunnelledSocket>* raw) {
    size_t before = 0;
    OnCore([&] { before = incoming_.size(); });
    *raw = OpenRawFromA(V2LoginFor(*torrent));
    std::shared_ptr<PeerConnection> connection = WaitIncoming(before);
    EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& c) { return c.IsLoggedIn() || c.IsClosed(); }));
    const std::string login = ExpectedV2Login(*torrent, false);
    EXPECT_EQ(TakeBytes(**raw, login.size()), login);
    const std::string extension = ExpectedExtensionHandshake(*torrent);
    EXPECT_EQ(TakeBytes(**raw, extension.size()), extension);
    return connection;
  }

  // Runs the body once a case (whose name is its trace), each on a
  // connection that A has just logged in to the torrent, with the log
  // captured: body(case, B's connection, A's raw stream, log).
  template <class Case, class Body>
  void ForEachLoggedIn(TestTorrentFile* torrent, std::span<const Case> cases, const Body& body) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CaptureLog log;
      std::shared_ptr<TunnelledSocket> raw;
      std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
      ASSERT_NE(connection, nullptr);
      body(c, connection, raw, log);
    }
  }

  // The extension handshake frame B sends once logged in, built here from
  // its documented layout: the metadata size only while the torrent holds
  // its metadata.
  std::string ExpectedExtensionHandshake(TorrentFile& torrent) {
    std::string size_entry;
    OnCore([&] {
      if ((torrent.flags & TorrentFile::kHasMetadata) != 0) {
        size_entry = "13:metadata_sizei" + std::to_string(torrent.info_length) + "e";
      }
    });
    return Frame(std::string("\x14\x00", 2) + "d1:md11:ut_metadatai2ee" + size_entry +
                 "4:reqqi1024e7:max_reqi134217728ee");
  }

  // B opens a connection for its torrent to A; returns A's raw stream.
  std::shared_ptr<TunnelledSocket> ConnectFromB(TestTorrentFile* torrent) {
    size_t before = 0;
    OnCore([&] {
      before = raw_.size();
      EXPECT_TRUE(torrent->ConnectPeer(b_.peer, b_));
    });
    EXPECT_TRUE(WaitOnCore([&] { return raw_.size() > before; }));
    std::shared_ptr<TunnelledSocket> raw;
    OnCore([&] { raw = raw_.empty() ? nullptr : raw_.back(); });
    return raw;
  }

  // B's incoming connection made on the i-th stream A opened.
  std::shared_ptr<PeerConnection> WaitIncoming(size_t i = 0) {
    std::shared_ptr<PeerConnection> connection;
    EXPECT_TRUE(WaitOnCore([&] { return incoming_.size() > i; }));
    OnCore([&] {
      if (incoming_.size() > i) connection = incoming_[i];
    });
    return connection;
  }

  // Waits until the condition on the connection holds (read on the core
  // thread).
  bool WaitFor(const std::shared_ptr<PeerConnection>& connection,
               const std::function<bool(const PeerConnection&)>& condition) {
    return WaitOnCore([&] { return condition(*connection); });
  }

  // Logins as B's torrent sends them, built here byte by byte from the
  // torrent's identity.
  std::string ExpectedV2Login(TorrentFile& torrent, bool with_ids) {
    std::string path, hash, sig, own, share;
    OnCore([&] {
      path = torrent.path.ToSlashString();
      const ByteVector info = torrent.entry.info_hash.ToBytes();
      hash.assign(info.begin(), info.end());
      sig.assign(reinterpret_cast<const char*>(torrent.entry.GetSig().data()), torrent.entry.GetSig().size());
      const ByteVector id = PeerIdOrLocal(torrent.key->GetPeerId()).ToByteVector();
      own.assign(id.begin(), id.end());
      share.assign(torrent.share_id.begin(), torrent.share_id.end());
    });
    std::string body =
        "d1:f" + std::to_string(path.size()) + ":" + path + "1:i" + std::to_string(hash.size()) + ":" + hash;
    if (with_ids) {
      body += "1:p20:" + own + "1:s" + std::to_string(share.size()) + ":" + share;
    }
    body += "3:sig" + std::to_string(sig.size()) + ":" + sig + "e";
    return std::string(
               "\x13"
               "Fernwicket proto v2") +
           BigEndian32(static_cast<uint32_t>(body.size())) + body;
  }
  std::string ExpectedClassicLogin(TorrentFile& torrent) {
    std::string hash, own;
    OnCore([&] {
      const ByteVector info = torrent.entry.info_hash.ToBytes();
      hash.assign(info.begin(), info.end());
      const ByteVector id = PeerIdOrLocal(torrent.key->GetPeerId()).ToByteVector();
      own.assign(id.begin(), id.end());
    });
    return std::string(
               "\x13"
               "Fernwicket protocol") +
           std::string("\0\0\0\0\0\x10\0\x05", 8) + hash + own;
  }

  // A's login for B's torrent in the bencoded form, with the dictionary's
  // entries given.
  static std::string V2Login(std::string_view dict) {
    return std::string(
               "\x13"
               "Fernwicket proto v2") +
           BigEndian32(static_cast<uint32_t>(dict.size())) + std::string(dict);
  }
  static std::string BencBytes(std::string_view bytes) {
    return std::to_string(bytes.size()) + ":" + std::string(bytes);
  }
  std::string V2LoginFor(TorrentFile& torrent) {
    std::string path, hash;
    OnCore([&] {
      path = torrent.path.ToSlashString();
      const ByteVector info = torrent.entry.info_hash.ToBytes();
      hash.assign(info.begin(), info.end());
    });
    return V2Login("d1:f" + BencBytes(path) + "1:i" + BencBytes(hash) + "e");
  }
  std::string ClassicLoginFor(TorrentFile& torrent) {
    std::string hash;
    OnCore([&] {
      const ByteVector info = torrent.entry.info_hash.ToBytes();
      hash.assign(info.begin(), info.end());
    });
    return ClassicLoginWithHash(hash);
  }
  std::string ClassicLoginWithHash(const std::string& hash) {
    const ByteVector a = id_a_.ToByteVector();
    return std::string(
               "\x13"
               "Fernwicket protocol") +
           std::string(8, '\0') + hash + std::string(a.begin(), a.end());
  }

  TempDir dir_;
  RecordingFilesControllerListener fc_owner_;
  WirePeerOwner owner_;
  std::shared_ptr<TransferSettings> settings_;
  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<DiskIO> disk_io_;
  std::shared_ptr<DiskIOCache> disk_cache_ = std::make_shared<DiskIOCache>();
  std::shared_ptr<VavoFilesController> files_;
  std::shared_ptr<TorrentController> torrents_ = std::make_shared<TorrentController>();
  std::vector<std::shared_ptr<PeerConnection>> incoming_;
  std::vector<std::shared_ptr<TunnelledSocket>> raw_;
  // What ConnectDevices was given last: B's version of A, A's of B.
  std::pair<uint32_t, uint32_t> joined_versions_{kVersionV2, kVersionV2};
  const uint8_t saved_pex_ = g_main_settings.pex.load();
};

}  // namespace zuza
