// A finished download put in place by the files controller's post-download
// jobs, on real files of an initialised folder with real databases, the real
// core thread, job queue and disk workers: renames, the archive of replaced
// versions, local changes that win, failed renames, and named streams kept
// as extended attributes or in the streams storage.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "file_jobs/post_download_fixture.h"
#include "files/file_handle.h"
#include "files/open_vavo_handle.h"

namespace zuza {

namespace {

TEST_F(PostDownloadJobTest, ANewFileTakesItsNameItsTimesAndLeavesNothingBehind) {
  const std::string contents = "the downloaded contents";
  VavoFileEntry* entry = AddRemote("new.txt", contents);
  const std::string temp = WriteDownload(entry, contents);
  const std::string placeholder = Abs("new.txt.zelv");
  WriteWhole(placeholder, "");
  FakeFinishedDownload download(temp);

  CaptureLog log;
  Finish(entry, download);

  EXPECT_EQ(ContentsOf(Abs("new.txt")), contents);
  EXPECT_EQ(ModificationTimeOf(Abs("new.txt")), kPeerMtime);
  EXPECT_FALSE(EntryExists(temp));
  EXPECT_FALSE(EntryExists(placeholder));
  EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
  EXPECT_FALSE(log.Contains("moving old version"));
  EXPECT_FALSE(log.Contains("will use mt")) << "the entry's own time was written";
  EXPECT_EQ(download.holds_taken, 1);
  EXPECT_EQ(download.fs_refs, 0) << "the job lets the torrent go";
  EXPECT_EQ(download.post_download_error, 0);
  EXPECT_FALSE(download.attached_error.has_value());
  const VavoFileEntry done = Copy("new.txt");
  EXPECT_EQ(done.have_pieces, done.total_pieces);
  EXPECT_FALSE(done.HasFlag(VavoFileEntry::kDirectTransfer));
  EXPECT_FALSE(done.HasFlag(VavoFileEntry::kDlFailed));
  EXPECT_TRUE(HeardPrefix("OnFileDownloaded new.txt"));
}

TEST_F(PostDownloadJobTest, ThePlacedFileTakesTheExecuteBitsOfTheEntry) {
  struct Case {
    const char* name;
    uint32_t perm;           // what the peer's entry carries
    mode_t download_mode;    // how the download file was left
    bool executable;         // whether the placed file is
  };
  const Case cases[] = {
      {"becomes executable", 0755, 0644, true},
      {"stops being executable", 0644, 0755, false},
      {"stays plain", 0644, 0640, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".sh";
    VavoFileEntry* entry = AddRemote(name, "#!/bin/sh\n");
    OnCore([&] { entry->perm = c.perm; });
    const std::string temp = WriteDownload(entry, "#!/bin/sh\n");
    ASSERT_EQ(chmod(temp.c_str(), c.download_mode), 0);
    FakeFinishedDownload download(temp);

    Finish(entry, download);

    struct stat st {};
    ASSERT_EQ(stat(Abs(name).c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & 0100) != 0, c.executable) << std::oct << st.st_mode;
    // Read and write bits are the disk's own.
    EXPECT_EQ(st.st_mode & 0666, c.download_mode & 0666) << std::oct << st.st_mode;
    EXPECT_EQ(ModificationTimeOf(Abs(name)), kPeerMtime);
  }
}

TEST_F(PostDownloadJobTest, AFolderThatWritesNoAttributesKeepsTheTimeTheDiskHolds) {
  OnCore([&] { folder_->settings()->SetByIndex(kFsWriteFileAttributes, false); });
  VavoFileEntry* entry = AddRemote("untimed.txt", "contents");
  const std::string temp = WriteDownload(entry, "contents");
  const int64_t disk_mtime = ModificationTimeOf(temp);
  ASSERT_NE(disk_mtime, kPeerMtime);
  FakeFinishedDownload download(temp);

  CaptureLog log;
  Finish(entry, download);

  EXPECT_EQ(ModificationTimeOf(Abs("untimed.txt")), disk_mtime);
  EXPECT_TRUE(log.Contains("will use mt: " + std::to_string(disk_mtime) + " for file "));
  const VavoFileEntry done = Copy("untimed.txt");
  EXPECT_EQ(done.GetRMTime(), disk_mtime);
  EXPECT_EQ(done.mtime, kPeerMtime);
  EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
}

TEST_F(PostDownloadJobTest, AReplacedVersionIsArchivedUpToTheVersioningLimitAndKeptAsideAboveIt) {
  ScopedMainSetting limit(g_main_settings.max_file_size_for_versioning, 1);
  constexpr size_t kLimit = size_t{1} << 20;
  struct Case {
    const char* name;
    size_t old_size;
    bool archive_on;
    bool archived;
    bool kept_aside;
  };
  const Case cases[] = {
      {"at-limit.bin", kLimit, true, true, false},
      {"above-limit.bin", kLimit + 1, true, false, true},
      {"archive-off.bin", kLimit + 1, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] { folder_->SetArchiveEnabled(c.archive_on); });
    const std::string old_contents(c.old_size, 'o');
    VavoFileEntry* entry = AddIndexed(c.name, old_contents);
    BecomeRemote(entry, "new version");
    FakeFinishedDownload download(WriteDownload(entry, "new version"));

    CaptureLog log;
    Finish(entry, download);

    EXPECT_EQ(ContentsOf(Abs(c.name)), "new version");
    const std::vector<std::string> archived = ArchivedNames(root_);
    EXPECT_EQ(std::count(archived.begin(), archived.end(), std::string(c.name)), c.archived ? 1 : 0);
    if (c.archived) {
      EXPECT_EQ(ContentsOf(root_ + "/.vavo/Archive/" + c.name), old_contents);
    }
    for (const std::string& name : archived)
      EXPECT_EQ(name.find(".!tmp"), std::string::npos) << "a version kept aside is deleted: " << name;
    EXPECT_EQ(log.Contains("moving old version of file \"" + Abs(c.name) + "\" to trash"), !c.kept_aside);
    EXPECT_EQ(log.Contains("(too large for backup)"), c.kept_aside);
    EXPECT_EQ(log.Contains("delete temporary file"), c.kept_aside);
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
  }
}

TEST_F(PostDownloadJobTest, ALocalChangeWinsUnlessAReadOnlyFolderOverwritesIt) {
  ScopedMainSetting limit(g_main_settings.max_file_size_for_versioning, 1000);
  struct Case {
    const char* what;
    bool read_only;
  };
  const Case cases[] = {{"read-write folder", false}, {"read-only folder overwriting", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.read_only) {
      RestartFolder(UnmanagedFolderKey::Create(
                        VavoSecret::Create(*VavoSecret::GenerateWithPrefixG())->GetReadOnlyText()),
                    [](TransferSettings& s) { s.SetByIndex(kOverwriteChanges, true); });
      OnCore([&] {
        folder_->settings()->SetByIndex(kOverwriteChanges, true);
        folder_->SetArchiveEnabled(true);
      });
    }
    VavoFileEntry* entry = AddIndexed("c.txt", "known");
    WriteWhole(Abs("c.txt"), "changed here, and longer");
    BecomeRemote(entry, "from the peer");
    const std::string temp = WriteDownload(entry, "from the peer");
    FakeFinishedDownload download(temp);

    CaptureLog log;
    Finish(entry, download);

    const std::string found = "found original file while trying to fix suffix on file \"" + Abs("c.txt") + "\": ";
    if (!c.read_only) {
      EXPECT_TRUE(log.Contains(found));
      EXPECT_FALSE(log.Contains("(unsuitable)"));
      EXPECT_EQ(ContentsOf(Abs("c.txt")), "changed here, and longer");
      EXPECT_TRUE(EntryExists(temp)) << "nothing is moved";
      EXPECT_TRUE(ArchivedNames(root_).empty());
      EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 0"));
      EXPECT_EQ(download.post_download_error, 0);
      EXPECT_FALSE(download.attached_error.has_value());
      EXPECT_FALSE(Copy("c.txt").HasFlag(VavoFileEntry::kDlFailed));
      EXPECT_TRUE(HeardPrefix("OnFileWantsDownload c.txt"));
    } else {
      EXPECT_FALSE(log.Contains(found));
      EXPECT_EQ(ContentsOf(Abs("c.txt")), "from the peer");
      EXPECT_EQ(ContentsOf(root_ + "/.vavo/Archive/c.txt"), "changed here, and longer");
      EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
    }
    EXPECT_EQ(download.fs_refs, 0);
  }
}

TEST_F(PostDownloadJobTest, ARenameRefusedByAFileThatAppearedTellsWhetherOneWasThereAtTheStart) {
  struct Case {
    const char* name;
    bool there_at_start;
  };
  const Case cases[] = {{"appeared.txt", false}, {"replaced.txt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileEntry* entry = c.there_at_start ? AddIndexed(c.name, "old") : AddRemote(c.name, "downloaded");
    if (c.there_at_start) BecomeRemote(entry, "downloaded");
    const std::string temp = WriteDownload(entry, "downloaded");
    FakeFinishedDownload download(temp);
    // Another writer puts a file at the final path after the job looked at
    // it (and archived what was there): the rename never replaces it.
    const std::string final_path = Abs(c.name);
    download.on_temp_path = [final_path] { WriteWhole(final_path, "someone else's"); };

    CaptureLog log;
    Finish(entry, download);

    EXPECT_EQ(ContentsOf(final_path), "someone else's");
    EXPECT_TRUE(EntryExists(temp)) << "the download stays for a later try";
    EXPECT_TRUE(log.Contains("TorrentFile: failed to fix suffix on file \"" + temp + "\" (\"" + final_path +
                             "\") - " + std::to_string(EEXIST)));
    EXPECT_EQ(download.post_download_error, EEXIST);
    EXPECT_EQ(download.attached_error, std::optional<int32_t>(EEXIST));
    const VavoFileEntry after = Copy(c.name);
    EXPECT_TRUE(after.HasFlag(VavoFileEntry::kDlFailed));
    // target_existed gives the entry a record of what is on disk; a file
    // that only appeared later leaves the record as it was.
    if (c.there_at_start) {
      EXPECT_EQ(after.GetPVInfo().hash, after.file_hash);
    } else {
      EXPECT_EQ(after.GetPVInfo().type, EntryType::kUnknown);
    }
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 0"));
    EXPECT_EQ(download.fs_refs, 0);
  }
}

TEST_F(PostDownloadJobTest, AFailedCopyOnStorageWithoutRenamesDropsADownloadButKeepsALentFile) {
  ScopedStorageTraits storage(StorageTraits{.rename = false});
  RestartFolder(UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG()), nullptr);
  struct Case {
    const char* name;
    bool borrowed;
  };
  const Case cases[] = {{"downloaded.txt", false}, {"lent.txt", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileEntry* entry = AddRemote(c.name, "the only copy");
    const std::string temp = WriteDownload(entry, "the only copy");
    FakeFinishedDownload download(temp);
    download.borrowed = c.borrowed;
    // A directory that appears at the final path after the job looked at it
    // makes the copy fail.
    const std::string final_path = Abs(c.name);
    download.on_temp_path = [final_path] { std::filesystem::create_directories(final_path); };

    CaptureLog log;
    Finish(entry, download);

    EXPECT_TRUE(log.Contains("TorrentFile: failed to fix suffix on file \"" + temp + "\""));
    EXPECT_NE(download.post_download_error, 0);
    EXPECT_TRUE(std::filesystem::is_directory(final_path));
    EXPECT_EQ(EntryExists(temp), c.borrowed);
    if (c.borrowed) {
      EXPECT_EQ(ContentsOf(temp), "the only copy");
    }
    EXPECT_EQ(download.fs_refs, 0);
  }
}

// A storage's own file handle, over local files, that writes down the copies
// and deletes it is asked for.
class RecordingCopyHandle final : public FileHandle {
 public:
  RecordingCopyHandle(std::string path, std::vector<std::string>* calls, std::mutex* mutex)
      : FileHandle(std::move(path)), calls_(calls), mutex_(mutex) {}
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override {
    Record("copy " + sourcePath + " to " + path);
    return FileHandle::CopyFrom(sourcePath, sourceKind);
  }
  bool Delete(bool recursive, int32_t* err) override {
    Record("delete " + path);
    return FileHandle::Delete(recursive, err);
  }

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(*mutex_);
    calls_->push_back(std::move(call));
  }
  std::vector<std::string>* const calls_;
  std::mutex* const mutex_;
};

TEST_F(PostDownloadJobTest, ACopyOnStorageWithoutRenamesGoesThroughTheStoragesOwnHandles) {
  ScopedStorageTraits storage(StorageTraits{.rename = false});
  RestartFolder(UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG()), nullptr);
  VavoFileEntry* entry = AddRemote("copied.txt", "copied through the storage");
  const std::string temp = WriteDownload(entry, "copied through the storage");
  const std::string final_path = Abs("copied.txt");
  // Made on the folders' workers, which may still be in the factory as the
  // test ends: it holds what it uses.
  struct Record {
    std::mutex mutex;
    std::vector<std::string> calls;
  };
  const auto record = std::make_shared<Record>();
  std::vector<std::string>& calls = record->calls;
  std::mutex& mutex = record->mutex;
  SetVavoHandleFactory([record, temp, final_path](const std::string& path,
                                                  VavoHandleKind) -> std::shared_ptr<VavoHandle> {
    if (path != temp && path != final_path) return nullptr;
    return std::make_shared<RecordingCopyHandle>(path, &record->calls, &record->mutex);
  });
  struct Reset {
    ~Reset() { SetVavoHandleFactory(nullptr); }
  } reset;
  FakeFinishedDownload download(temp);
  Finish(entry, download);

