#include "logging/zip_log_file.h"

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <optional>

#include "codec/zip_writer.h"
#include "files/file_ops.h"
#include "platform/thread_record.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

constexpr uint32_t kBlockSize = 1048576;

// Streams the staging file into the archive's open entry.
bool CopyIntoEntry(ZipFileWriter& writer, const std::string& staging_path) {
  UniqueFd fd = OpenFileDescriptor(staging_path.c_str(), OpenMode::kRead, false, O_NOFOLLOW, false);
  if (!fd) return false;
  std::unique_ptr<char[]> block(new char[kBlockSize]);
  for (;;) {
    std::optional<size_t> done = ReadFileDescriptor(fd.Get(), block.get(), kBlockSize, nullptr, false);
    if (!done) return false;
    if (*done > 0 && !writer.Write(block.get(), *done)) return false;
    if (*done < kBlockSize) return true;
  }
}

struct ZipJob {
  std::string staging_path;
  std::string entry_name;
};

uintptr_t ZipThread(void* argument) {
  std::unique_ptr<ZipJob> job(static_cast<ZipJob*>(argument));
  ZipLogFile(job->staging_path, job->entry_name);
  return 0;
}

}  // namespace

bool ZipLogFile(const std::string& staging_path, const std::string& entry_name) {
  const size_t suffix = strlen(kStagingExtension);
  if (staging_path.size() <= suffix ||
      staging_path.compare(staging_path.size() - suffix, suffix, kStagingExtension) != 0)
    return false;
  const std::string archive_path = staging_path.substr(0, staging_path.size() - suffix);
  if (IsRegularFile(archive_path.c_str()) && !DeleteFile(archive_path.c_str())) return false;

  // The log is private: its archives are 0600. An entry over 4 GiB needs
  // the 64-bit form; smaller ones stay plain ZIP.
  ZipFileWriter writer;
  bool zip64 = GetFileSize(staging_path.c_str()).value_or(0) >= 0xFFFFFFFFull;
  if (!writer.Create(archive_path.c_str(), 0600) || !writer.OpenEntry(entry_name.c_str(), 9, zip64) ||
      !CopyIntoEntry(writer, staging_path) || !writer.Finish())
    return false;  // the writer has deleted the partial archive; the staging file stays
  DeleteFile(staging_path.c_str());
  return true;
}

void StartZipLogFile(const std::string& staging_path, const std::string& entry_name) {
  auto* job = new ZipJob{staging_path, entry_name};
  if (!StartDetachedThread(ZipThread, job)) ZipThread(job);
}

}  // namespace zuza
