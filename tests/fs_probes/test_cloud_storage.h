#pragma once
// Cloud storage for tests, over a local folder. While a ScopedTestCloudStorage
// lives, the folder at its root (and any below it) gets a TestCloudBridge
// (cloud storage that writes downloads straight into the files, with no
// separate download file), and every file handle made for a path below the
// root is a TestCloudFileHandle: a FileHandle over the real local file that
// also writes it as a multipart upload. Other kinds get the built-in handles,
// and other paths the local file system's bridge and the built-in handles.
//
// The uploads live in the TestCloudStorage, as a cloud service keeps them
// beside its objects: a handle made later for the same file sees an upload
// begun through an earlier one, and a test can leave one behind as a previous
// run would have. The storage records every upload begun and aborted and
// every staleness check, and lets the test choose how they answer. Handles
// call it from any thread; its own mutex guards it.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "files/file_handle.h"
#include "files/open_vavo_handle.h"
#include "fs_probes/fs_bridge.h"

namespace zuza {

// The arguments of one BeginUpload.
struct TestUploadCall {
  std::string path;
  uint64_t desired_size = 0;
  uint64_t part_size = 0;
  bool continue_upload = false;
  std::string upload_id;
  bool operator==(const TestUploadCall&) const = default;
};

class TestCloudStorage {
 public:
  // Every BeginUpload so far, failed ones included, in call order.
  std::vector<TestUploadCall> Uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  // The paths whose upload AbortUpload ended, in call order.
  std::vector<std::string> Aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }
  bool HasUpload(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return in_progress_.contains(path);
  }
  // An unfinished upload of the file, or none, as an earlier run left it.
  void SetUploadInProgress(const std::string& path, bool in_progress) {
    std::lock_guard lock(mutex_);
    if (in_progress) {
      in_progress_.insert(path);
    } else {
      in_progress_.erase(path);
    }
  }
  // BeginUpload fails with this code from now on; 0 lets it succeed again.
  void FailUploads(int32_t error) {
    std::lock_guard lock(mutex_);
    upload_error_ = error;
  }
  // What ShouldClose answers from now on.
  void SetStale(bool stale) {
    std::lock_guard lock(mutex_);
    stale_ = stale;
  }
  // How often any handle was asked whether it is stale.
  int StaleChecks() const {
    std::lock_guard lock(mutex_);
    return stale_checks_;
  }

  // The handles' side. BeginUpload records the call and answers the chosen
  // code (0: the upload is now in progress).
  int32_t BeginUpload(TestUploadCall call) {
    std::lock_guard lock(mutex_);
    if (upload_error_ == 0) in_progress_.insert(call.path);
    uploads_.push_back(std::move(call));
    return upload_error_;
  }
  // Ends the file's upload; false when none was in progress.
  bool AbortUpload(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (in_progress_.erase(path) == 0) return false;
    aborted_.push_back(path);
    return true;
  }
  bool CheckStale() {
    std::lock_guard lock(mutex_);
    ++stale_checks_;
    return stale_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TestUploadCall> uploads_;
  std::vector<std::string> aborted_;
  std::set<std::string> in_progress_;
  int32_t upload_error_ = 0;
  bool stale_ = false;
  int stale_checks_ = 0;
};

class TestCloudFileHandle final : public FileHandle {
 public:
  TestCloudFileHandle(std::string path, std::shared_ptr<TestCloudStorage> storage)
      : FileHandle(std::move(path)), storage_(std::move(storage)) {}

  bool OffersMultipartUpload() override { return true; }
  bool HasPendingUpload() override { return storage_->HasUpload(path); }
  // A closed handle has nothing to upload: EBADF, nothing recorded.
  bool BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload, std::string_view uploadId,
                   int32_t* err) override {
    if (!IsOpen()) return Fail(EBADF, err);
    const int32_t error = storage_->BeginUpload(
        TestUploadCall{path, desiredSize, partSize, continueUpload, std::string(uploadId)});
    return error == 0 || Fail(error, err);
  }
  // ENOENT when no upload of the file is in progress.
  bool AbortUpload(int32_t* err) override { return storage_->AbortUpload(path) || Fail(ENOENT, err); }
  bool ShouldClose() override { return storage_->CheckStale(); }

 private:
  const std::shared_ptr<TestCloudStorage> storage_;
};

// Cloud storage that writes downloads in place; otherwise the local file
// system's answers, so that a folder in a temporary directory works. Being
// cloud storage, a files controller on it prefers network to disk work and
// watches no file-system notifications. Uploads are not staged
// (HasStagedUploads): partial files may still be seeded.
class TestCloudBridge final : public FSBridgeImpl {
 public:
  using FSBridgeImpl::FSBridgeImpl;

  bool IsCloud() const override { return true; }
  bool UsesInplaceDownloads() const override { return true; }
};

// Installs the bridge and the handles for one test, and puts the built-in
// ones back when it goes. Made and dropped while no other thread makes
// bridges or handles.
class ScopedTestCloudStorage {
 public:
  explicit ScopedTestCloudStorage(std::string root)
      : root_(std::move(root)), storage_(std::make_shared<TestCloudStorage>()) {
    SetFSBridgeFactory([root = root_](const std::string& path) -> std::shared_ptr<FSBridgeImplBase> {
      if (path == root || IsPathUnder(root, path)) return std::make_shared<TestCloudBridge>(path);
      return std::make_shared<FSBridgeImpl>(path);
    });
    SetVavoHandleFactory([root = root_, storage = storage_](
                             const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
      if ((kind != VavoHandleKind::kFile && kind != VavoHandleKind::kEmptyFile) || !IsPathUnder(root, path))
        return nullptr;
      return std::make_shared<TestCloudFileHandle>(path, storage);
    });
  }
  ~ScopedTestCloudStorage() {
    SetVavoHandleFactory(nullptr);
    SetFSBridgeFactory(nullptr);
  }
  ScopedTestCloudStorage(const ScopedTestCloudStorage&) = delete;
  ScopedTestCloudStorage& operator=(const ScopedTestCloudStorage&) = delete;

  TestCloudStorage& storage() const { return *storage_; }

 private:
  const std::string root_;
  const std::shared_ptr<TestCloudStorage> storage_;
};

}  // namespace zuza
