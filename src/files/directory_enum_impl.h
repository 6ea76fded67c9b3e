#pragma once
// DirectoryEnumImpl: the listing of a local folder, read with readdir one
// entry at a time. "." and ".." are left out; so are names that are not
// valid UTF-8, each logged the first time the process meets its path. Every
// other entry is listed in readdir's order, links as links (never followed),
// with the type readdir gives. The stream is closed at the end or on the
// first failure; the last state stays readable. Threads: as
// DirectoryIterator.

#include <dirent.h>

#include <string>

#include "files/directory_iterator.h"

namespace zuza {

class DirectoryEnumImpl final : public DirectoryEnumImplBase {
 public:
  // An empty path opens nothing (not valid, no error). A folder that cannot
  // be opened (with kRefuse, a link in its place) leaves one element carrying
  // errno.
  explicit DirectoryEnumImpl(const std::string& path, RootSymlink link = RootSymlink::kFollow);
  ~DirectoryEnumImpl() override;
  DirectoryEnumImpl(const DirectoryEnumImpl&) = delete;
  DirectoryEnumImpl& operator=(const DirectoryEnumImpl&) = delete;

  DirectoryEntryType GetEntryType() const override;
  // The struct dirent readdir returned.
  const void* GetEntry() const override { return entry; }
  int32_t GetError() const override { return error; }
  std::string GetName() const override;
  bool Next() override;
  bool IsValid() const override { return dir != nullptr || error != 0; }

 private:
  // Stands on the next acceptable entry, or closes the stream with the
  // code readdir left (0 at the normal end).
  void Advance();
  void Close();

  const std::string path_;
  const dirent* entry = nullptr;  // null when there is none
  DIR* dir = nullptr;             // null once the listing is closed
  int32_t error = 0;
};

// What d_type says, with no stat: folders, regular files and links; every
// other value (DT_UNKNOWN included) is kUnknown.
DirectoryEntryType DirectoryEntryTypeFromDirent(unsigned char d_type);

}  // namespace zuza
