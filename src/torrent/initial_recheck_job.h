#pragma once
// InitialRecheckJob: before a torrent starts, checks its file against the
// entry and finds what of an earlier download can be resumed. For a file:
// whether the file on disk is the version the entry describes (else the
// torrent is rejected until the entry is updated), then the suffix file:
// one too short for the pieces the entry claims counts as missing, one too
// long is cut to the entry's size, and a fresh download gets an empty one.
// For a named stream: whether its owner file is there and unchanged.
//
// Threads: built and completed on the core message thread; Run on a disk
// thread, where it uses only its own copies, the storage and the files
// controller's thread-safe reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "entries/vavo_file_entry.h"
#include "files/vavo_file_info.h"
#include "torrent/recheck_result.h"
#include "torrent/torrent_job.h"

namespace zuza {

class FileEntryError;
enum class FileEntryErrorKind : int32_t;
class TorrentFile;
class VavoFilesController;

class InitialRecheckJob final : public TorrentJob {
 public:
  using Result = RecheckResult;
  using Completion = std::function<void(Result result)>;

  InitialRecheckJob(TorrentFile* torrent, const VavoFileEntry& entry, const VavoFileEntry& owner_entry,
                    std::shared_ptr<VavoFilesController> files, Completion completion);
  ~InitialRecheckJob() override;

  bool Run() override;
  void Complete() override;
  int32_t GetIoKind() const override { return 2; }

  VavoFileEntry entry;
  VavoFileEntry owner_entry;
  VavoFileInfo info;
  const std::shared_ptr<VavoFilesController> files;
  Result result;

 private:
  TorrentFile& Owner() const;
  // True: the file may be used.
  bool CheckFile();
  // False: the suffix could not be made ready.
  bool CheckSuffix();
  bool CheckInPlaceSuffix();
  void CheckStream(uint32_t flags);
  // rejected, the job's error code and an error object of the kind.
  void Reject(uint32_t code, FileEntryErrorKind kind, int32_t error_code);

  Completion completion_;
  // Taken on the core thread: the entry's tree may change meanwhile.
  const std::string path_;
  const std::string temp_path_;
  const std::string streams_path_;
  const bool in_place_;
};

}  // namespace zuza
