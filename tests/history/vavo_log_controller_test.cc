#include "history/vavo_log_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "files/file_guard.h"
#include "files/path_vector.h"
#include "identity/peer_id.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/folder_handle.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The events, oldest first.
std::vector<VavoLogEvent> Events(VavoLogController& history) {
  std::vector<VavoLogEvent> events;
  history.ForEachEventOldestFirst(&events, [](void* context, const VavoLogEvent& event) {
    static_cast<std::vector<VavoLogEvent>*>(context)->push_back(event);
    return true;
  });
  return events;
}

std::vector<uint64_t> Ids(VavoLogController& history) {
  std::vector<uint64_t> ids;
  for (const VavoLogEvent& event : Events(history)) ids.push_back(event.id);
  return ids;
}

PeerID Peer(uint8_t fill) {
  std::vector<uint8_t> bytes(PeerID::kSize, fill);
  return PeerID::FromBytes(bytes);
}

// The folders of the events: each handle is the test's record of the
// folder.
class RecordedFolders : public LoggedFolders {
 public:
  Folder Describe(const BaseTransfer& folder) const override { return FolderRecord<Folder>(folder); }
};

// A storage folder of its own and the English texts; a history on the
// global settings, started by the test and stopped at the end.
class VavoLogControllerTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  VavoLogControllerTest() {
    RegisterSettings(settings_.get());
    SetStoragePath(dir_.path());
    LocalizedTextTable::BuildDefaultStrings();
    ResetHistoryEventIds();
  }
  ~VavoLogControllerTest() override {
    if (started_) history_->Stop();
    SetStoragePath("");
  }

  void Start() {
    history_->Start();
    started_ = true;
  }
  void Stop() {
    history_->Stop();
    started_ = false;
  }

  void WriteHistory(const std::string& bytes) { dir_.WriteFile(VavoLogController::kFileName, bytes); }
  std::string ReadHistory() {
    std::optional<ByteVector> bytes = ReadGuardedFile(dir_.Path(VavoLogController::kFileName).c_str(), 1 << 20);
    if (!bytes) return "<none>";
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

  // A shown folder whose name is its path.
  static std::unique_ptr<LoggedFolders::Folder> Folder(uint64_t id, const char* path) {
    auto folder = std::make_unique<LoggedFolders::Folder>();
    folder->id = id;
    folder->display_name = path;
    folder->path = path;
    return folder;
  }

  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  RecordedFolders folders_;
  std::unique_ptr<VavoLogController> history_ = std::make_unique<VavoLogController>(settings_, folders_);
  bool started_ = false;
};

TEST_F(VavoLogControllerTest, LoadedIdsMoveTheCounter) {
  WriteHistory("d6:eventsld2:idi5e3:msg1:aed3:msg1:bed2:idi9e3:msg1:ceee");
  Start();
  EXPECT_EQ(Ids(*history_), (std::vector<uint64_t>{5, 6, 9}));
  history_->Record("d", HIST_STATUS_INFO, nullptr, nullptr);
  EXPECT_EQ(Ids(*history_).back(), 10u);
}

TEST_F(VavoLogControllerTest, AnIdBelowTheCounterIsKept) {
  WriteHistory("d6:eventsld2:idi9eed2:idi3eed2:idi0eeee");
  Start();
  EXPECT_EQ(Ids(*history_), (std::vector<uint64_t>{9, 3, 10}));
}

TEST_F(VavoLogControllerTest, ALimitOfZeroSavesAnEmptyList) {
  settings_->SetByIndex<int32_t>(kHistoryMaxEvents, 0);
  Start();
  history_->Record("gone", HIST_STATUS_INFO, nullptr, nullptr);
  EXPECT_EQ(history_->GetEventCount(), 0u);
  Stop();
  EXPECT_EQ(ReadHistory(), "d6:eventslee");
}

TEST_F(VavoLogControllerTest, TheStoredFormRoundTrips) {
  const std::string example =
      "d6:eventsld6:folderd2:id2:424:name13:/home/u/Sharee2:idi7e3:msg21:Added file "
      "docs/a.txt9:timestampi1614834367e4:typei3eeee";
  WriteHistory(example);
  Start();
  const std::vector<VavoLogEvent> events = Events(*history_);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].folder);
  EXPECT_EQ(events[0].folder->folder_id, 42u);
  EXPECT_EQ(events[0].folder->name, "/home/u/Share");
  EXPECT_EQ(events[0].timestamp, 1614834367);
  EXPECT_EQ(events[0].type, HIST_STATUS_FILE);
  Stop();
  EXPECT_EQ(ReadHistory(), example);
}

