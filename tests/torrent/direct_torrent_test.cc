// Direct torrents of device B over a real tunnel pair on the real core
// thread, disk workers and worker pool; device A is a raw peer whose bytes
// the tests write and read themselves: the login B sends, the payloads A
// sends in both forms and the ways they can be wrong, the payloads B builds
// for A, and the ends of both sides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "entry_errors/file_entry_error.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files/disk_buffer.h"
#include "hashing/torrent_hasher.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/direct_torrent.h"
#include "torrent/peer_wire_fixture.h"

namespace zuza {

namespace {

// A file's content: no two pieces alike.
std::string Content(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& byte : data) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<char>(state >> 56);
  }
  return data;
}

std::string Text(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string BencString(std::string_view bytes) { return std::to_string(bytes.size()) + ":" + std::string(bytes); }

class DirectTorrentTest : public PeerWireTest {
 protected:
  // The metadata limit a payload is held to, at its default of 128 MiB.
  DirectTorrentTest() { g_main_settings.max_torrent_metadata_size.store(128); }
  ~DirectTorrentTest() override { g_main_settings.max_torrent_metadata_size.store(saved_metadata_limit_); }

  // What the folder's hasher makes of a content: the metadata, the file
  // hash and the piece count.
  struct Hashed {
    ByteVector metadata;
    ByteVector file_hash;
    uint32_t pieces = 0;
  };

  void SetUp() override {
    PeerWireTest::SetUp();
    ConnectDevices(kVersionV2);
    OnCore([&] {
      // A stream A opens reaches the seeding torrent as the folder hands it
      // over once it has read the login.
      files_->GetRunContext()->set_next_event_id([this] { return ++event_id_; });
      b_.on_incoming_socket = [this](TunnelledSocket* socket) {
        socket->receive_queue().Clear();
        if (seeding_) seeding_->OnIncomingConnection(b_.peer, socket->shared_from_this());
      };
    });
  }

  Hashed Hash(const std::string& content) {
    Hashed hashed;
    OnCore([&] {
      TorrentHasher hasher(settings_, files_->GetFolderKey(), content.size(), 0);
      ByteVector scratch(content.data(), content.size());
      ASSERT_TRUE(hasher.HashChunk(scratch, 0));
      ASSERT_TRUE(hasher.BuildPieceDictionary(&hashed.metadata, &hashed.file_hash));
      hashed.pieces = static_cast<uint32_t>(hasher.GetPieceCount());
    });
    return hashed;
  }

  // B's entry of the content: with its file hash when hashed is given,
  // written to disk and complete when present.
  VavoFileEntry* AddFile(const std::string& path, const std::string& content, const Hashed* hashed, bool present) {
    if (present) std::ofstream(dir_.path() + "/" + path, std::ios::binary) << content;
    const uint32_t pieces = hashed ? hashed->pieces : Hash(content).pieces;
    VavoFileEntry* inserted = nullptr;
    OnCore([&] {
      const std::span<const uint8_t> hash = hashed ? std::span<const uint8_t>(hashed->file_hash)
                                                   : std::span<const uint8_t>();
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *files_->GetFolderKey(), PathVector(path), files_->GetRootPath(), hash, pieces,
          static_cast<int64_t>(content.size()), EntryType::kFile);
      entry.state = EntryState::kCreated;
      entry.mtime = 1700000000;
      files_->SignEntry(&entry, false);
      inserted = files_->InsertEntry(entry);
      ASSERT_NE(inserted, nullptr);
      if (present) inserted->UpdateHavePieces(pieces, std::nullopt);
    });
    return inserted;
  }

  // The torrent the controller loads for the entry, in the newer form or
  // the first one.
  DirectTorrent* Load(VavoFileEntry* entry, bool v2) {
    DirectTorrent* loaded = nullptr;
    OnCore([&] {
      TorrentLoadRequest request;
      request.kind = TorrentKind::kDirect;
      request.entry = entry;
      request.files = files_;
      request.direct_v2 = v2;
      files_->GetKeyIdBytes(&request.key_id);
      loaded = dynamic_cast<DirectTorrent*>(torrents_->LoadTorrent(request));
    });
    EXPECT_NE(loaded, nullptr);
    return loaded;
  }

  // B's torrent connects to A; A's end of the stream, with B's login read
  // off it.
  std::shared_ptr<TunnelledSocket> Download(DirectTorrent* torrent, std::string* login = nullptr) {
    size_t before = 0;
    OnCore([&] {
      before = raw_.size();
      EXPECT_TRUE(torrent->ConnectPeer(b_.peer, b_));
    });
    EXPECT_TRUE(WaitOnCore([&] { return raw_.size() > before; }));
    std::shared_ptr<TunnelledSocket> raw;
    OnCore([&] { raw = raw_.back(); });
    const std::string head = TakeBytes(*raw, 24);
    const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(head[20])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(head[21])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(head[22])) << 8 |
                            static_cast<uint8_t>(head[23]);
    const std::string body = TakeBytes(*raw, length);
    if (login) *login = head + body;
    return raw;
  }

  static std::string V1Payload(std::string_view metadata, std::string_view data) {
    return BigEndian32(static_cast<uint32_t>(metadata.size())) + BigEndian32(static_cast<uint32_t>(data.size())) +
           std::string(metadata) + std::string(data);
  }
  static std::string V2Payload(std::string_view dict) {
    return BigEndian32(static_cast<uint32_t>(dict.size())) + std::string(dict);
  }

  // The error attached to the torrent, once there is one; its kind and code.
  std::pair<int32_t, int32_t> WaitError(DirectTorrent* torrent) {
    std::pair<int32_t, int32_t> kind_and_code{-1, -1};
    EXPECT_TRUE(WaitOnCore([&] { return torrent->error != nullptr; }));
    OnCore([&] {
      if (!torrent->error) return;
      kind_and_code = {static_cast<int32_t>(torrent->error->kind()), torrent->error->code()};
    });
    return kind_and_code;
  }

  // The disconnects the folder heard of for the path, as the recording
  // listener wrote them down (the reason among them).
  std::vector<std::string> DisconnectLines(const std::string& path) {
    SyncWithMessageThread();
    std::vector<std::string> lines;
    OnCore([&] {
      for (const std::string& call : fc_owner_.calls) {
        if (call.rfind("OnPeerConnectionChanged " + path + " ", 0) == 0) lines.push_back(call);
      }
    });
    return lines;
  }
  size_t Disconnects(const std::string& path) { return DisconnectLines(path).size(); }

  // A file of B's that A may fetch; its torrent is seeding_.
  std::shared_ptr<TunnelledSocket> OpenToSeeder() {
    return OpenRawFromA(std::string(DirectTorrent::kLoginHeader) + BigEndian32(0));
  }

  // A's read of one whole payload of the newer form: its dictionary.
  BencEntity TakeV2Payload(TunnelledSocket& raw) {
    const std::string frame = TakeFrame(raw);
    BencEntity parsed;
    EXPECT_TRUE(frame.size() > 4 &&
                ParseBencodedWhole(reinterpret_cast<const uint8_t*>(frame.data()) + 4, frame.size() - 4, &parsed));
    return parsed;
  }

  const int32_t saved_metadata_limit_ = g_main_settings.max_torrent_metadata_size.load();
  DirectTorrent* seeding_ = nullptr;
  uint64_t event_id_ = 0;
  // The torrents' lines are what several checks read.
  ScopedLogMask log_mask_{~0u};
};