  EXPECT_EQ(ContentsOf(final_path), "copied through the storage");
  EXPECT_FALSE(EntryExists(temp));
  // The entry's other downloads are deleted through the storage after.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "copy " + temp + " to " + final_path);
  EXPECT_EQ(calls[1], "delete " + temp);
}

// The transfer's handle on an object store that writes the object when its
// upload completes; completes: whether its Flush does, or leaves the upload
// in progress (parts missing) and answers true all the same.
class UploadingHandle final : public FileHandle {
 public:
  UploadingHandle(std::string path, std::string contents, bool completes)
      : FileHandle(std::move(path)), contents_(std::move(contents)), completes_(completes) {}
  bool IsOpen() override { return open_; }
  void Close() override {
    FileHandle::Close();
    open_ = false;
  }
  bool HasPendingUpload() override { return pending_; }
  bool Flush(int32_t* /*err*/) override {
    if (!completes_) return true;
    WriteWhole(path, contents_);
    pending_ = false;
    return true;
  }

 private:
  const std::string contents_;
  const bool completes_;
  bool open_ = true;
  bool pending_ = true;
};

TEST_F(PostDownloadJobTest, AnUploadStillInProgressAfterItsFlushIsAFailedFinish) {
  ScopedStorageTraits storage(StorageTraits{.object_store = true});
  RestartFolder(UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG()), nullptr);
  for (const bool completes : {true, false}) {
    SCOPED_TRACE(completes ? "completed" : "parts missing");
    const std::string name = completes ? "whole.bin" : "partial.bin";
    VavoFileEntry* entry = AddRemote(name, "uploaded contents");
    FakeFinishedDownload download("");
    download.storage_handle = std::make_shared<UploadingHandle>(Abs(name), "uploaded contents", completes);

    CaptureLog log;
    Finish(entry, download);

    EXPECT_EQ(log.Contains("upload incomplete after flush for file \"" + Abs(name) + "\""), !completes);
    EXPECT_TRUE(
        LoggedTogether(log, "Finished post-download-work for entry ", completes ? ", result: 1" : ", result: 0"));
    EXPECT_EQ(EntryExists(Abs(name)), completes);
    // Only a finish that reached the store lets the transfer's handle go.
    EXPECT_EQ(download.storage_handle->IsOpen(), !completes);
    EXPECT_EQ(download.fs_refs, 0);
  }
}

