// The shared stores of the my-devices folder over a real directory: the
// JSON a user interface sets, in key order and up to the first member that
// is refused, the entry files written and deleted, what a load takes from
// the peers' files and what local changes it keeps, and a failed write.

#include "mydevices/md_shared_storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "files/file_ops.h"
#include "folder_scanner/scanner_fixture.h"
#include "support/benc_values.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

class MdSharedStorageTest : public ScannerFixture {
 protected:
  MdSharedStorageTest() {
    store_dir_ = dir_.MakeDirs("md/localstorage") + "/";
    folder_ = Register("md", /*recursively=*/false);
  }

  std::vector<std::string> Listed(const std::string& directory) const {
    std::vector<std::string> names;
    EXPECT_TRUE(ListDirectory(&names, directory.c_str(), true)) << directory;
    std::sort(names.begin(), names.end());
    return names;
  }
  bool Dirty(const std::string& key) const {
    const auto found = store_.GetEntries().find(key);
    return found != store_.GetEntries().end() && found->second.IsDirty();
  }

  ScopedLogMask md_mask_{kLogMyDevices | 8};
  std::string store_dir_;
  std::shared_ptr<RecordingFolder> folder_;
  MdSharedStorage store_{MdRecordKind::kLocalStorage};
};

TEST_F(MdSharedStorageTest, MembersApplyInKeyOrderUpToTheFirstOneRefused) {
  // A key is a file name, of at most the file system's 255 bytes.
  const std::string longest_key(255, 'k');
  const std::string longest = R"({")" + longest_key + R"(":"y"})";
  const std::string too_long = R"({"a":"x",")" + std::string(256, 'k') + R"(":"y"})";
  const struct {
    const char* json;
    int result;
    const char* stored;  // ToJsonText afterwards, from an empty store
  } cases[] = {
      {"", 1, "{}"},
      {R"({"a":"x","b":1,"c":"y"})", 1, R"({"a":"x"})"},
      // Key order, not the order of the text.
      {R"({"c":"y","b":1,"a":"x"})", 1, R"({"a":"x"})"},
      {R"({"b":"x","a":1.5})", 1, "{}"},
      {R"({"a":"x","b":true})", 1, R"({"a":"x"})"},
      {R"({"a":"x","b":{"c":"d"}})", 1, R"({"a":"x"})"},
      {R"({"a":"x","b":["c"]})", 1, R"({"a":"x"})"},
      {R"({"unknown":null})", 0, "{}"},
      {R"({"a":"x","z":"y"})", 0, R"({"a":"x","z":"y"})"},
      {R"({"a":""})", 0, R"({"a":""})"},
      {R"(["a"])", 1, "{}"},
      {R"("a")", 1, "{}"},
      {"null", 1, "{}"},
      {"7", 1, "{}"},
      {R"({"a":"x")", 1, "{}"},
      {R"({"a":"x"} {"b":"y"})", 1, "{}"},
      // Keys that are no file name of the directory.
      {R"({"a":"x","":"y"})", 1, "{}"},
      {R"({"a":"x",".":"y"})", 1, "{}"},
      {R"({"a":"x","..":"y"})", 1, "{}"},
      {R"({"a":"x","b/c":"y"})", 1, R"({"a":"x"})"},
      {R"({"a":"x","../up":"y"})", 1, "{}"},
      {R"({"a":"x","b\u0000c":"y"})", 1, R"({"a":"x"})"},
      {R"({"b\u0000":"y"})", 1, "{}"},
      {longest.c_str(), 0, longest.c_str()},
      {too_long.c_str(), 1, R"({"a":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    MdSharedStorage store(MdRecordKind::kCommands);
    EXPECT_EQ(store.SetFromJson(c.json), c.result);
    EXPECT_EQ(store.ToJsonText(), c.stored);
    for (const auto& [key, entry] : store.GetEntries()) {
      EXPECT_EQ(entry.GetKind(), MdRecordKind::kCommands) << key;
      EXPECT_TRUE(entry.IsDirty()) << key;
    }
    EXPECT_TRUE(store.Save(store_dir_, scanner_.get()));
  }
  // Only the store's own directory ever got a file.
  EXPECT_EQ(Listed(dir_.Path("md")), (std::vector<std::string>{"localstorage"}));
  EXPECT_EQ(Listed(store_dir_), (std::vector<std::string>{"a", longest_key, "z"}));
  log_.Clear();
  EXPECT_EQ(store_.SetFromJson("{\"a\""), 1);
  EXPECT_TRUE(log_.Contains("MD: Failed to parse json string, error 2"));
}

// A key is a file name of at most 255 bytes (bytes, not characters): the
// longest is an entry like any other; a longer one is refused with its
// reason logged and leaves nothing behind, no entry waiting dirty for a
// write that can never be.
TEST_F(MdSharedStorageTest, AKeyLongerThanAFileNameMayBeIsRefused) {
  std::string two_byte_chars;
  for (int i = 0; i < 128; ++i) two_byte_chars += "\u00e9";
  const struct {
    std::string key;  // as JSON text
    size_t bytes;
    bool taken;
  } cases[] = {
      {std::string(255, 'k'), 255, true},
      {std::string(256, 'l'), 256, false},
      {two_byte_chars, 256, false},
      {std::string(4096, 'm'), 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    log_.Clear();
    MdSharedStorage store(MdRecordKind::kLocalStorage);
    EXPECT_EQ(store.SetFromJson(R"({")" + c.key + R"(":"x"})"), c.taken ? 0 : 1);
    EXPECT_EQ(store.GetEntries().size(), c.taken ? 1u : 0u);
    EXPECT_EQ(log_.Contains("MD: Key of " + std::to_string(c.bytes) +
                            " bytes refused, a file name holds at most 255"),
              !c.taken);
    EXPECT_TRUE(store.Save(store_dir_, scanner_.get()));
    for (const auto& [key, entry] : store.GetEntries()) EXPECT_FALSE(entry.IsDirty()) << key;
  }
  EXPECT_EQ(Listed(store_dir_), std::vector<std::string>{std::string(255, 'k')});
}

TEST_F(MdSharedStorageTest, TheSameTextLeavesAnEntryCleanAndTheEmptyTextAlwaysMarksIt) {
  ASSERT_EQ(store_.SetFromJson(R"({"a":"x","e":""})"), 0);
  ASSERT_TRUE(store_.Save(store_dir_, scanner_.get()));
  EXPECT_FALSE(Dirty("a"));
  EXPECT_FALSE(Dirty("e"));
  ASSERT_EQ(store_.SetFromJson(R"({"a":"x"})"), 0);
  EXPECT_FALSE(Dirty("a"));
  ASSERT_EQ(store_.SetFromJson(R"({"e":""})"), 0);
  EXPECT_TRUE(Dirty("e"));
  ASSERT_EQ(store_.SetFromJson(R"({"a":"y"})"), 0);
  EXPECT_TRUE(Dirty("a"));
}

TEST_F(MdSharedStorageTest, AnEntryIsAFileOfItsKeyAndANullOneGoesAtTheNextSave) {
  ASSERT_EQ(store_.SetFromJson(R"({"a":"x","b":"y"})"), 0);
  EXPECT_TRUE(store_.Save(store_dir_, scanner_.get()));
  EXPECT_EQ(ContentsOf(store_dir_ + "a"), "d4:data1:xe");
  EXPECT_EQ(ContentsOf(store_dir_ + "b"), "d4:data1:ye");
  EXPECT_FALSE(Dirty("a"));
  Tick();
  EXPECT_EQ(folder_->DeliveriesOf(store_dir_ + "a").size(), 1u);

  // Saved again, a clean entry is not written.
  const std::string unchanged = store_dir_ + "b";
  ASSERT_EQ(unlink(unchanged.c_str()), 0);
  ASSERT_EQ(store_.SetFromJson(R"({"a":null})"), 0);
  EXPECT_EQ(store_.ToJsonText(), R"({"a":"x","b":"y"})") << "a deleted entry shows until it is saved";
  AdvanceTo(Now() + 20);
  Tick();
  EXPECT_TRUE(store_.Save(store_dir_, scanner_.get()));
  EXPECT_TRUE(log_.Contains("MD: [save localstorage] Remove file a"));
  EXPECT_EQ(store_.ToJsonText(), R"({"b":"y"})");
  EXPECT_TRUE(Listed(store_dir_).empty());
  Tick();
  EXPECT_EQ(folder_->DeliveriesOf(store_dir_ + "a").size(), 2u) << "the removal is reported";

  BencodedDict out = DecodeDict("d1:b3:old5:otheri1ee");
  store_.AddToDict(out);
  EXPECT_EQ(AsText(out.Encode()), "d1:b1:y5:otheri1ee");
}

TEST_F(MdSharedStorageTest, ALoadTakesEveryFileAndKeepsWhatIsNotWrittenYet) {
  dir_.WriteFile("md/localstorage/a", "d4:data1:xe");
  dir_.WriteFile("md/localstorage/.hidden", "d4:data1:he");
  dir_.WriteFile("md/localstorage/nodata", "d5:other1:xe");
  dir_.WriteFile("md/localstorage/broken", "d4:data1:xex");
  dir_.MakeDirs("md/localstorage/sub");
  const std::string outside = dir_.WriteFile("secret.txt", "d4:data6:secrete");
  dir_.Symlink("md/localstorage/link", outside);
  store_.Load(store_dir_);
  EXPECT_EQ(store_.ToJsonText(), R"({".hidden":"h","a":"x","broken":"","nodata":""})");
  for (const auto& [key, entry] : store_.GetEntries()) {
    EXPECT_FALSE(entry.IsDirty()) << key;
    EXPECT_EQ(entry.GetKind(), MdRecordKind::kLocalStorage) << key;
  }

  // A peer changed a and removed nodata and broken; this device changed
  // broken and set a new key before it saved.
  dir_.WriteFile("md/localstorage/a", "d4:data1:ze");
  ASSERT_EQ(unlink((store_dir_ + "nodata").c_str()), 0);
  ASSERT_EQ(unlink((store_dir_ + "broken").c_str()), 0);
  ASSERT_EQ(store_.SetFromJson(R"({"broken":"mine","new":"n"})"), 0);
  dir_.WriteFile("md/localstorage/new", "d4:data6:theirse");
  log_.Clear();
  store_.Load(store_dir_);
  EXPECT_EQ(store_.ToJsonText(), R"({".hidden":"h","a":"z","broken":"mine","new":"n"})");
  EXPECT_TRUE(log_.Contains("MD: [load localstorage] File nodata doesn't exist, erase"));
  EXPECT_FALSE(log_.Contains("File broken doesn't exist"));
  EXPECT_TRUE(store_.Save(store_dir_, scanner_.get()));
  EXPECT_EQ(ContentsOf(store_dir_ + "broken"), "d4:data4:minee");
  EXPECT_EQ(ContentsOf(store_dir_ + "new"), "d4:data1:ne");
  EXPECT_EQ(ContentsOf(outside), "d4:data6:secrete");

  // A store without its directory keeps only what is not written yet.
  MdSharedStorage commands(MdRecordKind::kCommands);
  ASSERT_EQ(commands.SetFromJson(R"({"c":"1"})"), 0);
  commands.Load(dir_.Path("md/commands/"));
  EXPECT_EQ(commands.ToJsonText(), R"({"c":"1"})");
}

TEST_F(MdSharedStorageTest, AnEntryThatCannotBeWrittenStaysDirtyForTheNextSave) {
  ASSERT_EQ(store_.SetFromJson(R"({"a":"x","b":"a longer value than the disk takes"})"), 0);
  {
    ScopedFileSizeLimit limit(16);
    EXPECT_FALSE(store_.Save(store_dir_, scanner_.get()));
  }
  EXPECT_TRUE(log_.Contains("MD: [save localstorage] Failed to save file b"));
  EXPECT_FALSE(Dirty("a"));
  EXPECT_TRUE(Dirty("b"));
  EXPECT_TRUE(store_.Save(store_dir_, scanner_.get()));
  EXPECT_FALSE(Dirty("b"));
  EXPECT_EQ(ContentsOf(store_dir_ + "b"), "d4:data34:a longer value than the disk takese");
}

}  // namespace
}  // namespace zuza
