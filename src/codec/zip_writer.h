#pragma once
// ZipFileWriter: writes a new ZIP file through minizip, deflating each entry.
// Gathered logs and feedback packages are archives of one entry; the logger
// streams its rotated file into one in blocks.
//
// The file is created by our own I/O functions handed to minizip
// (zipOpen2_64), not by the library's fopen, so the caller chooses its
// permission bits: 0600 for archives only the daemon may read (logs), 0666
// for shared ones. Every write, seek and close minizip makes is checked, so a
// full disk fails the archive instead of leaving a truncated one that looks
// whole: once anything failed, Finish answers false, and an archive that was
// not finished is deleted (Discard, also run by the destructor). A caller
// keeps its source until Finish answered true.
//
// Entries carry no time, no extra fields and no comments; the archive has an
// empty global comment.
//
// Use: Create(path, mode); OpenEntry(name, level, zip64); Write as often as
// needed; Finish. A rotated log, for example: Create(archive, 0600),
// OpenEntry("vavo.log", 9, false), Write each block read from the staging
// file, and delete the staging file only when Finish answered true.
//
// One thread uses a writer at a time; the object owns its descriptor and the
// minizip handle.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace zuza {

class ZipFileWriter {
 public:
  ZipFileWriter() = default;
  ~ZipFileWriter();
  ZipFileWriter(const ZipFileWriter&) = delete;
  ZipFileWriter& operator=(const ZipFileWriter&) = delete;

  // Removes whatever file is at path and creates a new empty archive there
  // with the permission bits mode (the umask still applies; an existing
  // file's wider mode is never kept). False with errno set when it cannot be
  // created; one Create per writer.
  bool Create(const char* path, uint32_t mode);
  // Starts the next entry: deflate at level (0 to 9, or -1 for zlib's
  // default). zip64 must be true when the entry may reach 4 GiB - 1 bytes;
  // without it such an entry fails at Finish.
  bool OpenEntry(const char* name, int level, bool zip64);
  // Appends to the open entry.
  bool Write(const void* data, size_t size);
  // Closes the entry and the archive. True only when the archive is complete
  // on disk; otherwise it has been deleted.
  bool Finish();
  // Closes and deletes an unfinished archive; nothing after Finish.
  void Discard();

  // What minizip's I/O functions work on: our descriptor and the first errno
  // of a failed call (0 while none failed).
  struct FileStream {
    UniqueFd fd;
    int error = 0;
  };

 private:
  // Closes the handle and the descriptor; false when any step failed so far.
  bool CloseAll();

  std::string path_;
  FileStream stream_;
  void* zip_ = nullptr;
  bool entry_open_ = false;
  bool failed_ = false;
};

}  // namespace zuza
