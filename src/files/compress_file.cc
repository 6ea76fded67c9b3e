#include "files/compress_file.h"

#include "base/log.h"
#include "base/path_text.h"
#include "codec/zip_writer.h"
#include "files/file_data.h"
#include "files/file_ops.h"

namespace zuza {

namespace {

// The mode minizip's own file functions would give: 0666 less the umask.
constexpr uint32_t kArchiveMode = 0666;
constexpr int kDefaultLevel = -1;
// Larger entries would need the zip64 form.
constexpr uint64_t kLargestPlainEntry = 0xFFFFFFFE;

}  // namespace

bool CompressFileToZip(const char* source, const char* zip_path) {
  if (!LOG_ASSERT(source && zip_path) || !IsRegularFile(source)) return false;
  FileData data(source, kLargestPlainEntry);
  if (data.Status() != 0) return false;
  ZipFileWriter writer;
  return writer.Create(zip_path, kArchiveMode) &&
         writer.OpenEntry(PathFileName(source), kDefaultLevel, false) &&
         writer.Write(data.Data(), data.Size()) && writer.Finish();
}

}  // namespace zuza
