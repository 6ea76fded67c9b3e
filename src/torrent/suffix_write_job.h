#pragma once
// SuffixWriteJob: the part of the two jobs that write into the suffix file,
// downloaded chunks (WriteChunkJob) and pieces copied from local data
// (WritePieceJob). The completion receives the job's error (0: the whole
// buffer was written; a write that stopped short without a system error
// reports 2).
//
// Direct I/O moves whole pages from page boundaries only, so a direct write
// of a buffer that is not whole pages writes its padding too. That is taken
// only where the padding lies past the end of the file and is cut off again
// (the write ends the file); any other write that direct I/O cannot take
// goes through the storage's buffered descriptor of the suffix file, so
// that the data after it stays as it is.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "torrent/torrent_io_job.h"

namespace zuza {

class TorrentFile;

class SuffixWriteJob : public TorrentIoJob {
 public:
  bool Run() override;
  bool FinishIo() override;
  void Complete() override;
  int32_t GetIoKind() const override { return 8; }

 protected:
  SuffixWriteJob(TorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer,
                 std::function<void(uint32_t)> completion);

  TorrentFile& Owner() const;
  // The kind's log lines, with the suffix path and the job's error.
  virtual void LogOpenFailure(const std::string& path) const = 0;
  virtual void LogWriteFailure(const std::string& path) const = 0;
  virtual void LogTruncateFailure(const std::string& path) const = 0;

 private:
  std::function<void(uint32_t)> completion_;
  // Kept until the job goes: an asynchronous write still uses it.
  std::shared_ptr<VavoHandle> handle_;
  // The buffer went out in whole pages, its padding past the end of the file.
  bool padded_ = false;
};

// Writes a chunk received from a peer into the suffix file.
class WriteChunkJob final : public SuffixWriteJob {
 public:
  WriteChunkJob(TorrentFile* torrent, std::function<void(uint32_t)> completion, uint64_t offset,
                std::shared_ptr<DiskBuffer> buffer);

 private:
  void LogOpenFailure(const std::string& path) const override;
  void LogWriteFailure(const std::string& path) const override;
  void LogTruncateFailure(const std::string& path) const override;
};

// Writes a piece copied from local data into the suffix file.
class WritePieceJob final : public SuffixWriteJob {
 public:
  WritePieceJob(TorrentFile* torrent, uint64_t offset, std::shared_ptr<DiskBuffer> buffer,
                std::function<void(uint32_t)> completion);

 private:
  // The piece the job's offset falls in.
  uint64_t Piece() const;
  void LogOpenFailure(const std::string& path) const override;
  void LogWriteFailure(const std::string& path) const override;
  void LogTruncateFailure(const std::string& path) const override;
};

}  // namespace zuza