TEST_F(PostDownloadJobTest, AVersionKeptAsideGoesBackWhenTheNewFileCannotTakeItsPlace) {
  ScopedMainSetting limit(g_main_settings.max_file_size_for_versioning, 1);
  const std::string old_contents((size_t{1} << 20) + 1, 'o');
  struct Case {
    const char* name;
    bool taken_meanwhile;
  };
  const Case cases[] = {{"back.bin", false}, {"taken.bin", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] { folder_->SetArchiveEnabled(true); });
    VavoFileEntry* entry = AddIndexed(c.name, old_contents);
    BecomeRemote(entry, "new version");
    // The download file is gone: the rename into place fails after the old
    // version was moved aside.
    const std::string temp = WriteDownload(entry, "new version");
    std::filesystem::remove(temp);
    FakeFinishedDownload download(temp);
    const std::string final_path = Abs(c.name);
    if (c.taken_meanwhile) {
      download.on_temp_path = [final_path] { WriteWhole(final_path, "someone else's"); };
    }

    CaptureLog log;
    Finish(entry, download);

    EXPECT_TRUE(log.Contains("(too large for backup)"));
    std::vector<std::string> kept_aside;
    for (const std::string& name : ArchivedNames(root_))
      if (name.find(".!tmp") != std::string::npos) kept_aside.push_back(name);
    if (!c.taken_meanwhile) {
      EXPECT_EQ(ContentsOf(final_path), old_contents) << "the old version is back in place";
      EXPECT_TRUE(kept_aside.empty());
    } else {
      EXPECT_EQ(ContentsOf(final_path), "someone else's");
      ASSERT_EQ(kept_aside.size(), 1u);
      EXPECT_EQ(ContentsOf(root_ + "/.vavo/Archive/" + kept_aside[0]), old_contents);
      EXPECT_TRUE(log.Contains("unable to move temporary file \""));
    }
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 0"));
    EXPECT_EQ(download.fs_refs, 0);
  }
}

