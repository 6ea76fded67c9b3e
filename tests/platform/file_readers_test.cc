#include "platform/file_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(ReadFileText, ReadsWholeFilesOfAnySize) {
  TempDir dir;
  for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 12288u, 100001u}) {
    std::string contents;
    for (size_t i = 0; i < size; ++i) contents += static_cast<char>('a' + i % 26);
    std::string path = dir.WriteFile("f" + std::to_string(size), contents);
    EXPECT_EQ(ReadFileText(path.c_str()), contents) << size;
  }
  EXPECT_EQ(ReadFileText(dir.Path("missing").c_str()), "");
  // A directory opens but cannot be read.
  EXPECT_EQ(ReadFileText(dir.path().c_str()), "");
}

TEST(ReadFileText, ReadsTheKernelsFilesThatHaveNoSize) {
  // /proc files report size 0 and are read to their end all the same.
  std::string status = ReadFileText("/proc/self/status");
  EXPECT_EQ(status.rfind("Name:", 0), 0u);
  EXPECT_NE(status.find("\nPid:"), std::string::npos);
}

TEST(ReadKeyValueFile, TrimsSkipsAndLetsTheLastRepeatWin) {
  TempDir dir;
  std::string path = dir.WriteFile("kv",
                                   "model name\t: Example CPU @ 2.00GHz\r\n"
                                   "no colon here\n"
                                   "ends with colon:\n"
                                   "  spaced key  :  a: b  \n"
                                   "\n"
                                   "repeat: first\n"
                                   "repeat: second\n"
                                   ": empty key\n");
  std::map<std::string, std::string> expected = {
      {"model name", "Example CPU @ 2.00GHz"},
      {"spaced key", "a: b"},
      {"repeat", "second"},
      {"", "empty key"},
  };
  EXPECT_EQ(ReadKeyValueFile(path.c_str()), expected);
  EXPECT_TRUE(ReadKeyValueFile(dir.Path("missing").c_str()).empty());
}

TEST(ReadCommandLine, ReadsTheArgumentsWithTheirNuls) {
  TempDir root;
  root.MakeDirs("proc/self");
  const std::string arguments("zuza\0--nodaemon\0--config\0/etc/z.conf\0", 37);
  root.WriteFile("proc/self/cmdline", arguments);
  ScopedSystemFilesRoot system(root.path());
  ByteVector bytes = ReadCommandLine();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), arguments);

  testing::internal::CaptureStdout();
  root.WriteFile("proc/self/cmdline", "");
  EXPECT_TRUE(ReadCommandLine().empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("failed to get cmdline ", 0), 0u);
}

TEST(ReadCommandLine, ReadsTheRealProcess) {
  ByteVector bytes = ReadCommandLine();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\0');
}

}  // namespace

}  // namespace zuza
