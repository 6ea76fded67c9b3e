#include "files/folder_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(FolderHandle, CreateMakesTheDirectoryButNotItsParents) {
  TempDir dir;
  ScopedUmask mask(022);
  FolderHandle handle(dir.Path("d"));
  EXPECT_TRUE(handle.Create(false));
  EXPECT_EQ(ModeOf(dir.Path("d")), 0755);
  // One that exists counts.
  EXPECT_TRUE(handle.Create(false));
  EXPECT_EQ(handle.lastError, 0);

  FolderHandle orphan(dir.Path("missing/d"));
  EXPECT_FALSE(orphan.Create(false));
  EXPECT_EQ(orphan.lastError, ENOENT);
  EXPECT_FALSE(EntryExists(dir.Path("missing")));
}

TEST(FolderHandle, DeleteRemovesAnEmptyDirectoryOrWithRecursiveTheTree) {
  TempDir dir;
  dir.MakeDirs("d/sub");
  dir.WriteFile("d/sub/f", "x");
  FolderHandle handle(dir.Path("d"));
  int32_t err = 0;
  EXPECT_FALSE(handle.Delete(false, &err));
  EXPECT_EQ(err, ENOTEMPTY);
  EXPECT_EQ(handle.lastError, ENOTEMPTY);
  EXPECT_TRUE(handle.Delete(true, &err));
  EXPECT_FALSE(EntryExists(dir.Path("d")));

  dir.MakeDirs("empty");
  EXPECT_TRUE(FolderHandle(dir.Path("empty")).Delete(false, &err));
  EXPECT_FALSE(EntryExists(dir.Path("empty")));
}

TEST(FolderHandle, OpensButNeverReadsOrWrites) {
  TempDir dir;
  std::string path = dir.MakeDirs("d");
  FolderHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kRead, {}));
  EXPECT_NE(handle.GetDescriptor(), -1);
  uint8_t byte = 'x';
  IoResult result{5, 5};
  EXPECT_EQ(handle.Read({&byte, 1}), 0u);
  EXPECT_EQ(handle.Write({&byte, 1}), 0u);
  EXPECT_EQ(handle.ReadAt({&byte, 1}, 0, &result), 0u);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(handle.WriteAt({&byte, 1}, 0, nullptr), 0u);
  EXPECT_FALSE(handle.Seek(0));
  EXPECT_FALSE(handle.Truncate(0, nullptr));
  EXPECT_FALSE(handle.CopyFrom(dir.WriteFile("f", "x"), VavoHandleKind::kFile));
  EXPECT_EQ(handle.lastError, 0);
  EXPECT_TRUE(handle.Flush(nullptr));
  handle.Close();
  EXPECT_FALSE(handle.Flush(nullptr));
  EXPECT_EQ(handle.lastError, EBADF);
}

}  // namespace

}  // namespace zuza