TEST_F(VavoLogControllerTest, PeersAndIntegerFolderIdsRoundTrip) {
  const std::string peer_id(20, 'p');
  WriteHistory("d6:eventsld6:folderd2:idi9007199254740993e4:name1:fe2:idi1e3:msg0:4:peerd2:id20:" + peer_id +
               "4:name3:bobe9:timestampi0e4:typei2eeee");
  Start();
  Stop();
  EXPECT_EQ(ReadHistory(), "d6:eventsld6:folderd2:id16:90071992547409934:name1:fe2:idi1e3:msg0:4:peerd2:id20:" +
                               peer_id + "4:name3:bobe9:timestampi0e4:typei2eeee");
}

TEST_F(VavoLogControllerTest, MalformedPartsAreSkipped) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<uint64_t> ids;  // after one event recorded before the load
    bool folder;
    bool peer;
  };
  const Case cases[] = {
      {"not a dictionary", "l2:idi5ee", {1}, false, false},
      {"not bencoding", "d6:events", {1}, false, false},
      {"no events", "d3:fooi1ee", {1}, false, false},
      {"events not a list", "d6:eventsi3ee", {1}, false, false},
      {"elements not dictionaries", "d6:eventsli4e3:abcd2:idi4eeee", {4, 5}, false, false},
      {"folder not a dictionary", "d6:eventsld6:folderi1e2:idi4eeee", {4, 5}, false, false},
      {"folder id not a number", "d6:eventsld6:folderd2:id2:4x4:name1:fe2:idi4eeee", {4, 5}, true, false},
      {"peer id of 19 bytes", "d6:eventsld2:idi4e4:peerd2:id19:ppppppppppppppppppp4:name1:qeeee", {4, 5}, false,
       false},
      {"peer without id", "d6:eventsld2:idi4e4:peerd4:name1:qeeee", {4, 5}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    history_ = std::make_unique<VavoLogController>(settings_, folders_);
    ResetHistoryEventIds();
    history_->Record("early", HIST_STATUS_INFO, nullptr, nullptr);
    WriteHistory(c.file);
    Start();
    EXPECT_EQ(Ids(*history_), c.ids);
    const std::vector<VavoLogEvent> events = Events(*history_);
    EXPECT_EQ(static_cast<bool>(events.front().folder), c.folder);
    if (c.folder) {
      EXPECT_EQ(events.front().folder->folder_id, 0u);
    }
    EXPECT_EQ(static_cast<bool>(events.front().peer), c.peer);
    Stop();
  }
}

TEST_F(VavoLogControllerTest, EventsRecordedBeforeTheLoadFollowIt) {
  history_->Record("first", HIST_STATUS_INFO, nullptr, nullptr);
  history_->Record("second", HIST_STATUS_INFO, nullptr, nullptr);
  WriteHistory("d6:eventsld2:idi20e3:msg6:loadedeee");
  Start();
  const std::vector<VavoLogEvent> events = Events(*history_);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].msg, "loaded");
  EXPECT_EQ(events[1].msg, "first");
  EXPECT_EQ(events[1].id, 21u);
  EXPECT_EQ(events[2].msg, "second");
  EXPECT_EQ(events[2].id, 22u);
}

TEST_F(VavoLogControllerTest, TheLimitKeepsTheNewest) {
  settings_->SetByIndex<int32_t>(kHistoryMaxEvents, 3);
  Start();
  for (int i = 0; i < 5; ++i) history_->Record(std::to_string(i), HIST_STATUS_INFO, nullptr, nullptr);
  EXPECT_EQ(Ids(*history_), (std::vector<uint64_t>{3, 4, 5}));

  // A smaller limit waits for the next event.
  settings_->SetByIndex<int32_t>(kHistoryMaxEvents, 1);
  EXPECT_EQ(history_->GetEventCount(), 3u);
  history_->Record("x", HIST_STATUS_INFO, nullptr, nullptr);
  EXPECT_EQ(Ids(*history_), (std::vector<uint64_t>{6}));

  // A negative limit never trims.
  settings_->SetByIndex<int32_t>(kHistoryMaxEvents, -1);
  for (int i = 0; i < 5; ++i) history_->Record("y", HIST_STATUS_INFO, nullptr, nullptr);
  EXPECT_EQ(history_->GetEventCount(), 6u);
}

TEST_F(VavoLogControllerTest, WalksGoNewestFirstAndStopWhenAsked) {
  Start();
  for (int i = 0; i < 4; ++i) history_->Record(std::to_string(i), HIST_STATUS_INFO, nullptr, nullptr);
  std::vector<std::string> seen;
  history_->ForEachEvent(&seen, [](void* context, const VavoLogEvent& event) {
    auto* texts = static_cast<std::vector<std::string>*>(context);
    texts->push_back(event.msg);
    return texts->size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "2"}));
  history_->Clear();
  EXPECT_EQ(history_->GetEventCount(), 0u);
}

