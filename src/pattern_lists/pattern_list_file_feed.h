#pragma once
// PatternList::FileFeed: a feed read from a text file. At each rebuild of its
// list it makes the file with its default contents when no regular file is
// there, and reads it again when its modification time or size changed
// since the last read; a file that starts with the UTF-8 byte-order mark
// EF BB BF is read without it.
//
// When the file's information cannot be read the feed keeps its patterns;
// when the file changed but cannot be read (or is over 16 MiB) the feed has
// none until its time or size changes again. Failed writes of the default
// file are not reported: the next rebuild tries again.
//
// Where the file lives decides how it is named and opened (Location). Called
// by its list with the list's mutex held.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pattern_lists/pattern_list.h"
#include "pattern_lists/pattern_list_feed.h"

namespace zuza {

class PatternList::FileFeed : public PatternList::Feed {
 public:
  enum class Location {
    // A file of a synchronised folder, which its user edits: the path is kept
    // in canonical form, and the default file is readable by others (0666
    // less the creation mask).
    kFolder,
    // A file of the storage folder: the path is kept as given (the storage
    // folder joined with the name, never resolved); the file is opened
    // without following a link and must be the daemon user's own regular
    // file; the default file is made 0600. A link in its place is never
    // followed: like a missing file, it is replaced by the default file.
    kStorage,
  };

  ~FileFeed() override;

  // Also forgets what was read, so the next rebuild reads the new file.
  void SetPath(const std::string& path);
  const std::string& path() const { return path_; }

  // {"file_path": ..., "file_time": ..., "file_size": ...}.
  void Load(const BencodedDict& saved) override;
  void Save(BencodedDict& saved) const override;
  std::vector<std::string> GetPatterns(bool* changed) override;

 protected:
  explicit FileFeed(Location location) : location_(location) {}

  // Turns the file's contents into patterns_, which are empty on entry. The
  // lines of a text file: see ParsePatternLines.
  virtual void Parse(std::string_view contents);
  // Writes the file with its default contents (through WriteFile).
  virtual void CreateDefaultFile() = 0;
  // Replaces the file (removed, then made anew) with the byte-order mark and
  // the text.
  void WriteFile(std::string_view text) const;

 private:
  Location location_;
  std::string path_;
  int64_t file_time_ = -1;  // modification time at the last read; -1 before one
  uint64_t file_size_ = 0;
};

// The lines of a pattern file: split at every LF and CR (runs of them make
// no empty line), up to the first NUL; lines that begin with "#" are
// comments; the others are kept as they stand (compiling trims them later,
// so " #x" is the pattern "#x").
std::vector<std::string> ParsePatternLines(std::string_view text);

}  // namespace zuza
