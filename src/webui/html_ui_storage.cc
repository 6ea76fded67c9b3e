#include "webui/html_ui_storage.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "codec/data_container.h"
#include "platform/util_posix.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

// A component ".." anywhere in a slash-separated name.
bool HasParentComponent(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void HtmlUIStorage::LoadEmbeddedZip() {
  from_archive_ = true;
  folder_.clear();
  archive_.Open(std::make_shared<MemoryData>(embedded_.data(), embedded_.size()));
}

void HtmlUIStorage::SetFolder(std::string_view path) {
  LOG_ASSERT(!path.empty());
  from_archive_ = false;
  folder_ = path;
  if (!folder_.ends_with('/')) folder_ += '/';
}

HtmlUIStorage::ReadStatus HtmlUIStorage::ReadFile(std::string_view name, ByteVector* out) {
  out->clear();
  if (from_archive_) {
    if (archive_.ReadFile(std::string(name), out)) return ReadStatus::kRead;
    return archive_.GetError() == ZipReader::kEntryNotFound ? ReadStatus::kNotFound : ReadStatus::kFailed;
  }
  if (folder_.empty() || HasParentComponent(name)) return ReadStatus::kFailed;
  const std::string root = GetCanonicalPathString(folder_);
  const std::string path = GetCanonicalPathString(JoinPathPlain(folder_, name));
  if (root.empty() || path.empty() || !path.starts_with(root.ends_with('/') ? root : root + "/")) {
    return ReadStatus::kFailed;
  }
  std::optional<ByteVector> bytes = ReadWholeFile(path.c_str(), kNoSizeCap);
  if (!bytes) return ReadStatus::kFailed;
  *out = std::move(*bytes);
  return ReadStatus::kRead;
}

std::string HtmlUIStorage::GetFileLocation(std::string_view name) const {
  if (!folder_.empty()) return JoinPath(folder_, name);
  return "zorvexui://vavo/" + std::string(name);
}

HtmlUIStorage& GetHtmlUIStorage() {
  // Lives until exit: the network thread may read from it to its end.
  static NoDestructor<HtmlUIStorage> storage;
  return *storage;
}

}  // namespace zuza
