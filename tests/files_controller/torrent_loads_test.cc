// When a folder lets a torrent be loaded for one of its entries, and what a
// peer that asks for a file is given: every refusal with its own log line,
// and the request that reaches the torrent controller.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/login_requisites.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/recording_torrent_controller.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

// Public: the cases of a table set the fixture up through it.
class TorrentLoadsTest : public ::testing::Test {
 public:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  TorrentLoadsTest() {
    controller_->GetRunContext()->set_torrent_controller(torrents_);
    g_main_settings.max_active_uploads.store(2000);
  }
  ~TorrentLoadsTest() override { g_main_settings.max_active_uploads.store(saved_max_uploads_); }

  // A created file of this device with 4 pieces of content, all of them
  // held when present.
  VavoFileEntry* AddFile(const std::string& path, bool present, EntryType type = EntryType::kFile,
                         int64_t size = 4096) {
    const std::vector<uint8_t> hash(20, 0xAB);
    VavoFileEntry made = VavoFileEntry::ConstructForPathWithContent(
        *controller_->GetFolderKey(), PathVector(path), controller_->GetRootPath(), hash, 4, size, type);
    made.state = EntryState::kCreated;
    VavoFileEntry* inserted = controller_->InsertEntry(made);
    if (inserted && present) {
      EXPECT_TRUE(inserted->UpdateHavePieces(4, std::nullopt));
    }
    return inserted;
  }

  std::string SkipLine(const VavoFileEntry& entry, const std::string& reason) const {
    return "FC[" + controller_->GetLogKey()->ToString() + "]: skipping load torrent for file " +
           entry.GetPathFmt()->ToString() + " - " + reason;
  }
  std::string FcLine(const std::string& text) const {
    return "FC[" + controller_->GetLogKey()->ToString() + "]: " + text;
  }

  const int32_t saved_max_uploads_ = g_main_settings.max_active_uploads.load();
  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = MakeTestFolderSettings();
  std::shared_ptr<VavoFilesController> controller_ = MakeTestFilesController(settings_, dir_.path());
  std::shared_ptr<RecordingTorrentController> torrents_ = std::make_shared<RecordingTorrentController>();
};

TEST_F(TorrentLoadsTest, CanLoadTorrentRefusesWithItsReason) {
  struct Case {
    const char* name;
    std::function<VavoFileEntry*(TorrentLoadsTest&)> make;
    const char* reason;  // null: allowed
  };
  const std::vector<Case> cases = {
      {"deleted", [](TorrentLoadsTest& t) {
         VavoFileEntry* e = t.AddFile("gone.bin", false);
         e->state = EntryState::kDeleted;
         return e;
       }, "file should not exists"},
      {"folder", [](TorrentLoadsTest& t) { return t.AddFile("dir", false, EntryType::kFolder, 0); },
       "file type can't be downloaded"},
      {"empty file", [](TorrentLoadsTest& t) { return t.AddFile("empty.bin", false, EntryType::kFile, 0); },
       "file type can't be downloaded"},
      {"ignored", [](TorrentLoadsTest& t) {
         VavoFileEntry* e = t.AddFile("ignored.bin", false);
         e->SetIgnored(true);
         return e;
       }, "file is in ignore list"},
      {"fs error", [](TorrentLoadsTest& t) {
         VavoFileEntry* e = t.AddFile("locked.bin", true);
         e->flags |= VavoFileEntry::kPendingDiskOperation;
         return e;
       }, "has fs error"},
      {"force update", [](TorrentLoadsTest& t) {
         VavoFileEntry* e = t.AddFile("changing.bin", true);
         e->flags |= VavoFileEntry::kForceUpdate;
         return e;
       }, "file is about to be re-indexed"},
      {"uploads full", [](TorrentLoadsTest& t) {
         t.torrents_->uploading = 2000;
         return t.AddFile("upload.bin", true);
       }, "max number of uploads reached (2000/2000)"},
      {"download", [](TorrentLoadsTest& t) { return t.AddFile("wanted.bin", false); }, nullptr},
      {"upload", [](TorrentLoadsTest& t) {
         t.torrents_->uploading = 1999;
         return t.AddFile("served.bin", true);
       }, nullptr},
      // Last: the folder's strategy follows the setting, one way only.
      {"read-only download", [](TorrentLoadsTest& t) {
         t.settings_->SetByIndex<bool>(kFsReadOnly, true);
         return t.AddFile("missing.bin", false);
       }, "it doesn't exists locally on R/O file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    torrents_->uploading = 0;
    VavoFileEntry* entry = c.make(*this);
    ASSERT_NE(entry, nullptr);
    CaptureLog log;
    EXPECT_EQ(controller_->CanLoadTorrent(entry, nullptr), c.reason == nullptr);
    if (c.reason) {
      EXPECT_TRUE(log.Contains(SkipLine(*entry, c.reason))) << ::testing::PrintToString(log.Lines());
    } else {
      EXPECT_FALSE(log.Contains("skipping load torrent"));
    }
  }
}

// A download must fit on the folder's drive beside what the loaded torrents
// still have to write there; an upload is not asked about.
TEST_F(TorrentLoadsTest, ADownloadThatWouldNotFitOnTheDriveIsRefused) {
  RecordingFilesControllerListener listener;
  controller_->SetListener(&listener);
  controller_->SetDriveId(7);
  torrents_->unwritten[7] = 1000;
  std::vector<std::pair<int64_t, uint64_t>> asked;
  uint64_t room = 5096;
  controller_->GetRunContext()->set_check_disk_space([&](int64_t device_id, uint64_t bytes) {
    asked.emplace_back(device_id, bytes);
    return bytes <= room;
  });
  VavoFileEntry* wanted = AddFile("wanted.bin", false);
  EXPECT_TRUE(controller_->CanLoadTorrent(wanted, nullptr)) << "it fits to the byte";
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, uint64_t>>{{7, 5096}}));

  room = 5095;
  CaptureLog log;
  EXPECT_FALSE(controller_->CanLoadTorrent(wanted, nullptr));
  EXPECT_TRUE(log.Contains(SkipLine(*wanted, "no disk space, tf_unwritten = 1000, fe_unwritten = 4096")))
      << ::testing::PrintToString(log.Lines());
  EXPECT_EQ(listener.calls.back(), "OnNotEnoughDiskSpace wanted.bin 4096");

  asked.clear();
  EXPECT_TRUE(controller_->CanLoadTorrent(AddFile("served.bin", true), nullptr));
  EXPECT_TRUE(asked.empty());
  controller_->GetRunContext()->set_check_disk_space(nullptr);
  controller_->SetListener(nullptr);
}

