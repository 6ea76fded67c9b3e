#include "lang/language_pack_fixture.h"

#include <gtest/gtest.h>

#include "codec/zip_writer.h"
#include "support/fixtures.h"

namespace zuza {

std::vector<PackEntry> FixturePackEntries() {
  std::vector<PackEntry> entries;
  for (const char* name : {"english.txt", "German!de.txt", "French!fr.txt"}) {
    entries.push_back({name, ReadFixture(std::string("lang/pack/") + name)});
    EXPECT_FALSE(entries.back().contents.empty()) << name;
  }
  return entries;
}

void WritePack(const std::string& path, const std::vector<PackEntry>& entries) {
  ZipFileWriter writer;
  ASSERT_TRUE(writer.Create(path.c_str(), 0600)) << path;
  for (const PackEntry& entry : entries) {
    ASSERT_TRUE(writer.OpenEntry(entry.name.c_str(), 9, false)) << entry.name;
    ASSERT_TRUE(writer.Write(entry.contents.data(), entry.contents.size())) << entry.name;
  }
  ASSERT_TRUE(writer.Finish()) << path;
}

}  // namespace zuza
