#include "base/mime_type.h"

#include <array>
#include <utility>

#include "base/string.h"

namespace zuza {

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

// Order matters: lookups stop at the first matching extension, so the later
// rows for mp2, qt, asf and avi are never reached. They are kept so the table
// stays the one the web UI was written against; "audio/basic " keeps its
// trailing blank for the same reason.
constexpr std::array<MimeRow, 53> kMimeTable = {{
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"ico", "image/vnd.microsoft.icon"},
    {"mp3", "audio/mpeg"},
    {"aac", "audio/aac"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"au", "audio/basic "},
    {"mka", "audio/x-matroska"},
    {"mp1", "audio/mp1"},
    {"mp2", "audio/mpeg"},
    {"m4a", "audio/mp4a-latm"},
    {"mpa", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"ram", "audio/x-pn-realaudio"},
    {"wav", "audio/wav"},
    {"wma", "audio/x-ms-wma"},
    {"asf", "video/x-ms-asf"},
    {"mp2", "video/mpeg"},
    {"mp4", "video/mp4"},
    {"mpg", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mov", "video/quicktime"},
    {"moov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"avi", "video/avi"},
    {"divx", "video/divx"},
    {"flv", "video/x-flv"},
    {"m1v", "video/mpeg"},
    {"m2v", "video/mpeg"},
    {"m4v", "video/x-m4v"},
    {"mkv", "video/x-matroska"},
    {"ogm", "video/ogg"},
    {"ogv", "video/ogg"},
    {"vob", "video/vob"},
    {"wmv", "video/x-ms-wmv"},
    {"3gp", "video/3gpp"},
    {"qt", "video/quicktime"},
    {"asf", "video/x-ms-asf"},
    {"avi", "video/x-msvideo"},
    {"ogx", "application/ogg"},
    {"swa", "application/x-director"},
}};

// The table's extensions are lower case already.
bool EqualsLowerExtension(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiLower(text[i]) != lower[i]) return false;
  return true;
}

}  // namespace

std::optional<std::string_view> GetMimeTypeForExtension(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view extension = file_name.substr(dot + 1);
  for (const MimeRow& row : kMimeTable)
    if (EqualsLowerExtension(extension, row.extension)) return row.type;
  return std::nullopt;
}

}  // namespace zuza
