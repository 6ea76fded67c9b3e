#include "base/mime_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace zuza {

namespace {

TEST(GetMimeTypeForExtension, LooksUpTheTextAfterTheLastDot) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"index.html", "text/html"},
      {"index.HTML", "text/html"},  // case does not matter
      {"Photo.JpG", "image/jpeg"},
      {"clip.au", "audio/basic "},       // the trailing blank is kept
      {"archive.tar.gz", std::nullopt},  // only "gz" is looked up
      {"notes.txt.gif", "image/gif"},
      {"Makefile", std::nullopt},  // no dot
      {"", std::nullopt},
      {"trailing.", std::nullopt},  // empty extension
      {".css", "text/css"},
      {"dir.d/app.js", "text/javascript"},
      {"a.htmlx", std::nullopt},  // whole extension must match
      {"a.ht", std::nullopt},
      {"movie.3GP", "video/3gpp"},
      {"caf\xC3\xA9.\xC3\xA9", std::nullopt},  // non-ASCII bytes
      {"b.swa", "application/x-director"},     // the last row
      {"b.gif", "image/gif"},                  // the first row
      // Listed twice: the first row wins.
      {"song.mp2", "audio/mpeg"},
      {"movie.asf", "video/x-ms-asf"},
      {"movie.avi", "video/avi"},
      {"movie.qt", "video/quicktime"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMimeTypeForExtension(c.name), c.expected) << "'" << c.name << "'";
  }
}

}  // namespace

}  // namespace zuza
