#include "base/placeholder_names.h"

namespace zuza {

namespace {

constexpr char kPlaceholderSuffix[] = ".zelv";
constexpr size_t kPlaceholderSuffixLength = sizeof kPlaceholderSuffix - 1;

struct FileTypeRow {
  const char* extension;
  const char* suffix;
};

constexpr FileTypeRow kFileTypes[] = {
    // Documents.
    {"doc", ".zelvd"},
    {"docx", ".zelvd"},
    {"rtf", ".zelvd"},
    {"txt", ".zelvd"},
    {"fodt", ".zelvd"},
    {"pages", ".zelvd"},
    {"odt", ".zelvd"},
    // PDF.
    {"pdf", ".zelvf"},
    // Spreadsheets.
    {"xls", ".zelvs"},
    {"xlsx", ".zelvs"},
    {"ods", ".zelvs"},
    {"fods", ".zelvs"},
    {"numbers", ".zelvs"},
    // Presentations.
    {"ppt", ".zelvp"},
    {"pptx", ".zelvp"},
    {"odp", ".zelvp"},
    {"fodp", ".zelvp"},
    {"keynote", ".zelvp"},
    // Images and layouts.
    {"jpg", ".zelvi"},
    {"jpeg", ".zelvi"},
    {"png", ".zelvi"},
    {"gif", ".zelvi"},
    {"bmp", ".zelvi"},
    {"tif", ".zelvi"},
    {"pct", ".zelvi"},
    {"odg", ".zelvi"},
    {"fodg", ".zelvi"},
    {"indd", ".zelvi"},
    {"pmd", ".zelvi"},
    {"fm", ".zelvi"},
    {"qxd", ".zelvi"},
    {"pub", ".zelvi"},
    {"pdd", ".zelvi"},
    {"psb", ".zelvi"},
    {"ai", ".zelvi"},
    {"svg", ".zelvi"},
    // Audio.
    {"mp3", ".zelva"},
    {"m4a", ".zelva"},
    {"wav", ".zelva"},
    {"aac", ".zelva"},
    {"flac", ".zelva"},
    // Video.
    {"mov", ".zelvv"},
    {"mp4", ".zelvv"},
    {"m4v", ".zelvv"},
    {"mkv", ".zelvv"},
    {"avi", ".zelvv"},
    {"wmv", ".zelvv"},
    // Archives.
    {"zip", ".zelvz"},
    {"zipx", ".zelvz"},
    {"7z", ".zelvz"},
    {"rar", ".zelvz"},
    {"gz", ".zelvz"},
    {"tar", ".zelvz"},
    {"ace", ".zelvz"},
};

}  // namespace

std::string GetPlaceholderSuffix() {
  return kPlaceholderSuffix;
}

const std::vector<std::string>& GetPlaceholderExtensions() {
  static const std::vector<std::string> extensions{kPlaceholderSuffix};
  return extensions;
}

bool HasPlaceholderSuffix(const std::string& name) {
  return name.size() > kPlaceholderSuffixLength &&
         name.compare(name.size() - kPlaceholderSuffixLength, kPlaceholderSuffixLength, kPlaceholderSuffix) ==
             0;
}

std::string StripPlaceholderSuffix(const std::string& name) {
  if (!HasPlaceholderSuffix(name)) return name;
  return name.substr(0, name.size() - kPlaceholderSuffixLength);
}

const std::map<std::string, std::string>& GetFileTypePlaceholderMap() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> rows;
    for (const FileTypeRow& row : kFileTypes) rows.insert(MakeStringPair(row.extension, row.suffix));
    return rows;
  }();
  return table;
}

std::pair<std::string, std::string> MakeStringPair(const char* first, const char* second) {
  return {first, second};
}

}  // namespace zuza