TEST_F(TorrentLoadsTest, GetTorrentForPeerRefusesBeforeLoading) {
  struct Case {
    const char* name;
    bool present;
    bool seed_partial;
    TorrentKind kind;
    bool wrong_requisites;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"wrong requisites", true, true, TorrentKind::kTorrentFile, true,
       "won't load torrent for file \"%s\", wrong login requisites"},
      {"incomplete, partial seeding off", false, false, TorrentKind::kTorrentFile, false,
       "won't load torrent for file \"%s\", can't seend incomplete files"},
      {"direct, not here", false, true, TorrentKind::kDirect, false,
       "won't load direct torrent for file \"%s\", does not exist locally"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->SetByIndex<bool>(kSeedPartiallyCompletedFiles, c.seed_partial);
    const std::string path = "file" + std::to_string(serial++) + ".bin";
    VavoFileEntry* entry = AddFile(path, c.present);
    LoginRequisites requisites = LoginRequisites::FromEntry(*entry);
    if (c.wrong_requisites) requisites.i = ByteVector(20, 0x11);
    CaptureLog log;
    EXPECT_EQ(controller_->GetTorrentForPeer(entry, requisites, c.kind, 0), nullptr);
    std::string line = c.line;
    line.replace(line.find("%s"), 2, path);
    EXPECT_TRUE(log.Contains(FcLine(line))) << ::testing::PrintToString(log.Lines());
    EXPECT_FALSE(log.Contains("will try to load torrent"));
  }
  EXPECT_TRUE(torrents_->loads.empty());
}

TEST_F(TorrentLoadsTest, PeerRequestReachesTheTorrentController) {
  VavoFileEntry* present = AddFile("served.bin", true);
  VavoFileEntry* partial = AddFile("partial.bin", false);
  const LoginRequisites by_path = LoginRequisites::FromEntry(*present);
  const LoginRequisites by_hash = LoginRequisites::FromEntry(*partial);

  CaptureLog log;
  EXPECT_EQ(controller_->GetTorrentForPeerByPath("served.bin", by_path, TorrentKind::kTorrentFile, false, 0), nullptr);
  EXPECT_EQ(controller_->GetTorrentForPeerByHash(by_hash, TorrentKind::kTorrentFile), nullptr);
  EXPECT_TRUE(log.Contains(FcLine("load torrent request, will try to load torrent for file " +
                                  present->GetPathFmt()->ToString())));

  ASSERT_EQ(torrents_->loads.size(), 2u);
  ByteVector key_id;
  controller_->GetKeyIdBytes(&key_id);
  const VavoFileEntry* expected[] = {present, partial};
  for (size_t i = 0; i < 2; ++i) {
    const TorrentLoadRequest& load = torrents_->loads[i];
    EXPECT_EQ(load.entry, expected[i]);
    EXPECT_EQ(load.kind, TorrentKind::kTorrentFile);
    EXPECT_EQ(load.files, controller_);
    EXPECT_TRUE(load.hashing);
    EXPECT_EQ(load.key_id, key_id);
  }

  // Nothing names no entry: no request, no refusal line.
  log.Clear();
  EXPECT_EQ(controller_->GetTorrentForPeerByPath("", by_path, TorrentKind::kTorrentFile, false, 0), nullptr);
  EXPECT_EQ(controller_->GetTorrentForPeerByPath("absent.bin", by_path, TorrentKind::kTorrentFile, false, 0),
            nullptr);
  LoginRequisites unknown;
  unknown.i = ByteVector(20, 0x22);
  EXPECT_EQ(controller_->GetTorrentForPeerByHash(unknown, TorrentKind::kTorrentFile), nullptr);
  EXPECT_EQ(controller_->GetTorrentForPeerByPath("served.bin", by_path, TorrentKind::kTorrentFile, true, 0),
            nullptr);
  EXPECT_EQ(torrents_->loads.size(), 2u);
  EXPECT_FALSE(log.Contains("FC["));
}

}  // namespace
}  // namespace zuza
