// The my-devices record files over real files and a real folder scanner:
// what a read accepts, an update that keeps foreign keys and skips a write
// of the same bytes, the in-place write and its report to the scanner, a
// failed write, and the secrets kept out of the log lines.
//
// The folder that hears the scanner watches only its own root, while the
// records live one directory below: what it is told of them comes from the
// record routines alone.

#include "mydevices/md_record_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "files/file_ops.h"
#include "folder_scanner/scanner_fixture.h"
#include "mydevices/md_invite_info.h"
#include "mydevices/md_serializable.h"
#include "support/benc_values.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

// A record whose Save writes {"n": n} and answers result.
class CountRecord final : public MdSerializable {
 public:
  explicit CountRecord(int32_t n, int result = 0) : n_(n), result_(result) {}
  int Load(const BencodedDict& dict) override {
    n_ = dict.GetInt("n");
    return 0;
  }
  int Save(BencodedDict* dict) const override {
    dict->Remove("n");
    dict->SetInt("n", n_);
    return result_;
  }
  MdRecordKind GetKind() const override { return MdRecordKind::kDevices; }

 private:
  int32_t n_;
  int result_;
};

class RecordFilesTest : public ScannerFixture {
 protected:
  RecordFilesTest() {
    records_ = dir_.MakeDirs("md/records");
    folder_ = Register("md", /*recursively=*/false);
  }

  std::string Record(const std::string& name) const { return records_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    return dir_.WriteFile("md/records/" + name, bytes);
  }
  // What the scanner hands the folder for the path at the next tick.
  std::vector<RecordingFolder::Delivery> DeliveredAtNextTick(const std::string& path) {
    const size_t before = folder_->DeliveriesOf(path).size();
    Tick();
    std::vector<RecordingFolder::Delivery> all = folder_->DeliveriesOf(path);
    return std::vector<RecordingFolder::Delivery>(all.begin() + static_cast<ptrdiff_t>(before), all.end());
  }
  static ino_t InodeOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  }
  static int64_t MTimeOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
  }
  static void SetMTime(const std::string& path, int64_t seconds) {
    const struct utimbuf times = {static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
  }

  ScopedLogMask md_mask_{kLogMyDevices | 8};
  std::string records_;
  std::shared_ptr<RecordingFolder> folder_;
};

// A whole dictionary one byte larger than a record file may be.
std::string DictionaryPastTheCap() {
  const size_t value = kMdRecordFileCap - 13;  // "d1:a" + 8 digits + ":" + value + "e"
  std::string bytes = "d1:a" + std::to_string(value) + ":" + std::string(value, 'x') + "e";
  EXPECT_EQ(bytes.size(), kMdRecordFileCap + 1);
  return bytes;
}

