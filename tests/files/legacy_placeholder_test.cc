// Placeholders of the older family found on disk take the current
// extension; real files in a temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "files/vavo_file_info.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(LegacyPlaceholder, UpgradesOnlyEmptyFilesOfTheLegacyFamily) {
  struct Case {
    const char* name;
    const char* contents;
    // Where the file is afterwards.
    const char* result;
  };
  const Case cases[] = {
      {"a.txt.zks", "", "a.txt.zelv"},
      {"b.txt.zks1", "", "b.txt.zelv1"},
      {"c.zksxy", "", "c.zksxy"},
      {"d.txt.zks", "content", "d.txt.zks"},
      {"e.txt", "", "e.txt"},
      {"f.zk", "", "f.zk"},
      {"zks", "", "zks"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.WriteFile(c.name, c.contents);
    VavoFileInfo info = GetVavoFileInfo(path, 1);
    EXPECT_TRUE(info.UpgradeLegacyPlaceholder());
    EXPECT_EQ(info.GetPath(), dir.Path(c.result));
    EXPECT_TRUE(info.Exists());
    EXPECT_TRUE(EntryExists(dir.Path(c.result)));
    if (std::string(c.name) != c.result) {
      EXPECT_FALSE(EntryExists(path));
    }
  }
}

// A placeholder of the new name is there already: the legacy file goes and
// the information follows the one that stays.
TEST(LegacyPlaceholder, LegacyFileBesideCurrentPlaceholderIsDeleted) {
  TempDir dir;
  const std::string legacy = dir.WriteFile("a.txt.zks", "");
  const std::string current = dir.WriteFile("a.txt.zelv", "kept");
  VavoFileInfo info = GetVavoFileInfo(legacy, 1);
  EXPECT_TRUE(info.UpgradeLegacyPlaceholder());
  EXPECT_FALSE(EntryExists(legacy));
  EXPECT_EQ(ContentsOf(current), "kept");
  EXPECT_EQ(info.GetPath(), current);
  EXPECT_EQ(info.GetSize(), 4);
}

// In a folder this user may not write to, the legacy file stays: logged,
// and the system error is left in errno.
TEST(LegacyPlaceholder, UnwritableFolderKeepsTheLegacyFile) {
  TempDir dir;
  dir.MakeDirs("ro");
  dir.WriteFile("ro/a.zks", "");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0555), 0);
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void*) {
        CaptureLog log;
        VavoFileInfo info = GetVavoFileInfo("ro/a.zks", 1);
        if (info.UpgradeLegacyPlaceholder()) return 1;
        if (errno != EACCES) return 2;
        if (info.GetPath() != "ro/a.zks") return 3;
        return log.Contains("unable to change placeholder extension of file ro/a.zks, error = 13") ? 0 : 4;
      },
      nullptr);
  ASSERT_EQ(chmod(dir.Path("ro").c_str(), 0755), 0);
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(EntryExists(dir.Path("ro/a.zks")));
}

}  // namespace

}  // namespace zuza