TEST_F(DirectTorrentTest, APayloadOfTheNewerFormIsVerifiedWrittenInPlaceAndItsMemoryGivenBack) {
  const std::string content = Content(100 * 1024, 1);
  const Hashed hashed = Hash(content);
  VavoFileEntry* entry = AddFile("small.bin", content, &hashed, false);
  uint64_t memory_before = 0;
  OnCore([&] { memory_before = direct_torrent_memory(); });
  DirectTorrent* torrent = Load(entry, true);
  ASSERT_NE(torrent, nullptr);

  CaptureLog log;
  std::string login;
  const std::shared_ptr<TunnelledSocket> raw = Download(torrent, &login);

  // The login, read here byte by byte: the v3 header, the dictionary's
  // length and the dictionary of the file, its version and B's identity.
  std::string info, sig, own, share;
  OnCore([&] {
    info = Text(torrent->entry.info_hash.ToBytes());
    sig.assign(reinterpret_cast<const char*>(torrent->entry.GetSig().data()), torrent->entry.GetSig().size());
    own = Text(PeerIdOrLocal(files_->GetFolderKey()->GetPeerId()).ToByteVector());
    share = Text(torrent->share_id);
    EXPECT_EQ(torrent->state, BaseTorrentFile::State::kDownload);
  });
  const std::string dict = "d1:f" + BencString("small.bin") + "1:i" + BencString(info) + "1:p" + BencString(own) +
                           "1:s" + BencString(share) + "3:sig" + BencString(sig) + "e";
  EXPECT_EQ(login, std::string("\x13" "Fernwicket proto v3", 20) + BigEndian32(static_cast<uint32_t>(dict.size())) + dict);
  EXPECT_TRUE(log.Contains("send login - peer:"));

  SendFromA(*raw, V2Payload("d4:data" + BencString(content) + "4:meta" + BencString(Text(hashed.metadata)) + "e"));

  ASSERT_TRUE(WaitOnCore([&] { return torrents_->GetTorrents().empty(); })) << "deleted once the job let it go";
  std::ifstream written(dir_.path() + "/small.bin", std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, content);
  EXPECT_TRUE(log.Contains("kill peers: all data received"));
  EXPECT_TRUE(log.Contains("removing direct torrent for file: work complete"));
  // The entry's path names it; its whole dump would be most of a big
  // sync's log.
  EXPECT_TRUE(log.Contains("torrent finished \"small.bin\""));
  EXPECT_FALSE(log.Contains("torrent finished {"));
  OnCore([&] {
    EXPECT_EQ(direct_torrent_memory(), memory_before);
    EXPECT_TRUE(entry->IsPresentLocally(true));
  });
}