TEST_F(RecordFilesTest, OnlyOneWholeDictionaryIsLoadedAndAnythingElseLeavesTheTargetAlone) {
  struct Case {
    const char* name;
    std::string bytes;  // "<missing>": no file at all
    bool loaded;
    bool logged;  // the failure line, for files that cannot be read or are empty
  };
  const Case cases[] = {
      {"dictionary", "d1:ai1e1:b1:xe", true, false}, {"list", "li1ee", false, false},
      {"trailing byte", "d1:ai1eex", false, false},  {"truncated", "d1:ai1e", false, false},
      {"not bencoding", "{\"a\":1}", false, false},  {"empty", "", false, true},
      {"missing", "<missing>", false, true},
      // A file from another device is never read past the cap.
      {"past the cap", DictionaryPastTheCap(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.bytes == "<missing>" ? Record(std::string("none-") + c.name) : Write(c.name, c.bytes);
    BencodedDict target = DecodeDict("d4:keepi7ee");
    log_.Clear();
    EXPECT_EQ(LoadBencodeFile(path, &target), c.loaded);
    EXPECT_EQ(AsText(target.Encode()), c.loaded ? c.bytes : "d4:keepi7ee");
    EXPECT_EQ(log_.Contains("MD: Loading bencode from file " + path), true);
    EXPECT_EQ(log_.Contains("MD: Failed to load bencode from file " + path), c.logged);
  }
}

TEST_F(RecordFilesTest, AnUpdateToTheSameBytesWritesNothingAndTellsNobody) {
  const std::string path = Write("same.dat", "d1:ni5ee");
  const ino_t inode = InodeOf(path);
  SetMTime(path, 1000000000);
  EXPECT_EQ(UpdateBencodedFile(CountRecord(5), path, scanner_.get()), 0);
  EXPECT_TRUE(log_.Contains("MD: File content was not changed, skip saving: " + path));
  EXPECT_EQ(ContentsOf(path), "d1:ni5ee");
  EXPECT_EQ(MTimeOf(path), 1000000000);
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_TRUE(DeliveredAtNextTick(path).empty());

  // The same file with another value is written and reported.
  EXPECT_EQ(UpdateBencodedFile(CountRecord(6), path, scanner_.get()), 0);
  EXPECT_EQ(ContentsOf(path), "d1:ni6ee");
  EXPECT_EQ(DeliveredAtNextTick(path).size(), 1u);
}

TEST_F(RecordFilesTest, KeysTheRecordDoesNotWriteSurviveAndItsOwnAreReplaced) {
  // A request written over a file that another version filled: its own
  // keys take the record's values, whatever their old type.
  const std::string path = Write("request.dat", "d6:future3:abc6:invite3:old11:permissionsi1e6:userId1:Ue");
  const VavoMasterFolder::RequestInfo request("MFRGGZDFMZTWQ2LK", "CBUKBWIRJGA3T4RKMKNNGC2DPOZ6YJC4S", 3);
  EXPECT_EQ(UpdateBencodedFile(request, path, scanner_.get()), 0);
  EXPECT_EQ(ContentsOf(path),
            "d6:future3:abc6:invite33:CBUKBWIRJGA3T4RKMKNNGC2DPOZ6YJC4S11:permissionsi3e6:userId16:"
            "MFRGGZDFMZTWQ2LKe");
}

TEST_F(RecordFilesTest, AFileThatDoesNotParseWholeIsWrittenAnewFromTheRecordAlone) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"trailing.dat", "d7:foreign1:xex"},
      {"list.dat", "l7:foreigne"},
      {"garbage.dat", "not bencoding"},
      {"empty.dat", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    EXPECT_EQ(UpdateBencodedFile(CountRecord(9), path, scanner_.get()), 0);
    EXPECT_EQ(ContentsOf(path), "d1:ni9ee");
  }
  const std::string huge = Write("huge.dat", DictionaryPastTheCap());
  EXPECT_EQ(UpdateBencodedFile(CountRecord(9), huge, scanner_.get()), 0);
  EXPECT_EQ(ContentsOf(huge), "d1:ni9ee");
  const std::string missing = Record("new.dat");
  EXPECT_EQ(UpdateBencodedFile(CountRecord(1), missing, scanner_.get()), 0);
  EXPECT_TRUE(log_.Contains("MD: File " + missing + " doesn't exists, create a new one"));
  EXPECT_EQ(ContentsOf(missing), "d1:ni1ee");
}

TEST_F(RecordFilesTest, ARecordThatCannotSaveLeavesTheFileUntouched) {
  const std::string path = Write("kept.dat", "d1:ni5ee");
  SetMTime(path, 1000000000);
  EXPECT_EQ(UpdateBencodedFile(CountRecord(6, 1), path, scanner_.get()), 1);
  EXPECT_EQ(ContentsOf(path), "d1:ni5ee");
  EXPECT_EQ(MTimeOf(path), 1000000000);
  EXPECT_TRUE(DeliveredAtNextTick(path).empty());
}

TEST_F(RecordFilesTest, AWriteReplacesTheFileInPlaceAndIsReportedForced) {
  const std::string path = Write("linked.dat", "d1:ni1ee");
  // Another name for the old file: a write in place must leave it alone.
  const std::string other = Record("old-name");
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  const ino_t inode = InodeOf(path);

  EXPECT_EQ(UpdateBencodedFile(CountRecord(2), path, scanner_.get()), 0);
  EXPECT_EQ(ContentsOf(path), "d1:ni2ee");
  EXPECT_EQ(ContentsOf(other), "d1:ni1ee");
  EXPECT_NE(InodeOf(path), inode);
  std::vector<std::string> names;
  ASSERT_TRUE(ListDirectory(&names, records_.c_str(), true));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"linked.dat", "old-name"})) << "no temporary file is left";
  const auto delivered = DeliveredAtNextTick(path);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].flags, 1) << "the report is forced";

  const std::string saved = Record("saved.dat");
  EXPECT_TRUE(SaveBencodeFile(saved, DecodeDict("d1:bi2e1:ai1ee"), scanner_.get()));
  EXPECT_TRUE(log_.Contains("MD: Saving bencode to file " + saved));
  EXPECT_EQ(ContentsOf(saved), "d1:ai1e1:bi2ee");
  EXPECT_EQ(DeliveredAtNextTick(saved).size(), 1u);
}

