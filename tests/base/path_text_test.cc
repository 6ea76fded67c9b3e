#include "base/path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

std::string OrNull(const char* text) {
  return text ? std::string(text) : std::string("<null>");
}

TEST(PathText, FileNameAndExtensionLookAtTheLastComponent) {
  struct Case {
    const char* path;
    const char* name;
    const char* extension;
    const char* stripped;
  };
  const Case cases[] = {
      {"/x/file.tar.gz", "file.tar.gz", "gz", "/x/file.tar"},
      {"/x.y/file", "file", "<null>", "/x.y/file"},
      {"file.txt", "file.txt", "txt", "file"},
      {"/x/", "", "<null>", "/x/"},
      {"/x/.hidden", ".hidden", "hidden", "/x/"},
      {"/x/name.", "name.", "", "/x/name"},
      {"", "", "<null>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrNull(PathFileName(c.path)), c.name) << c.path;
    EXPECT_EQ(OrNull(PathExtension(c.path)), c.extension) << c.path;
    EXPECT_EQ(PathStripExtension(c.path), c.stripped) << c.path;
  }
  // Results point into the given text.
  const char* path = "/a/b.c";
  EXPECT_EQ(PathFileName(path), path + 3);
  EXPECT_EQ(PathExtension(path), path + 5);
}

TEST(PathText, SplitAndAppend) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"},
      {"c.txt", "", "c.txt"},
      {"/c", "", "c"},
      {"/a/", "/a", ""},
  };
  for (const Case& c : cases) {
    auto [directory, name] = SplitPath(c.path);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  EXPECT_EQ(AppendExtension("/a/log", "zip"), "/a/log.zip");
  EXPECT_EQ(AppendExtension("/a/log", ""), "/a/log.");
  EXPECT_EQ(AppendExtension("/a/log", nullptr), "/a/log");
}

TEST(PathText, JoinPathComponentsSkipsEmptyOnesButKeepsTheSeparatorBeforeAnEmptyLast) {
  struct Case {
    std::vector<std::string> components;
    char separator;
    const char* joined;
  };
  const Case cases[] = {
      {{"", "a", "b"}, '/', "a/b"},
      {{"a", "", "b"}, '/', "a/b"},
      {{"a", ""}, '/', "a/"},
      {{"a", "", ""}, '/', "a/"},
      {{"a", "b", "c"}, '\\', "a\\b\\c"},
      {{"", ""}, '/', ""},
      {{}, '/', ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPathComponents(c.components, c.separator), c.joined) << c.joined;
  }
}

TEST(PathText, NullPathsAreReported) {
  CaptureLog log;
  EXPECT_EQ(PathFileName(nullptr), nullptr);
  EXPECT_EQ(PathExtension(nullptr), nullptr);
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(PathText, TrailingSlashesAndLastSlashKeepTheFirstThreeBytes) {
  struct Case {
    const char* path;
    const char* stripped;
    const char* cut;
  };
  const Case cases[] = {
      {"/a/b///", "/a/b", "/a/b//"},
      {"/a/b", "/a/b", "/a/"},
      {"/ab/c", "/ab/c", "/ab"},
      {"/a", "/a", "/"},
      {"/", "/", "/"},
      {"///", "///", "///"},
      {"////", "///", "///"},
      {"/ab/", "/ab", "/ab"},
      {"ab/", "ab/", "ab/"},
      {"name", "name", "name"},
  };
  for (const Case& c : cases) {
    std::string stripped = c.path;
    StripTrailingSlashes(&stripped);
    EXPECT_EQ(stripped, c.stripped) << c.path;
    std::string cut = c.path;
    CutAtLastSlash(&cut);
    EXPECT_EQ(cut, c.cut) << c.path;
  }
}

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> components;
  std::optional<std::string_view> cursor = path;
  for (int guard = 0; guard < 100; ++guard) {
    std::optional<std::string_view> component = NextPathComponent(&cursor);
    if (!component) break;
    components.emplace_back(*component);
  }
  EXPECT_EQ(cursor, std::nullopt) << path;
  return components;
}

TEST(PathText, NextComponentWalksAPath) {
  EXPECT_EQ(Components("a//b/c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Components("/a/b/"), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(Components("name"), std::vector<std::string>{"name"});
  // Components are views into the path.
  std::string_view path = "dir/file";
  std::optional<std::string_view> cursor = path;
  EXPECT_EQ(NextPathComponent(&cursor)->data(), path.data());
  EXPECT_EQ(cursor->data(), path.data() + 4);

  std::optional<std::string_view> empty = "";
  EXPECT_EQ(NextPathComponent(&empty), std::nullopt);
  std::optional<std::string_view> none;
  EXPECT_EQ(NextPathComponent(&none), std::nullopt);
}

TEST(PathText, PathUnderDirectory) {
  struct Case {
    const char* directory;
    const char* path;
    bool under;
  };
  const Case cases[] = {
      {"/a", "/a/c", true},  {"/a", "/a/c/d", true}, {"/a", "/ab/c", false},
      {"/a", "/a", false},   {"/a", "/a/", true},    {"/a/", "/a/c", false},
      {"/a/c", "/a", false}, {"", "/a", true},       {"/A", "/a/c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPathUnder(c.directory, c.path), c.under) << c.directory << " " << c.path;

  EXPECT_EQ(PathRelativeTo("/a", "/a/b/c"), "b/c");
  CaptureLog log;
  EXPECT_EQ(PathRelativeTo("/a", "/ab/c"), "/c");
  EXPECT_EQ(PathRelativeTo("/a/b/c", "/a"), "");
  EXPECT_EQ(log.Lines().size(), 2u);
}

}  // namespace

}  // namespace zuza