// A sync of many small files destroys a direct torrent per file: the figure
// is logged when the last one has given its memory back, not per torrent.
TEST_F(DirectTorrentTest, TheMemoryFigureIsLoggedOnceTheLastDownloadHasGivenItBack) {
  struct File {
    std::string path;
    std::string content;
    Hashed hashed;
    std::shared_ptr<TunnelledSocket> raw;
  };
  std::vector<File> files(2);
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].path = "file" + std::to_string(i) + ".bin";
    files[i].content = Content(10 * 1024, static_cast<uint32_t>(10 + i));
    files[i].hashed = Hash(files[i].content);
  }
  uint64_t memory_before = 1;
  OnCore([&] { memory_before = direct_torrent_memory(); });
  ASSERT_EQ(memory_before, 0u) << "an earlier test's download still holds memory";
  CaptureLog log;
  for (File& file : files) {
    DirectTorrent* torrent = Load(AddFile(file.path, file.content, &file.hashed, false), true);
    ASSERT_NE(torrent, nullptr);
    file.raw = Download(torrent);
  }
  const auto finish = [&](const File& file, size_t left) {
    SendFromA(*file.raw, V2Payload("d4:data" + BencString(file.content) + "4:meta" +
                                   BencString(Text(file.hashed.metadata)) + "e"));
    return WaitOnCore([&] { return torrents_->GetTorrents().size() == left; });
  };
  // Another download's payload, still held while the first torrent goes:
  // the figure it leaves is not nothing, so it is not logged.
  constexpr uint64_t kHeld = 4096;
  OnCore([&] { direct_torrent_memory() += kHeld; });
  ASSERT_TRUE(finish(files[0], 1));
  EXPECT_EQ(log.CountLines("direct torrent memory: "), 0u);
  OnCore([&] { direct_torrent_memory() -= kHeld; });
  ASSERT_TRUE(finish(files[1], 0));
  EXPECT_EQ(log.CountLines("direct torrent memory: "), 1u);
  EXPECT_TRUE(log.Contains("direct torrent memory: 0"));
}

