#pragma once
// A finished download for the post-download jobs of the files controller's
// tests: its temporary file is wherever the test put it, its holds and the
// error it is given are counted, and a test may run a step when a job asks
// for the temporary path (to change the disk between the job's look at the
// final path and its rename). Read and written on the core thread, or under
// the core lock where the jobs release it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "entries/vavo_file_entry.h"
#include "file_jobs/finished_download.h"
#include "files/vavo_handle.h"

namespace zuza {

class FakeFinishedDownload final : public FinishedDownload {
 public:
  explicit FakeFinishedDownload(std::string temp_path) : temp_path_(std::move(temp_path)) {}

  void AddFsRef() override {
    ++fs_refs;
    ++holds_taken;
  }
  void ReleaseFsRef() override { --fs_refs; }
  std::string GetTempPath() const override {
    if (on_temp_path) on_temp_path();
    return temp_path_;
  }
  bool IsDataBorrowed() const override { return borrowed; }
  std::shared_ptr<VavoHandle> GetStorageHandle(uint32_t* /*error*/) override { return storage_handle; }
  void CloseStorageHandle() override {
    if (storage_handle) storage_handle->Close();
  }
  void SetPostDownloadError(int32_t code) override { post_download_error = code; }
  bool HasError() const override { return attached_error.has_value(); }
  void AttachFixSuffixError(int32_t code) override {
    if (!attached_error) attached_error = code;
  }
  const VavoFileEntry& GetEntryCopy() const override { return entry; }
  BaseTorrentFile* GetTorrentFile() override { return nullptr; }
  std::optional<std::span<const uint8_t>> IsDirect() const override {
    if (!direct_data) return std::nullopt;
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(direct_data->data()), direct_data->size());
  }

  // The temporary file is lent, as an archived copy is.
  bool borrowed = false;
  int32_t fs_refs = 0;
  int32_t holds_taken = 0;
  int32_t post_download_error = -1;
  std::optional<int32_t> attached_error;
  VavoFileEntry entry;
  // The transfer's handle on storage that writes downloads in place; none
  // by default.
  std::shared_ptr<VavoHandle> storage_handle;
  // The whole file in memory, for a direct download.
  std::optional<std::string> direct_data;
  // Runs on the job's disk worker.
  std::function<void()> on_temp_path;

 private:
  const std::string temp_path_;
};

}  // namespace zuza