TEST_F(VavoLogControllerTest, NothingIsSavedBeforeTheLoad) {
  history_->Record("early", HIST_STATUS_INFO, nullptr, nullptr);
  history_->Save();
  EXPECT_EQ(ReadHistory(), "<none>");
}

TEST_F(VavoLogControllerTest, PeerNames) {
  EXPECT_EQ(history_->GetPeerName(Peer(1), true), "Remote peer");
  EXPECT_EQ(history_->GetPeerName(Peer(1), false), "remote peer");
  history_->SetPeerName(Peer(1), "laptop");
  history_->SetPeerName(Peer(1), "desk");
  EXPECT_EQ(history_->GetPeerName(Peer(1), false), "desk");
  EXPECT_EQ(history_->GetPeerName(Peer(2), true), "Remote peer");
}

TEST_F(VavoLogControllerTest, TheUserInterfaceFormShowsPeerIdsAsText) {
  VavoLogEvent event;
  event.peer = std::make_shared<const VavoLogPeerRef>(VavoLogPeerRef{Peer(7), "n"});
  BencodedDict dict;
  event.ToDict(dict, true);
  EXPECT_EQ(dict.GetDictConst("peer")->GetString("id"), Peer(7).ToBase32());
}

VavoFileEntry File(const char* path) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.size = 10;
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

TEST_F(VavoLogControllerTest, FileEventsOfAFolder) {
  Start();
  auto folder = Folder(42, "/home/u/Share");
  VavoFileEntry file = File("docs/a.txt");
  file.owner = Peer(3);
  history_->SetPeerName(Peer(3), "laptop");

  history_->OnLocalFileAdded(file, FolderHandle(*folder));
  history_->OnLocalFileChanged(file, FolderHandle(*folder));
  history_->OnLocalFileRemoved(file, FolderHandle(*folder));
  history_->OnFileDownloadCompleted(file, FolderHandle(*folder), true);
  history_->OnFileDownloadCompleted(file, FolderHandle(*folder), false);
  history_->OnRemoteFileAdded(file, FolderHandle(*folder), Peer(4));
  history_->OnRemoteFileUpdated(file, FolderHandle(*folder), Peer(4));
  history_->OnRemoteFileRemoved(file, FolderHandle(*folder), Peer(4));

  const std::vector<VavoLogEvent> events = Events(*history_);
  std::vector<std::string> texts;
  for (const VavoLogEvent& event : events) {
    texts.push_back(event.msg);
    EXPECT_EQ(event.type, HIST_STATUS_FILE);
    ASSERT_TRUE(event.folder);
    EXPECT_EQ(event.folder->folder_id, 42u);
    EXPECT_EQ(event.folder->name, "/home/u/Share");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Added file docs/a.txt", "Updated file docs/a.txt", "Removed file docs/a.txt",
                       "Finished syncing file docs/a.txt added by laptop", "laptop added file docs/a.txt",
                       "laptop updated file docs/a.txt", "laptop removed file docs/a.txt"}));
  ASSERT_TRUE(events[4].peer);
  EXPECT_EQ(events[4].peer->id, Peer(4));
  EXPECT_EQ(events[4].peer->name, "Remote peer");
  EXPECT_FALSE(events[0].peer);
}

TEST_F(VavoLogControllerTest, HiddenFoldersAndTransferJobsRecordLess) {
  Start();
  const VavoFileEntry file = File("a");
  auto hidden = Folder(1, "/h");
  hidden->hidden = true;
  auto job = Folder(2, "/j");
  job->transfer_job = true;

  history_->OnLocalFileAdded(file, FolderHandle(*hidden));
  history_->OnFileDownloadCompleted(file, FolderHandle(*hidden), true);
  history_->OnRemoteFileAdded(file, FolderHandle(*hidden), Peer(1));
  history_->OnLocalFileRemoved(file, FolderHandle(*hidden));
  history_->OnTransferError(FolderHandle(*hidden), 1);
  EXPECT_EQ(history_->GetEventCount(), 0u);

  // A job keeps additions, updates and downloads.
  history_->OnRemoteFileAdded(file, FolderHandle(*job), Peer(1));
  history_->OnLocalFileRemoved(file, FolderHandle(*job));
  history_->OnRemoteFileUpdated(file, FolderHandle(*job), Peer(1));
  history_->OnRemoteFileRemoved(file, FolderHandle(*job), Peer(1));
  EXPECT_EQ(history_->GetEventCount(), 0u);
  history_->OnLocalFileAdded(file, FolderHandle(*job));
  history_->OnLocalFileChanged(file, FolderHandle(*job));
  history_->OnFileDownloadCompleted(file, FolderHandle(*job), true);
  EXPECT_EQ(history_->GetEventCount(), 3u);
}

