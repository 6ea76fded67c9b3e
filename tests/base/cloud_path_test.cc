#include "base/cloud_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuza {

namespace {

using Tokens = std::vector<std::string>;

struct CloudPathCase {
  const char* path;
  const char* provider;
  const char* account;
  const char* container;
  const char* key;
  Tokens keyTokens;
};

TEST(ParseCloudPath, TakesComponentsApartWhateverTheSlashes) {
  const CloudPathCase cases[] = {
      {"cloud:/s3/a/b", "s3", "a", "b", "", {}},
      {"cloud://s3/a/b/", "s3", "a", "b", "", {}},
      {"cloud:///s3//a/b", "s3", "a", "b", "", {}},
      {"cloud://af/acct/share/dir//sub/file.txt/",
       "af",
       "acct",
       "share",
       "dir/sub/file.txt",
       {"dir", "sub", "file.txt"}},
      // Empty components vanish, so the parts move up.
      {"cloud://gs//bucket/key", "gs", "bucket", "key", "", {}},
      // Backslash is an ordinary byte; providers are not checked here.
      {"cloud://S3/a/b/x\\y", "S3", "a", "b", "x\\y", {"x\\y"}},
      {"cloud://ftp/a/b/k", "ftp", "a", "b", "k", {"k"}},
  };
  for (const CloudPathCase& c : cases) {
    CloudPath parsed = ParseCloudPath(c.path);
    EXPECT_EQ(parsed.provider, c.provider) << c.path;
    EXPECT_EQ(parsed.account, c.account) << c.path;
    EXPECT_EQ(parsed.container, c.container) << c.path;
    EXPECT_EQ(parsed.key, c.key) << c.path;
    EXPECT_EQ(parsed.keyTokens, c.keyTokens) << c.path;
  }
}

TEST(ParseCloudPath, ShortOrMisspelledPathsGiveTheEmptyRecord) {
  for (const char* path : {"cloud://s3/a", "cloud:s3/a/b/c", "cloud:x", "cloud:", "", "/s3/a/b/c",
                           "CLOUD://s3/a/b/c", "xcloud://s3/a/b"}) {
    CloudPath parsed = ParseCloudPath(path);
    EXPECT_TRUE(parsed.provider.empty() && parsed.account.empty() && parsed.container.empty() &&
                parsed.key.empty() && parsed.keyTokens.empty())
        << path;
  }
}

TEST(IsCloudPath, LooksOnlyAtTheSixLeadingBytes) {
  EXPECT_TRUE(IsCloudPath("cloud:"));
  EXPECT_TRUE(IsCloudPath("cloud:x"));
  EXPECT_TRUE(IsCloudPath(std::string("cloud:s3/a/b/c")));
  EXPECT_FALSE(IsCloudPath("CLOUD://s3/a/b"));
  EXPECT_FALSE(IsCloudPath("cloud"));
  EXPECT_FALSE(IsCloudPath(std::string()));
  EXPECT_FALSE(IsCloudPath(static_cast<const char*>(nullptr)));
}

TEST(CloudPathRootPath, NamesTheContainerWithoutKeyOrTrailingSlash) {
  EXPECT_EQ(ParseCloudPath("cloud://s3/acct/bucket/dir/file").RootPath(), "cloud://s3/acct/bucket");
  EXPECT_EQ(ParseCloudPath("cloud:/azure//acct/c/").RootPath(), "cloud://azure/acct/c");
  // The empty record still joins its leading part.
  EXPECT_EQ(ParseCloudPath("cloud:x").RootPath(), "cloud://");
  // A root parses back to the same container with an empty key.
  CloudPath again = ParseCloudPath(ParseCloudPath("cloud://af/acct/share/a/b").RootPath());
  EXPECT_EQ(again.provider, "af");
  EXPECT_EQ(again.account, "acct");
  EXPECT_EQ(again.container, "share");
  EXPECT_TRUE(again.key.empty());
  EXPECT_TRUE(again.keyTokens.empty());
}

TEST(CloudPathToString, JoinsTheRootAndTheKey) {
  EXPECT_EQ(ParseCloudPath("cloud:/s3//acct/bucket//dir/file").ToString(), "cloud://s3/acct/bucket/dir/file");
  // The container root keeps its trailing slash, unlike RootPath.
  EXPECT_EQ(ParseCloudPath("cloud://s3/acct/bucket").ToString(), "cloud://s3/acct/bucket/");
  CloudPath no_container;
  no_container.provider = "s3";
  no_container.account = "acct";
  no_container.key = "dir/file";
  EXPECT_EQ(no_container.ToString(), "cloud://s3/acct/dir/file");
}

TEST(CloudPathToString, ParsesBackToTheSameFields) {
  for (const char* path : {"cloud://af/acct/share/dir//sub/file.txt/", "cloud:/azure/a/c", "cloud://gs/p/b/x\\y/z"}) {
    const CloudPath parsed = ParseCloudPath(path);
    for (const std::string& printed : {parsed.ToString(), parsed.RootPath()}) {
      const CloudPath again = ParseCloudPath(printed);
      EXPECT_EQ(again.provider, parsed.provider) << printed;
      EXPECT_EQ(again.account, parsed.account) << printed;
      EXPECT_EQ(again.container, parsed.container) << printed;
      const bool root = printed == parsed.RootPath();
      EXPECT_EQ(again.key, root ? "" : parsed.key) << printed;
      EXPECT_EQ(again.keyTokens, root ? Tokens{} : parsed.keyTokens) << printed;
    }
  }
}

TEST(CloudPathSetKey, StoresTheTextVerbatimAndSplitsItsTokens) {
  CloudPath path = ParseCloudPath("cloud://s3/acct/bucket/old/key");
  path.SetKey("/x//y/");
  EXPECT_EQ(path.key, "/x//y/");
  EXPECT_EQ(path.keyTokens, (Tokens{"x", "y"}));
  EXPECT_EQ(path.provider, "s3");
  EXPECT_EQ(path.account, "acct");
  EXPECT_EQ(path.container, "bucket");
  EXPECT_EQ(path.ToString(), "cloud://s3/acct/bucket//x//y/");
  // A parent named with it: the container root.
  path.SetKey("");
  EXPECT_TRUE(path.keyTokens.empty());
  EXPECT_EQ(path.ToString(), "cloud://s3/acct/bucket/");
}

TEST(CloudPathIsValid, NeedsAServedProviderAnAccountAndAContainer) {
  for (const char* path : {"cloud:/s3/a/b", "cloud://azure/a/b/key", "cloud:/af/a/b", "cloud:/gs/a/b/"})
    EXPECT_TRUE(ParseCloudPath(path).IsValid()) << path;
  for (const char* path : {"cloud:/S3/a/b", "cloud:/ftp/a/b", "cloud:/s3/a", "cloud:/s3", "/s3/a/b"})
    EXPECT_FALSE(ParseCloudPath(path).IsValid()) << path;
}

}  // namespace

}  // namespace zuza