TEST_F(DirectTorrentTest, AMalformedOrFalsePayloadEndsTheDownloadWithItsReasonAndOneDisconnect) {
  const std::string content = Content(40000, 2);
  const Hashed hashed = Hash(content);
  std::string bad_piece = content;
  bad_piece[5] = static_cast<char>(bad_piece[5] ^ 0xFF);
  const std::string dict = "d4:data" + BencString(content) + "4:meta" + BencString(Text(hashed.metadata)) + "e";
  // A receipt failure names its reason when it kills the peers; a failed
  // check has killed them already ("all data received") and logs why.
  struct Case {
    const char* what;
    bool v2;
    std::vector<std::string> messages;
    const char* line;
    int32_t kind;
  };
  const Case cases[] = {
      {"v1 data one short", false, {V1Payload("", content.substr(1))}, "kill peers: unexpected payload size", 10},
      {"v2 of three bytes", true, {std::string("\0\0\0", 3)}, "kill peers: unexpected data size", 10},
      {"v2 100 announced 101 sent", true, {BigEndian32(100) + std::string(101, 'x')}, "kill peers: unexpected packet",
       10},
      {"v2 100 announced 101 sent in two", true, {BigEndian32(100) + std::string(60, 'x'), std::string(41, 'x')},
       "kill peers: unexpected packet", 10},
      {"v1 body beyond the announced", false, {V1Payload("", content).substr(0, 8), content + "x"},
       "kill peers: unexpected packet", 10},
      {"v1 metadata beyond the limit", false, {BigEndian32(0xFFFFFFFFu) + BigEndian32(40000) + "d"},
       "kill peers: unexpected payload size", 10},
      {"v2 beyond data and metadata", true, {BigEndian32(0xFFFFFFFFu) + "d"}, "kill peers: unexpected payload size",
       10},
      {"v2 list", true, {V2Payload("l4:datae")}, "unable to parse payload", 0},
      {"v1 wrong piece 0", false, {V1Payload(Text(hashed.metadata), bad_piece)}, "wrong piece 0 hash: ", 0},
      {"v1 without metadata", false, {V1Payload("", content)}, "unable to parse metadata, err: ", 0},
      {"v1 good data", false, {V1Payload(Text(hashed.metadata), content)}, nullptr, -1},
      {"v2 data of another size", true, {V2Payload("d4:data" + BencString(content + "x") + "e")},
       "unexpected data size 40001, want 40000", 0},
      {"v2 good data", true, {V2Payload(dict)}, nullptr, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "case" + std::to_string(n++) + ".bin";
    VavoFileEntry* entry = AddFile(path, content, &hashed, false);
    DirectTorrent* torrent = Load(entry, c.v2);
    ASSERT_NE(torrent, nullptr);
    CaptureLog log;
    const std::shared_ptr<TunnelledSocket> raw = Download(torrent);
    for (const std::string& message : c.messages) SendFromA(*raw, message);
    if (c.kind < 0) {
      // The good payloads show the cases fail for their own fault only.
      ASSERT_TRUE(WaitOnCore([&] {
        return std::ranges::none_of(torrents_->GetTorrents(), [&](const auto& held) { return held.get() == torrent; });
      }));
      EXPECT_FALSE(log.Contains("data verification failed"));
      continue;
    }
    EXPECT_EQ(WaitError(torrent).first, c.kind);
    EXPECT_TRUE(log.WaitFor(c.line));
    OnCore([&] {
      EXPECT_TRUE(torrent->connections.empty());
      if (c.kind == 10) {
        EXPECT_FALSE(torrent->GetInMemoryData().has_value()) << "a refused message is not kept";
      }
      EXPECT_NE(torrent->state, BaseTorrentFile::State::kPostDownloadWork);
    });
    EXPECT_EQ(Disconnects(path), 1u);
  }
}

TEST_F(DirectTorrentTest, AStreamClosedBeforeThePayloadReportsItsLossOnce) {
  const std::string content = Content(5000, 3);
  // What A sends before it closes the stream: nothing, or a payload short
  // of its announced length, which is awaited and never completed.
  struct Case {
    const char* what;
    bool v2;
    std::string sent;
  };
  const Case cases[] = {
      {"nothing", true, ""},
      {"v2 100 announced 99 sent", true, BigEndian32(100) + std::string(99, 'x')},
      {"v1 half the data", false, V1Payload("", content).substr(0, 8) + content.substr(0, 2500)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "lost" + std::to_string(n++) + ".bin";
    VavoFileEntry* entry = AddFile(path, content, nullptr, false);
    DirectTorrent* torrent = Load(entry, c.v2);
    ASSERT_NE(torrent, nullptr);
    const std::shared_ptr<TunnelledSocket> raw = Download(torrent);
    if (!c.sent.empty()) {
      SendFromA(*raw, c.sent);
      ASSERT_TRUE(WaitOnCore([&] { return torrent->arriving_body.bytes() > 0; }));
      OnCore([&] { EXPECT_EQ(torrent->error, nullptr) << "a short message is awaited"; });
    }

    OnCore([&] { raw->Close(); });
    // The stream is gone before a whole payload: the loss is the torrent's
    // error and the folder hears of it once, whatever ends the torrent
    // later; the part that came is not kept.

    EXPECT_EQ(WaitError(torrent).first, static_cast<int32_t>(FileEntryErrorKind::kDirectConnectionLost));
    OnCore([&] {
      EXPECT_TRUE(torrent->connections.empty());
      EXPECT_EQ(torrent->arriving_body.bytes(), 0u);
      EXPECT_FALSE(torrent->GetInMemoryData().has_value());
      torrent->KillPeers("again");
      torrent->Remove("test");
    });
    const std::vector<std::string> lines = DisconnectLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" true true connection closed "), std::string::npos) << lines[0];
  }
}