// A failed download is an information event of its folder, with the path
// and the reason; a hidden folder records none.
TEST_F(VavoLogControllerTest, AFailedDownloadIsRecordedUnlessTheFolderIsHidden) {
  Start();
  auto folder = Folder(42, "/home/u/Share");
  auto hidden = Folder(1, "/h");
  hidden->hidden = true;
  history_->OnFileDownloadFailed(FolderHandle(*hidden), "docs/a.txt", "disk error");
  EXPECT_EQ(history_->GetEventCount(), 0u);
  history_->OnFileDownloadFailed(FolderHandle(*folder), "docs/a.txt", "disk error");
  const std::vector<VavoLogEvent> events = Events(*history_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].msg, "Failed to download docs/a.txt - disk error");
  EXPECT_EQ(events[0].type, HIST_STATUS_INFO);
  ASSERT_TRUE(events[0].folder);
  EXPECT_EQ(events[0].folder->folder_id, 42u);
  EXPECT_FALSE(events[0].peer);
}

TEST_F(VavoLogControllerTest, FolderProblems) {
  Start();
  auto folder = Folder(5, "/f");
  history_->OnTransferError(FolderHandle(*folder), static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER));
  history_->OnFolderLowDiskSpace(FolderHandle(*folder));
  history_->OnFileTooBig(FolderHandle(*folder), File("dir/big.iso"));
  history_->OnFileInvalidModificationTime(File("dir/t.txt"), FolderHandle(*folder));
  VavoFileEntry directory = File("dir");
  directory.type = EntryType::kFolder;
  history_->OnFileInvalidModificationTime(directory, FolderHandle(*folder));

  const std::vector<VavoLogEvent> events = Events(*history_);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].msg, "Can't find '/f': no such folder in specified location");
  EXPECT_EQ(events[0].type, HIST_STATUS_ERROR);
  EXPECT_EQ(events[1].msg, "You are running low on disk space, so some files in '/f' might not sync.");
  EXPECT_EQ(events[1].type, HIST_STATUS_WARNING);
  EXPECT_EQ(events[2].msg, "big.iso in '/f' is not written to disk: size limit exceeded");
  EXPECT_EQ(events[3].msg, "t.txt in '/f' has invalid modification time");
  EXPECT_EQ(events[3].type, HIST_STATUS_ERROR);
}

TEST_F(VavoLogControllerTest, EachProblemFlagGivesAWarning) {
  settings_->SetByIndex<int32_t>(kHistoryMaxEvents, 10);
  Start();
  auto folder = Folder(5, "/f");
  VavoFileEntry file = File("d/x.txt");
  history_->OnFileProblemsChanged(FolderHandle(*folder), file, 0);
  EXPECT_EQ(history_->GetEventCount(), 0u);
  file.fs_error_type = 0x01 | 0x40 | 0x04;
  history_->OnFileProblemsChanged(FolderHandle(*folder), file, 0);
  std::vector<std::string> texts;
  for (const VavoLogEvent& event : Events(*history_)) {
    texts.push_back(event.msg);
    EXPECT_EQ(event.type, HIST_STATUS_WARNING);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "x.txt in '/f' is not synced: FS permissions can't be applied.",
                       "x.txt in '/f' is not synced: file is locked by another application",
                       "x.txt in '/f' is not synced: File has unresolved name conflict."}));
}

TEST_F(VavoLogControllerTest, AdjustedNamesSayHowTheyChanged) {
  Start();
  auto folder = Folder(5, "/f");
  struct Case {
    const char* name;
    const char* disk_name;
    const char* text;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", "abcdefghij",
       "Name of abcdefghijklmnopqrst... in '/f' is truncated: length is more than supported"},
      {"short-name", "short", "Name of short-name in '/f' is truncated: length is more than supported"},
      {"a:b", "a_b", "a:b in '/f' was renamed: illegal characters replaced on this device only"},
      {"a.txt", "a (1).txt", "a.txt was renamed to a (1).txt : name conflict resolved in '/f'"},
  };
  for (const Case& c : cases) {
    VavoFileEntry file = File(c.name);
    file.SetNameOnDisk(c.disk_name);
    history_->OnFileNameAdjusted(file, FolderHandle(*folder));
    std::vector<VavoLogEvent> events = Events(*history_);
    EXPECT_EQ(events.back().msg, c.text);
    EXPECT_EQ(events.back().type, HIST_STATUS_WARNING);
  }
}

}  // namespace

}  // namespace zuza