TEST_F(RecordFilesTest, AFailedWriteIsReportedToTheCallerTheLogAndTheScanner) {
  const std::string path = Write("full.dat", "d1:ni1ee");
  const std::string saved = Record("full-save.dat");
  {
    // The disk is full past the first bytes.
    ScopedFileSizeLimit limit(4);
    EXPECT_EQ(UpdateBencodedFile(CountRecord(123456), path, scanner_.get()), kMdRecordNotWritten);
    EXPECT_FALSE(SaveBencodeFile(saved, DecodeDict("d4:texti1234567ee"), scanner_.get()));
  }
  EXPECT_TRUE(log_.Contains("MD: Failed to save bencode to file " + path + " : 27"));
  EXPECT_TRUE(log_.Contains("MD: Failed to save bencode to file " + saved + " : 27"));
  // The path changed all the same: its peers must hear of what is there.
  Tick();
  EXPECT_EQ(folder_->DeliveriesOf(path).size(), 1u);
  EXPECT_EQ(folder_->DeliveriesOf(saved).size(), 1u);
  // Written again once there is room.
  EXPECT_EQ(UpdateBencodedFile(CountRecord(123456), path, scanner_.get()), 0);
  EXPECT_EQ(ContentsOf(path), "d1:ni123456ee");
}

TEST_F(RecordFilesTest, TheFileNamesOfInvitesAndRequestsNeverReachTheLog) {
  const std::string secret = "CBUKBWIRJGA3T4RKMKNNGC2DPOZ6YJC4S";
  dir_.MakeDirs("md/records/invites");
  dir_.MakeDirs("md/records/requests");
  const std::string invite = Write("invites/" + secret + ".dat", "li1ee");
  const std::string request = Record("requests/" + secret + "MFRGGZDFMZTWQ2LK.dat");
  BencodedDict target;
  EXPECT_FALSE(LoadBencodeFile(invite, &target));
  EXPECT_FALSE(LoadBencodeFile(request, &target));
  EXPECT_EQ(UpdateBencodedFile(CountRecord(1), invite, scanner_.get()), 0);
  EXPECT_EQ(UpdateBencodedFile(CountRecord(1), invite, scanner_.get()), 0);
  EXPECT_TRUE(SaveBencodeFile(request, target, scanner_.get()));
  {
    ScopedFileSizeLimit limit(1);
    EXPECT_FALSE(SaveBencodeFile(request, target, scanner_.get()));
  }
  EXPECT_TRUE(log_.Contains("MD: Loading bencode from file " + records_ + "/invites/[secret]"));
  EXPECT_TRUE(log_.Contains("MD: Failed to save bencode to file " + records_ + "/requests/[secret] : 27"));
  EXPECT_TRUE(
      log_.Contains("MD: File content was not changed, skip saving: " + records_ + "/invites/[secret]"));
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;

  const struct {
    const char* path;
    const char* logged;
  } cases[] = {
      {"/md/folders/7/invites/S.dat", "/md/folders/7/invites/[secret]"},
      {"/md/folders/7/requests/SU.dat", "/md/folders/7/requests/[secret]"},
      {"invites/S.dat", "invites/[secret]"},
      {"/md/devices/P/info.dat", "/md/devices/P/info.dat"},
      {"/md/folders/7/invites", "/md/folders/7/invites"},
      {"/md/invitesx/S.dat", "/md/invitesx/S.dat"},
      {"S.dat", "S.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(MdLoggedPath(c.path), c.logged) << c.path;
}

}  // namespace
}  // namespace zuza
