#pragma once
// A folder scanner over real inotify in a temporary tree, with the fake
// clock as its "now", and folders that record what the scanner hands them.
//
// Only the test thread ticks, so nothing is dispatched behind a test's back;
// the notifier's watcher thread only fills the event table. Settle makes a
// sentinel folder in a registered root of its own and waits for the
// scanner's log line of its notification: the one inotify queue is read in
// order and the watcher hands on one notification after the other, so every
// notification of a change made before has reached the table by then.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "folder_scanner/fs_event_subscriber.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "platform/clock_cache.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

// What the registered folders were told, in order, one line per call:
// "<folder>: event <path>" or "<folder>: root moved", the paths relative to
// the test's temporary folder. Sentinels are left out.
class FolderJournal {
 public:
  explicit FolderJournal(std::string base) : base_(std::move(base)) {}

  void Add(const std::string& folder, const std::string& what, const std::string& path = "") {
    if (path.find("/sentinel-") != std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Relative(folder) + ": " + what + (path.empty() ? "" : " " + Relative(path)));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::string Relative(const std::string& path) const {
    return path.starts_with(base_ + "/") ? path.substr(base_.size() + 1) : path;
  }

  const std::string base_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RecordingFolder final : public FsEventSubscriber {
 public:
  RecordingFolder(std::string path, FolderJournal& journal) : path_(std::move(path)), journal_(journal) {}

  std::string GetVavoPath() const override { return path_; }
  bool IsPathIgnored(const std::string& absolute_path) override {
    return absolute_path != path_ && absolute_path.ends_with(".ignored");
  }
  bool ProcessFsEvent(const std::string& absolute_path, uint8_t flags) override {
    journal_.Add(path_, "event", absolute_path);
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back({absolute_path, flags, CachedNowSeconds.load()});
    return takes_events_;
  }
  void OnRootFolderEvent() override { journal_.Add(path_, "root moved"); }

  struct Delivery {
    std::string path;
    uint8_t flags;
    int64_t at;  // CachedNowSeconds
  };
  std::vector<Delivery> DeliveriesOf(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Delivery> found;
    for (const Delivery& delivery : deliveries_) {
      if (delivery.path == path) found.push_back(delivery);
    }
    return found;
  }
  bool Saw(const std::string& path) const { return !DeliveriesOf(path).empty(); }

  void set_takes_events(bool takes) {
    std::lock_guard<std::mutex> lock(mutex_);
    takes_events_ = takes;
  }

 private:
  const std::string path_;
  FolderJournal& journal_;
  mutable std::mutex mutex_;
  bool takes_events_ = true;
  std::vector<Delivery> deliveries_;
};

class ScannerFixture : public ::testing::Test {
 protected:
  // Paths whose last component begins with "slow" wait 30 s.
  static constexpr int64_t kCustomDelay = 30;

  ScannerFixture() {
    RefreshClockCache();
    SetStoragePath(storage_.path());
    storage_.WriteFile("FileDelayConfig", "{\"slow*\": 30}");
    scanner_ = std::make_unique<VavoFolderScanner>();
    sentinels_ = Register("sentinels");
  }
  ~ScannerFixture() override {
    scanner_.reset();
    SetStoragePath("");
  }

  std::shared_ptr<RecordingFolder> Register(const std::string& relative, bool recursively = true) {
    auto folder = std::make_shared<RecordingFolder>(dir_.MakeDirs(relative), journal_);
    scanner_->AddFilesController(folder->GetVavoPath(), folder, recursively);
    return folder;
  }

  // The scanner's log lines that contain the text, the temporary folder's
  // path cut out.
  std::vector<std::string> LogLinesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (std::string line : log_.Lines()) {
      if (line.find(text) == std::string::npos) continue;
      for (size_t at; (at = line.find(dir_.path() + "/")) != std::string::npos;)
        line.erase(at, dir_.path().size() + 1);
      found.push_back(line);
    }
    return found;
  }

  // Every notification of what was done before has reached the event table.
  void Settle() {
    const std::string sentinel = sentinels_->GetVavoPath() + "/sentinel-" + std::to_string(next_sentinel_++);
    ASSERT_EQ(mkdir(sentinel.c_str(), 0755), 0);
    ASSERT_TRUE(log_.WaitFor("[OnNotifyFileChange] \"" + sentinel + "\"")) << sentinel;
  }

  void Tick() { scanner_->SecondsTick(); }
  int64_t Now() const { return CachedNowSeconds.load(); }
  void AdvanceTo(int64_t now) {
    ASSERT_GE(now, Now());
    clock_.AdvanceSeconds(static_cast<uint64_t>(now - Now()));
    RefreshClockCache();
  }

  FakeClock clock_;
  TempDir storage_;
  TempDir dir_;
  FolderJournal journal_{dir_.path()};
  CaptureLog log_;
  ScopedLogMask mask_{8};
  std::unique_ptr<VavoFolderScanner> scanner_;
  std::shared_ptr<RecordingFolder> sentinels_;

 private:
  int next_sentinel_ = 0;
};

// Exactly one notification of the file: a write-open closed again.
inline void TouchForOneEvent(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_NE(fd, -1) << path;
  close(fd);
}

}  // namespace zuza
