#include "files/bencoded_file.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/vavo_serializer.h"
#include "files/guarded_text.h"
#include "files/safe_save.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(LoadBencodedFile, BuildsTheTreeOfAWholeGuardedFile) {
  TempDir dir;
  std::string path = dir.WriteFile("state", Guarded(kDigestOfA1, "d1:ai1ee"));
  BencEntity value;
  ASSERT_EQ(LoadBencodedFile(path.c_str(), &value), kLoadOk);
  ASSERT_TRUE(value.IsDict());
  EXPECT_EQ(value.AsDict()->GetInt("a"), 1);

  // A valid ".new" version wins.
  dir.WriteFile("state.new", Guarded(kDigestOfB2, "d1:bi2ee"));
  BencEntity newer;
  ASSERT_EQ(LoadBencodedFile(path.c_str(), &newer), kLoadOk);
  EXPECT_EQ(newer.AsDict()->GetInt("b"), 2);
  EXPECT_EQ(newer.AsDict()->Find("a"), nullptr);
}

TEST(LoadBencodedFile, AcceptsOnlyOneWholeValue) {
  TempDir dir;
  struct Case {
    std::string contents;
    int code;
  };
  const Case cases[] = {
      {"d1:ai1ee", kLoadOk},           // unguarded files still load
      {"li1ei2ee", kLoadOk},
      {"d1:ai1eeXYZ", kLoadDamaged},  // bytes after the dictionary
      {"d1:ai1e", kLoadDamaged},
      {"i5e", kLoadDamaged},
      {"", kLoadDamaged},
      {Guarded(kDigestOfA1, "d1:ai1ef"), kLoadUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    BencEntity value;
    EXPECT_EQ(LoadBencodedFile(dir.WriteFile("f", c.contents).c_str(), &value), c.code);
    if (c.code != kLoadOk) {
      EXPECT_EQ(value.type(), BencEntity().type());
    }
  }
  BencEntity value;
  EXPECT_EQ(LoadBencodedFile(dir.Path("missing").c_str(), &value), kLoadMissing);
}

TEST(VavoSerializerSaveToFile, SavesAGuardedRecordAndKeepsThePreviousOne) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.Path("state");
  {
    VavoSerializer out;
    out.AppendRaw("d").AppendString("a").AppendInt(1).AppendRaw("e");
    ASSERT_TRUE(out.SaveToFile(path.c_str()));
  }
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfA1, "d1:ai1ee"));
  EXPECT_EQ(ModeOf(path), 0600);
  {
    VavoSerializer out;
    out.AppendRaw("d").AppendString("b").AppendInt(2).AppendRaw("e");
    ASSERT_TRUE(out.SaveToFile(path.c_str()));
  }
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfB2, "d1:bi2ee"));
  EXPECT_EQ(ContentsOf(path + ".old"), Guarded(kDigestOfA1, "d1:ai1ee"));
}

TEST(VavoSerializerSaveToFile, RefusesIncompleteRecordsAndOnesThatAreNoDictionary) {
  TempDir dir;
  std::string path = dir.WriteFile("state", "current");
  VavoSerializer marked;
  marked.AppendRaw("d").AppendRaw("e").SetError(-3);
  EXPECT_FALSE(marked.SaveToFile(path.c_str()));
  EXPECT_FALSE(EntryExists(path + ".new"));

  VavoSerializer list;
  list.AppendRaw("l").AppendInt(1).AppendRaw("e");
  EXPECT_FALSE(list.SaveToFile(path.c_str()));
  EXPECT_EQ(ContentsOf(path), "current");
  EXPECT_EQ(ContentsOf(path + ".new"), "li1ee");
}

TEST(SaveFileAsync, SavesACopyOnItsOwnThread) {
  TempDir dir;
  std::string path = dir.Path("state");
  ByteVector data("d1:ai1ee", 8);
  ASSERT_TRUE(SaveFileAsync(path.c_str(), data));
  // The caller's buffer is no longer needed once the call returns.
  data.assign(data.size(), 'x');
  WaitForAsyncSaves();
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfA1, "d1:ai1ee"));
}

TEST(SaveFileAsync, RefusesPathsLongerThanItsPathArea) {
  std::string long_path = "/tmp/" + std::string(8200, 'p');
  EXPECT_FALSE(SaveFileAsync(long_path.c_str(), "d1:ai1ee", 8));
  std::string just_too_long = "/tmp/" + std::string(8187, 'p');
  ASSERT_EQ(just_too_long.size(), 8192u);
  EXPECT_FALSE(SaveFileAsync(just_too_long.c_str(), "d1:ai1ee", 8));
}

}  // namespace

}  // namespace zuza
