#include "webui/html_ui_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bytevector.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

std::string Text(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(HtmlUIStorageTest, TheBuiltInArchiveServesItsEntriesByName) {
  HtmlUIStorage storage;
  storage.LoadEmbeddedZip();
  ByteVector bytes;
  ASSERT_EQ(storage.ReadFile("index.html", &bytes), HtmlUIStorage::ReadStatus::kRead);
  EXPECT_NE(Text(bytes).find("<html>"), std::string::npos);
  ByteVector again;
  ASSERT_EQ(storage.ReadFile("/index.html", &again), HtmlUIStorage::ReadStatus::kRead);
  EXPECT_EQ(Text(again), Text(bytes));
  EXPECT_EQ(storage.ReadFile("missing.html", &bytes), HtmlUIStorage::ReadStatus::kNotFound);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(storage.GetFileLocation("index.html"), "zorvexui://vavo/index.html");
}

TEST(HtmlUIStorageTest, AFolderServesOnlyWhatLiesInsideIt) {
  TempDir dir;
  dir.MakeDirs("ui/sub");
  dir.WriteFile("ui/a.html", "inside");
  dir.WriteFile("ui/sub/b.css", "nested");
  dir.WriteFile("secret.txt", "outside");
  dir.Symlink("ui/link.txt", dir.Path("secret.txt"));
  dir.Symlink("ui/inner.txt", dir.Path("ui/a.html"));

  for (const std::string& folder : {dir.Path("ui"), dir.Path("ui") + "/"}) {
    SCOPED_TRACE(folder);
    HtmlUIStorage storage;
    storage.SetFolder(folder);
    EXPECT_EQ(storage.GetFileLocation("a.html"), dir.Path("ui/a.html"));
    struct Case {
      const char* name;
      HtmlUIStorage::ReadStatus status;
      const char* text;
    };
    const Case cases[] = {
        {"a.html", HtmlUIStorage::ReadStatus::kRead, "inside"},
        {"sub/b.css", HtmlUIStorage::ReadStatus::kRead, "nested"},
        {"inner.txt", HtmlUIStorage::ReadStatus::kRead, "inside"},
        {"missing.html", HtmlUIStorage::ReadStatus::kFailed, ""},
        {"../secret.txt", HtmlUIStorage::ReadStatus::kFailed, ""},
        {"sub/../a.html", HtmlUIStorage::ReadStatus::kFailed, ""},
        {"link.txt", HtmlUIStorage::ReadStatus::kFailed, ""},
        {"/etc/passwd", HtmlUIStorage::ReadStatus::kFailed, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ByteVector bytes;
      EXPECT_EQ(storage.ReadFile(c.name, &bytes), c.status);
      EXPECT_EQ(Text(bytes), c.text);
    }
  }
}

}  // namespace
}  // namespace zuza
