// Reading the extended attributes of a real file of a real folder through
// its job queue and disk workers, and what the controller makes of them.
// Skipped where the file system keeps no user extended attributes.

#include "file_jobs/read_streams_job.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/scan_options.h"
#include "files/path_vector.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

class ReadStreamsJobTest : public LocalChangesTest {
 protected:
  void SetUp() override {
    LocalChangesTest::SetUp();
    // New stream names are taken only when the folder's list names them.
    dir_.WriteFile("folder/.vavo/StreamsList", "user.*\n");
    OnCore([&] {
      folder_->GetStreamWhiteList().Reload(true);
      folder_->settings()->SetByIndex(kVavoExtendedAttributes, true);
      folder_->GetFSProbes().alternateDataStreams.Record(true);
    });
  }

  // The file with the named attributes, indexed; false when the file
  // system refuses them.
  bool AddFileWithAttributes(const std::string& path, std::initializer_list<const char*> names) {
    AddIndexed(path, "data of " + path);
    for (const char* name : names) {
      if (setxattr(Abs(path).c_str(), name, "value", 5, 0) != 0) return false;
    }
    return true;
  }

  // A stream entry of the file, present here.
  void AddStreamEntry(const std::string& path) {
    OnCore([&] {
      VavoFileEntry stream = VavoFileEntry::ConstructForPathWithContent(
          *folder_->GetFolderKey(), PathVector(path), root_, std::vector<uint8_t>(20, 2), 1, 1, EntryType::kStream);
      stream.state = EntryState::kCreated;
      stream.have_pieces = stream.total_pieces;
      ASSERT_NE(folder_->InsertEntry(stream), nullptr);
    });
  }

  // The scan's request to read the file's streams, as the scan makes it
  // (with the file information it read, or without).
  void QueueReadStreams(const std::string& path, const ScanOptions& options, bool with_info = true) {
    OnCore([&] {
      FileLocation location(Abs(path), *folder_);
      if (with_info) location.LoadFileInfo(1);
      folder_->QueueReadStreams(location, options);
    });
  }

  static ScanOptions Pass() {
    ScanOptions options;
    options.state = std::make_shared<SharedScanState>();
    return options;
  }
};

// Two attributes become two stream entries and count on the pass; a file
// without attributes counts nothing but its vanished streams still go, so
// the controller processed its (empty) listing.
TEST_F(ReadStreamsJobTest, TheFileAttributesBecomeStreamEntriesAndCountOnThePass) {
  if (!AddFileWithAttributes("two.txt", {"user.one", "user.two"})) GTEST_SKIP() << "no user xattrs here";
  AddIndexed("none.txt", "plain");
  AddStreamEntry("none.txt/user.old");

  for (const bool with_info : {true, false}) {
    SCOPED_TRACE(with_info ? "with file information" : "read on the disk worker");
    ScanOptions options = Pass();
    CaptureLog log;
    QueueReadStreams("two.txt", options, with_info);
    WaitUntilControllerIdle(*folder_);
    EXPECT_EQ(options.state->streams.load(), 2u);
    for (const char* name : {"user.one", "user.two"}) {
      EXPECT_TRUE(log.Contains(std::string("processing alternate stream \"") + name + "\" for file \"" +
                               Abs("two.txt") + "\""))
          << name;
      EXPECT_EQ(StateOf(std::string("two.txt/") + name), EntryState::kCreated) << name;
    }
  }

  ScanOptions options = Pass();
  CaptureLog log;
  QueueReadStreams("none.txt", options);
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(options.state->streams.load(), 0u);
  EXPECT_FALSE(log.Contains("processing alternate stream"));
  EXPECT_EQ(StateOf("none.txt/user.old"), EntryState::kDeleted);
}

// The folder's own check of a file, as its watcher asks for it, reads the
// file's attributes on the way.
TEST_F(ReadStreamsJobTest, AFileCheckReadsTheFileAttributes) {
  if (!AddFileWithAttributes("watched.txt", {"user.one"})) GTEST_SKIP() << "no user xattrs here";
  CaptureLog log;
  EXPECT_TRUE(Event("watched.txt"));
  EXPECT_TRUE(log.Contains("processing alternate stream \"user.one\" for file \"" + Abs("watched.txt") + "\""));
  EXPECT_EQ(StateOf("watched.txt/user.one"), EntryState::kCreated);
}

// A job whose pass was abandoned while it waited is skipped: nothing
// counted, nothing processed.
TEST_F(ReadStreamsJobTest, AJobOfAnAbandonedPassIsSkipped) {
  if (!AddFileWithAttributes("tagged.txt", {"user.one"})) GTEST_SKIP() << "no user xattrs here";
  AddStreamEntry("tagged.txt/user.old");
  JobLog events;
  Gate gate;
  // The root job runs alone: the read waits behind it.
  OnCore([&] {
    folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("root", "", &events, &gate)));
  });
  ASSERT_TRUE(events.WaitFor("root perform"));
  ScanOptions options = Pass();
  CaptureLog log;
  QueueReadStreams("tagged.txt", options);
  options.state->status = SharedScanState::kAbandoned;
  gate.Open();
  WaitUntilControllerIdle(*folder_);
  EXPECT_EQ(options.state->streams.load(), 0u);
  EXPECT_FALSE(log.Contains("processing alternate stream"));
  EXPECT_EQ(StateOf("tagged.txt/user.old"), EntryState::kCreated);
  EXPECT_EQ(StateOf("tagged.txt/user.one"), EntryState::kInvalid);
}

// Nothing is queued unless the folder syncs extended attributes and its
// probe found them kept, and never for a place without an entry.
TEST_F(ReadStreamsJobTest, OnlyAFolderThatSyncsAttributesQueuesTheRead) {
  AddIndexed("file.txt", "contents");
  const struct {
    const char* name;
    bool setting;
    bool probe;
    const char* path;
    bool queued;
  } cases[] = {
      {"synced and kept", true, true, "file.txt", true},
      {"setting off", false, true, "file.txt", false},
      {"not kept by the file system", true, false, "file.txt", false},
      {"no entry", true, true, "unknown.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool idle = false;
    OnCore([&] {
      folder_->settings()->SetByIndex(kVavoExtendedAttributes, c.setting);
      folder_->GetFSProbes().alternateDataStreams.Record(c.probe);
      FileLocation location(Abs(c.path), *folder_);
      folder_->QueueReadStreams(location, Pass());
      idle = folder_->IsQueueIdle();
    });
    EXPECT_EQ(idle, !c.queued);
    WaitUntilControllerIdle(*folder_);
  }
}

}  // namespace

}  // namespace zuza