TEST_F(DirectTorrentTest, APayloadArrivingInSeveralDeliveriesIsAwaitedAndTakenWhole) {
  // The tunnel cuts a send into packets of at most 1 MiB and hands each up
  // once it is whole: a payload of more than that reaches the torrent in
  // several deliveries from one send, as one sent in parts does.
  struct Case {
    const char* what;
    bool v2;
    size_t size;
    // Where the payload is cut into the sends A makes; none is one send.
    std::vector<size_t> cuts;
  };
  const Case cases[] = {
      {"v2 of 3 MiB in one send", true, 3u << 20, {}},
      {"v1 of 3 MiB in one send", false, 3u << 20, {}},
      {"v2 in three sends", true, 40000, {4, 20000}},
      {"v1 header and body apart", false, 40000, {8}},
      {"v1 header, metadata and data apart", false, 40000, {8, 8 + 20}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = Content(c.size, 10 + n);
    const Hashed hashed = Hash(content);
    const std::string path = "whole" + std::to_string(n++) + ".bin";
    const std::string payload =
        c.v2 ? V2Payload("d4:data" + BencString(content) + "4:meta" + BencString(Text(hashed.metadata)) + "e")
             : V1Payload(Text(hashed.metadata), content);
    VavoFileEntry* entry = AddFile(path, content, &hashed, false);
    DirectTorrent* torrent = Load(entry, c.v2);
    ASSERT_NE(torrent, nullptr);
    CaptureLog log;
    const std::shared_ptr<TunnelledSocket> raw = Download(torrent);
    size_t from = 0;
    for (size_t cut : c.cuts) {
      SendFromA(*raw, payload.substr(from, cut - from));
      from = cut;
    }
    SendFromA(*raw, payload.substr(from));

    ASSERT_TRUE(WaitOnCore([&] {
      return std::ranges::none_of(torrents_->GetTorrents(), [&](const auto& held) { return held.get() == torrent; });
    })) << "deleted once the job let it go";
    EXPECT_TRUE(log.Contains("kill peers: all data received"));
    EXPECT_FALSE(log.Contains("kill peers: unexpected"));
    EXPECT_FALSE(log.Contains("data verification failed"));
    std::ifstream written(dir_.path() + "/" + path, std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(on_disk == content) << "the file written is the content sent";
  }
}

TEST_F(DirectTorrentTest, ASeederOfTheNewerFormHashesAFileWithoutMetadataFromMemoryAndSignsItsEntry) {
  const std::string content = Content(70000, 4);
  VavoFileEntry* entry = AddFile("served.bin", content, nullptr, true);
  OnCore([&] { ASSERT_TRUE(entry->file_hash.IsEmpty()); });
  CaptureLog log;
  seeding_ = Load(entry, true);
  ASSERT_NE(seeding_, nullptr);
  const std::shared_ptr<TunnelledSocket> first = OpenToSeeder();

  const BencEntity payload = TakeV2Payload(*first);
  const BencodedDict* dict = payload.AsDict();
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(Text(dict->GetBytes("data")), content);
  EXPECT_FALSE(dict->GetBytes("meta").empty());
  ASSERT_NE(dict->GetDictConst("entry"), nullptr) << "a new file hash travels in a re-signed entry";
  const Hashed hashed = Hash(content);
  EXPECT_EQ(dict->GetBytes("meta"), hashed.metadata);
  // The re-signed entry reaches the folder's tree after it was sent.
  EXPECT_TRUE(WaitOnCore([&] { return entry->file_hash.EqualsBytes(hashed.file_hash); }));

  // A later stream gets the payload too, the first nothing more.
  const std::shared_ptr<TunnelledSocket> second = OpenToSeeder();
  const BencEntity again = TakeV2Payload(*second);
  ASSERT_NE(again.AsDict(), nullptr);
  EXPECT_EQ(Text(again.AsDict()->GetBytes("data")), content);
  OnCore([&] { EXPECT_EQ(first->receive_queue().bytes(), 0u); });

  OnCore([&] { first->Close(); });
  ASSERT_TRUE(WaitOnCore([&] { return seeding_->connections.size() == 1; }));
  EXPECT_FALSE(log.Contains("removing direct torrent for file: work complete"));
  OnCore([&] { second->Close(); });
  EXPECT_TRUE(log.WaitFor("removing direct torrent for file: work complete"));
  EXPECT_TRUE(WaitOnCore([&] { return torrents_->GetTorrents().empty(); }));
}

TEST_F(DirectTorrentTest, ASeederSendsTheDataItHasAndNeverTakesItsPeersBytesAsAPayload) {
  const std::string content = Content(3000, 5);
  const Hashed hashed = Hash(content);
  struct Case {
    const char* what;
    bool v2;
    bool hashed;
    // The metadata is loaded already; else a v2 seeder makes it again.
    bool metadata_loaded;
  };
  const Case cases[] = {{"v1 without metadata", false, false, false},
                        {"v2 with its metadata loaded", true, true, true},
                        {"v2 hashing again to the entry's own hash", true, true, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = "seed" + std::to_string(n++) + ".bin";
    VavoFileEntry* entry = AddFile(path, content, c.hashed ? &hashed : nullptr, true);
    CaptureLog log;
    if (c.hashed) {
      // Made by hand: its metadata as the folder's store would give it,
      // or none.
      OnCore([&] {
        auto torrent =
            std::make_unique<DirectTorrent_v2>(settings_, files_->GetRunContext()->main_settings());
        torrent->InitFromEntry(entry, files_, nullptr);
        if (c.metadata_loaded) torrent->metadata = hashed.metadata;
        seeding_ = torrent.get();
        torrents_->AddTorrent(std::move(torrent));
        seeding_->OnMetadataLoaded();
      });
    } else {
      seeding_ = Load(entry, c.v2);
    }
    ASSERT_NE(seeding_, nullptr);
    const std::shared_ptr<TunnelledSocket> raw = OpenToSeeder();
    if (c.v2) {
      // The same metadata either way; an equal hash re-signs nothing.
      const BencEntity payload = TakeV2Payload(*raw);
      ASSERT_NE(payload.AsDict(), nullptr);
      EXPECT_EQ(Text(payload.AsDict()->GetBytes("data")), content);
      EXPECT_EQ(payload.AsDict()->GetBytes("meta"), hashed.metadata);
      EXPECT_EQ(payload.AsDict()->GetDictConst("entry"), nullptr);
    } else {
      EXPECT_EQ(TakeBytes(*raw, 8 + content.size()), V1Payload("", content));
    }
    // A payload-shaped message from the peer is dropped, not verified.
    SendFromA(*raw, c.v2 ? V2Payload("d4:data" + BencString(content) + "e") : V1Payload("", content));
    SyncWithMessageThread();
    OnCore([&] {
      EXPECT_EQ(seeding_->state, BaseTorrentFile::State::kSeed);
      EXPECT_EQ(seeding_->error, nullptr);
      EXPECT_EQ(seeding_->connections.size(), 1u);
      raw->Close();
    });
    EXPECT_TRUE(log.WaitFor("removing direct torrent for file: work complete"));
    EXPECT_FALSE(log.Contains("verification"));
  }
}

TEST_F(DirectTorrentTest, ASeedersReadFailureKillsItsPeersAndARemovedSeederSendsNothing) {
  const std::string content = Content(1000, 6);
  struct Case {
    const char* what;
    int32_t error_code;
    bool removed;
  };
  const Case cases[] = {{"read error 5", 5, false}, {"removed while reading", 0, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry* entry = AddFile("read" + std::to_string(n++) + ".bin", content, nullptr, true);
    // Made by hand: the torrent's own read must not answer first.
    OnCore([&] {
      auto torrent = std::make_unique<DirectTorrent_v2>(settings_, files_->GetRunContext()->main_settings());
      torrent->InitFromEntry(entry, files_, nullptr);
      torrent->SetState(BaseTorrentFile::State::kSeed);
      seeding_ = torrent.get();
      torrents_->AddTorrent(std::move(torrent));
    });
    const std::shared_ptr<TunnelledSocket> raw = OpenToSeeder();
    ASSERT_TRUE(WaitOnCore([&] { return seeding_->connections.size() == 1; }));
    CaptureLog log;
    OnCore([&] {
      if (c.removed) seeding_->Remove("test");
      auto buffer = DiskBuffer::Allocate(content.size());
      std::copy(content.begin(), content.end(), buffer->data());
      seeding_->OnDoneReadingFromFile(c.error_code, buffer);
    });
    SyncWithMessageThread();
    OnCore([&] {
      EXPECT_TRUE(seeding_->outgoing_payload.empty());
      EXPECT_TRUE(seeding_->connections.empty());
      if (c.removed) {
        EXPECT_EQ(seeding_->error, nullptr);
      } else {
        ASSERT_NE(seeding_->error, nullptr);
        EXPECT_EQ(seeding_->error->kind(), FileEntryErrorKind::kDirectReadFailed);
        EXPECT_EQ(seeding_->error->code(), 5);
      }
      EXPECT_EQ(raw->receive_queue().bytes(), 0u);
    });
    EXPECT_EQ(log.Contains("kill peers: read file error"), !c.removed);
  }
}

TEST_F(DirectTorrentTest, ATorrentsStateDecidesItsUnwrittenBytesItsSecondConnectAndItsTimeout) {
  VavoFileEntry* entry = AddFile("states.bin", Content(1000, 7), nullptr, false);
  DirectTorrent* torrent = Load(entry, true);
  ASSERT_NE(torrent, nullptr);
  OnCore([&] {
    const std::pair<BaseTorrentFile::State, uint64_t> cases[] = {{BaseTorrentFile::State::kDownload, 1000},
                                                                  {BaseTorrentFile::State::kPostDownloadWork, 500},
                                                                  {BaseTorrentFile::State::kSeed, 0}};
    for (const auto& [state, unwritten] : cases) {
      torrent->state = state;
      EXPECT_EQ(torrent->GetUnwrittenBytes(), unwritten) << BaseTorrentFile::StateName(state);
    }
    torrent->state = BaseTorrentFile::State::kNone;
  });
  Download(torrent);
  CaptureLog log;
  OnCore([&] {
    EXPECT_FALSE(torrent->ConnectPeer(b_.peer, b_));
    EXPECT_TRUE(torrent->IsActive());
    torrent->Tick();
    EXPECT_EQ(torrent->connections.size(), 1u) << "active";
    torrent->last_activity -= 301;
    EXPECT_FALSE(torrent->IsActive());
    torrent->Tick();
    ASSERT_NE(torrent->error, nullptr);
    EXPECT_EQ(torrent->error->kind(), FileEntryErrorKind::kInactiveTimeout);
    EXPECT_TRUE(torrent->connections.empty());
  });
  EXPECT_TRUE(log.Contains("ConnectPeer already connected"));
  EXPECT_TRUE(log.Contains("kill peers: direct torrent peer timed out"));
  EXPECT_EQ(Disconnects("states.bin"), 1u);
}

}  // namespace

}  // namespace zuza
