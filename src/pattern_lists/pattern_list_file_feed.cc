#include "pattern_lists/pattern_list_file_feed.h"

#include <sys/stat.h>

#include <optional>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "platform/descriptor_io.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Pattern files are a few kilobytes; anything this large is no pattern file
// and is not read into memory.
constexpr uint64_t kFeedFileSizeCap = uint64_t{16} << 20;

constexpr char kPathKey[] = "file_path";
constexpr char kTimeKey[] = "file_time";
constexpr char kSizeKey[] = "file_size";

}  // namespace

std::vector<std::string> ParsePatternLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line[0] != '#') lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

PatternList::FileFeed::~FileFeed() = default;

void PatternList::FileFeed::SetPath(const std::string& path) {
  path_ = location_ == Location::kFolder ? CanonicalizePath(path) : path;
  file_time_ = -1;
  file_size_ = 0;
}

void PatternList::FileFeed::Load(const BencodedDict& saved) {
  size_t length = 0;
  if (const char* path = saved.GetStringPtr(kPathKey, &length)) path_.assign(path, length);
  file_time_ = saved.GetInt64(kTimeKey, -1);
  file_size_ = static_cast<uint64_t>(saved.GetInt64(kSizeKey, 0));
}

void PatternList::FileFeed::Save(BencodedDict& saved) const {
  saved.SetStringObj(kPathKey, path_);
  saved.SetInt64(kTimeKey, file_time_);
  saved.SetInt64(kSizeKey, static_cast<int64_t>(file_size_));
}

std::vector<std::string> PatternList::FileFeed::GetPatterns(bool* changed) {
  if (path_.empty()) return patterns_;
  if (!IsRegularFile(path_.c_str())) CreateDefaultFile();
  struct stat st {};
  if (!GetFileStatus(path_.c_str(), &st)) return patterns_;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (st.st_mtime == file_time_ && size == file_size_) return patterns_;

  *changed = true;
  file_time_ = st.st_mtime;
  file_size_ = size;
  patterns_.clear();
  std::optional<ByteVector> bytes;
  if (location_ == Location::kFolder) {
    bytes = ReadWholeFile(path_.c_str(), kFeedFileSizeCap);
  } else if (UniqueFd fd = OpenFileForMode(path_.c_str(), OpenMode::kRead)) {
    bytes = ReadWholeDescriptor(fd.Get(), kFeedFileSizeCap);
  }
  if (bytes) {
    std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (contents.starts_with(kByteOrderMark)) contents.remove_prefix(kByteOrderMark.size());
    Parse(contents);
  }
  return patterns_;
}

void PatternList::FileFeed::Parse(std::string_view contents) {
  patterns_ = ParsePatternLines(contents);
}

void PatternList::FileFeed::WriteFile(std::string_view text) const {
  std::string contents(kByteOrderMark);
  contents += text;
  if (location_ == Location::kFolder) {
    WriteWholeFileShared(path_.c_str(), contents.data(), contents.size());
  } else {
    WriteWholeFile(path_.c_str(), contents.data(), contents.size());
  }
}

}  // namespace zuza
