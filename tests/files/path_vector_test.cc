#include "files/path_vector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

using Tokens = std::vector<std::string>;

TEST(PathVector, SplitsAndPrintsLocalPaths) {
  const struct {
    const char* text;
    char separator;
    Tokens tokens;
    bool absolute;
    const char* text_form;
    const char* slash_form;
  } cases[] = {
      {"/a//b/", '/', {"a", "b"}, true, "/a/b", "/a/b"},
      {"/a/b", '/', {"a", "b"}, true, "/a/b", "/a/b"},
      {"a//b/", '/', {"a", "b"}, false, "a/b", "a/b"},
      {"/", '/', {}, true, "/", "/"},
      {"", '/', {}, false, "", ""},
      {":x:y", ':', {"x", "y"}, true, ":x:y", "/x/y"},
      {"x:y", ':', {"x", "y"}, false, "x:y", "x/y"},
      {"/a/b", '\0', {"a", "b"}, true, "/a/b", "/a/b"},
      // A "cloud:" that does not lead the text is an ordinary component.
      {"/cloud:/s3", '/', {"cloud:", "s3"}, true, "/cloud:/s3", "/cloud:/s3"},
  };
  for (const auto& c : cases) {
    PathVector path(c.text, c.separator);
    EXPECT_EQ(path.tokens, c.tokens) << c.text;
    EXPECT_EQ(path.absolute, c.absolute) << c.text;
    EXPECT_EQ(path.separator, c.separator ? c.separator : '/') << c.text;
    EXPECT_EQ(path.ToString(), c.text_form) << c.text;
    EXPECT_EQ(path.ToSlashString(), c.slash_form) << c.text;
    // The text form reads back to the same vector.
    EXPECT_EQ(PathVector(path.ToString(), path.separator), path) << c.text;
  }
  EXPECT_EQ(PathVector("/a/b").ToString(1), "/a");
  EXPECT_EQ(PathVector(":x:y", ':').ToSlashString(1), "/x");
}

TEST(PathVector, RootTopLevelAndAbsolute) {
  PathVector root("/");
  EXPECT_TRUE(root.IsRoot());
  EXPECT_FALSE(root.IsAbsolute());  // no components
  EXPECT_FALSE(root.IsTopLevel());
  PathVector top("/a");
  EXPECT_TRUE(top.IsTopLevel());
  EXPECT_TRUE(top.IsAbsolute());
  EXPECT_FALSE(top.IsRoot());
  EXPECT_FALSE(PathVector("a").IsTopLevel());
  EXPECT_FALSE(PathVector("a").IsAbsolute());
  EXPECT_FALSE(PathVector().IsRoot());
  // A relative vector is still absolute when its first component is a path.
  EXPECT_TRUE(PathVector::FromTokens({"cloud:/x", "y"}, '/').IsAbsolute());
  EXPECT_TRUE(PathVector::FromTokens({"/x"}, '/').IsAbsolute());
  EXPECT_FALSE(PathVector::FromTokens({"x"}, '/').IsAbsolute());
}

TEST(PathVector, CloudPathKeepsItsRootAsOneComponent) {
  PathVector path("cloud://s3/acct//bucket/dir//file.txt/", ':');
  EXPECT_EQ(path.separator, '/');
  EXPECT_EQ(path.tokens, (Tokens{"cloud://s3/acct/bucket", "dir", "file.txt"}));
  EXPECT_FALSE(path.absolute);
  EXPECT_TRUE(path.IsAbsolute());
  EXPECT_EQ(path.ToString(), "cloud://s3/acct/bucket/dir/file.txt");
  EXPECT_EQ(path.GetParentPath(), "cloud://s3/acct/bucket/dir");
  EXPECT_EQ(PathVector(path.ToString()), path);

  EXPECT_EQ(PathVector("cloud:/af/acct/share").tokens, Tokens{"cloud://af/acct/share"});
  // A cloud path that does not parse is the bare cloud root.
  EXPECT_EQ(PathVector("cloud:x").tokens, Tokens{"cloud://"});
}

TEST(PathVector, AssignReplacesTheWholePath) {
  PathVector path("/a/b");
  path.Assign("cloud://gs/acct/bucket/k");
  EXPECT_EQ(path.tokens, (Tokens{"cloud://gs/acct/bucket", "k"}));
  EXPECT_EQ(path.ToString(), "cloud://gs/acct/bucket/k");
  path.Assign("rel/x");
  EXPECT_EQ(path.tokens, (Tokens{"rel", "x"}));
  EXPECT_FALSE(path.absolute);
  path.Assign("/top");
  EXPECT_TRUE(path.IsTopLevel());
  path.Assign("");
  EXPECT_TRUE(path.tokens.empty());
  EXPECT_FALSE(path.absolute);
  EXPECT_EQ(path.ToString(), "");
}

TEST(PathVector, Parents) {
  PathVector path("/a/b/c");
  PathVector parent = path.GetParent();
  EXPECT_EQ(parent.tokens, (Tokens{"a", "b"}));
  EXPECT_FALSE(parent.absolute);
  EXPECT_EQ(path.GetParentPath(), "/a/b");
  EXPECT_EQ(PathVector("/a").GetParentPath(), "");
  EXPECT_EQ(PathVector("a/b").GetParentPath(), "a");
  EXPECT_EQ(PathVector("/").GetParentPath(), "");
  PathVector colon(":x:y:z", ':');
  EXPECT_EQ(colon.GetParent().separator, ':');
  EXPECT_EQ(colon.GetParentPath(), ":x:y");
  EXPECT_EQ(colon.GetParentSlashPath(), "/x/y");
  EXPECT_EQ(PathVector(":x", ':').GetParentSlashPath(), "");
}

TEST(PathVector, ParentOfNothingIsReportedAndEmpty) {
  CaptureLog log;
  PathVector parent = PathVector("/").GetParent();
  EXPECT_TRUE(parent.tokens.empty());
  EXPECT_FALSE(parent.absolute);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(PathVector, EqualityIncludesTheAbsoluteFlag) {
  PathVector absolute("/a/b");
  PathVector relative("a/b");
  EXPECT_FALSE(absolute == relative);
  EXPECT_FALSE(absolute.Equals(relative));
  EXPECT_EQ(relative, PathVector::FromTokens({"a", "b"}, '\0'));
  EXPECT_FALSE(relative == PathVector("a:b", ':'));
  PathVector copy = absolute;
  EXPECT_EQ(copy, absolute);
  copy.tokens.push_back("c");
  EXPECT_EQ(absolute.tokens.size(), 2u);
  EXPECT_FALSE(absolute.IsCanonical());
}

TEST(WebPathVector, SplitsAtSlash) {
  WebPathVector absolute("/x//y/");
  EXPECT_TRUE(absolute.absolute);
  EXPECT_EQ(absolute.tokens, (Tokens{"x", "y"}));
  WebPathVector relative("x/y");
  EXPECT_FALSE(relative.absolute);
  EXPECT_EQ(relative.tokens, (Tokens{"x", "y"}));
  EXPECT_FALSE(WebPathVector("").absolute);
  EXPECT_TRUE(WebPathVector().tokens.empty());
}

}  // namespace

}  // namespace zuza
