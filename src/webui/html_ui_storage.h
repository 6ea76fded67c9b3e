#pragma once
// HtmlUIStorage: where the browser user interface's files come from - the
// ZIP archive built into the program (the files of src/webui/ui/), or, for
// a developer serving an unpacked copy, a folder on disk (the "uipath"
// command-line option). The last of LoadEmbeddedZip and SetFolder wins.
//
// Threads: the source is chosen at start-up, before the web server accepts
// connections; ReadFile may then run on any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "codec/zip_reader.h"

namespace zuza {

class ByteVector;

// The archive's bytes (defined in the build's generated sources).
std::span<const uint8_t> BuiltInWebUIArchive();

class HtmlUIStorage {
 public:
  enum class ReadStatus { kRead, kFailed, kNotFound };

  // Serves no files until LoadEmbeddedZip or SetFolder. The archive is the
  // built-in one unless another is given (a test's); its bytes outlive the
  // store.
  HtmlUIStorage() : HtmlUIStorage(BuiltInWebUIArchive()) {}
  explicit HtmlUIStorage(std::span<const uint8_t> archive) : embedded_(archive) {}

  // Serves the built-in archive; each call opens it anew.
  void LoadEmbeddedZip();
  // Serves the folder (not empty); kept with one trailing "/".
  void SetFolder(std::string_view path);
  // The file's bytes. kNotFound only when the archive has no such entry
  // (a leading "/" is ignored there); from a folder a missing file, a name
  // with a ".." component and a path that resolves outside the folder (a
  // symbolic link) are kFailed, and nothing outside is read.
  ReadStatus ReadFile(std::string_view name, ByteVector* out);
  // Where a window loads the file: the folder's path, or the archive's
  // "zorvexui://vavo/" address.
  std::string GetFileLocation(std::string_view name) const;
  // The archive is the source (LoadEmbeddedZip came last).
  bool UsesArchive() const { return from_archive_; }

 private:
  std::span<const uint8_t> embedded_;
  bool from_archive_ = false;
  std::string folder_;
  ZipReader archive_;
};

// The process's store, made on first use and kept until exit.
HtmlUIStorage& GetHtmlUIStorage();

}  // namespace zuza