// Whether the file system under the test folder keeps user extended
// attributes.
bool UserXattrsWork(const std::string& file) {
  return setxattr(file.c_str(), "user.zuza.probe", "1", 1, 0) == 0 && removexattr(file.c_str(), "user.zuza.probe") == 0;
}

TEST_F(PostDownloadJobTest, AStreamBecomesTheFilesAttributeOrAFileOfTheStreamsStorage) {
  struct Case {
    const char* file;
    bool xattrs_setting;
    bool kept_in_storage_before;
    bool stored_already;
    bool native;
  };
  const Case cases[] = {
      {"setting-off.txt", false, false, false, false},
      {"kept-before.txt", true, true, false, false},
      {"stored-already.txt", false, false, true, false},
      {"native.txt", true, false, false, true},
  };
  uint8_t fill = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string contents = std::string("stream of ") + c.file;
    AddIndexed(c.file, "the owning file");
    if (c.native && !UserXattrsWork(Abs(c.file))) {
      std::cout << "user extended attributes refused here: native case skipped\n";
      continue;
    }
    const std::string stream_path = std::string(c.file) + "/user.zuza";
    VavoFileEntry* stream = nullptr;
    std::string storage_path;
    OnCore([&] {
      folder_->settings()->SetByIndex(kVavoExtendedAttributes, c.xattrs_setting);
      folder_->GetFSProbes().alternateDataStreams.Record(true);
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *folder_->GetFolderKey(), PathVector(stream_path), root_, std::vector<uint8_t>(20, fill++), 1,
          static_cast<int64_t>(contents.size()), EntryType::kStream);
      entry.state = EntryState::kCreated;
      if (c.kept_in_storage_before) entry.SetSuffixOnStream(true);
      stream = folder_->InsertEntry(entry);
      ASSERT_NE(stream, nullptr);
      storage_path = stream->GetStreamsPath('/', folder_->GetPrefsFolderName());
    });
    if (c.stored_already) WriteWhole(storage_path, contents);
    const std::string temp = WriteDownload(stream, contents);
    FakeFinishedDownload download(temp);

    CaptureLog log;
    Finish(stream, download);

    EXPECT_FALSE(EntryExists(temp));
    EXPECT_TRUE(LoggedTogether(log, "Finished post-download-work for entry ", ", result: 1"));
    EXPECT_EQ(Copy(stream_path).HasFlag(VavoFileEntry::kSuffixOnStream), !c.native);
    if (c.native) {
      char value[64] = {};
      const ssize_t length = getxattr(Abs(c.file).c_str(), "user.zuza", value, sizeof(value));
      EXPECT_EQ(std::string(value, length > 0 ? static_cast<size_t>(length) : 0), contents);
      EXPECT_FALSE(EntryExists(storage_path));
    } else {
      EXPECT_EQ(ContentsOf(storage_path), contents);
      EXPECT_TRUE(log.Contains("storing stream \"" + temp + "\" as file \"" + storage_path + "\""));
    }
    EXPECT_EQ(download.fs_refs, 0);
  }
}

}  // namespace

}  // namespace zuza
