// The records of the owner's devices and of their folder modes: the golden
// files read and written back byte for byte, a device that left, the
// default mode and its older "aod" form, last seen past 2038, the rounding
// of the space figures, names kept as overrides, and the folder modes
// filled in from a device's default.

#include "mydevices/md_device_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "identity/peer_id.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_record_bytes.h"
#include "platform/clock_cache.h"
#include "support/benc_values.h"
#include "support/fake_clock.h"
#include "support/fixtures.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using DeviceInfo = VavoMasterFolder::DeviceInfo;
using FolderMode = VavoMasterFolder::FolderMode;
using FolderInfo = VavoMasterFolder::FolderInfo;

// The peer id of the golden files: the bytes 1 to 20.
std::string GoldenPeerId() {
  std::vector<uint8_t> bytes;
  for (uint8_t b = 1; b <= 20; ++b) bytes.push_back(b);
  return PeerID::FromBytes(bytes).ToBase32();
}

TEST(MdDeviceInfoTest, TheGoldenDeviceIsReadWholeAndWrittenBackByteForByte) {
  const std::string golden = ReadFixture("mydevices/device.dat");
  ASSERT_FALSE(golden.empty());
  const DeviceInfo device(DecodeDict(golden));
  EXPECT_FALSE(device.IsDirty());
  EXPECT_TRUE(device.IsValid());
  EXPECT_FALSE(device.IsDisconnected());
  EXPECT_EQ(device.GetPeerId().ToBase32(), GoldenPeerId());
  EXPECT_EQ(device.GetName(), "laptop");
  EXPECT_EQ(device.GetCurVersion(), 50397186u);
  EXPECT_EQ(device.GetMinVersion(), 50397184u);
  EXPECT_EQ(device.GetDefaultMode(), 1);
  EXPECT_EQ(device.GetIp(), "192.0.2.7");
  EXPECT_EQ(device.GetMac(), "02:00:00:00:00:01");
  EXPECT_EQ(device.GetTotalSpace(), 5000000000u);
  EXPECT_EQ(device.GetFreeSpace(), 1230000000u);
  EXPECT_EQ(device.GetUsedByVavo(), 98700u);
  EXPECT_EQ(device.GetType(), 2);
  EXPECT_EQ(device.GetLastSeen(), 1700000000);
  EXPECT_EQ(WrittenRecord(device), golden);

  const std::string left = ReadFixture("mydevices/device_disconnected.dat");
  EXPECT_EQ(WrittenRecord(DeviceInfo(DecodeDict(left))), left);
  const std::string mode = ReadFixture("mydevices/folder_mode.dat");
  const FolderMode read(DecodeDict(mode));
  EXPECT_EQ(read.GetId(), 12345678901234u);
  EXPECT_EQ(read.GetMode(), 2);
  EXPECT_TRUE(read.IsAdded());
  EXPECT_FALSE(read.IsDirty());
  EXPECT_EQ(WrittenRecord(read), mode);
}

TEST(MdDeviceInfoTest, ADeviceThatLeftReadsAndWritesItsPeerIdAlone) {
  const std::string peer = GoldenPeerId();
  // Whatever else the file holds, a device that left reads as defaults.
  const DeviceInfo device(
      DecodeDict("d12:disconnectedi1e9:last_seeni5e4:name6:laptop6:peerid32:" + peer + "4:typei2ee"));
  EXPECT_TRUE(device.IsDisconnected());
  EXPECT_TRUE(device.IsValid()) << "a device that left needs no name";
  EXPECT_EQ(device.GetName(), "");
  EXPECT_EQ(device.GetType(), 0);
  EXPECT_EQ(device.GetDefaultMode(), -1);
  EXPECT_EQ(device.GetLastSeen(), -1);
  // Only its two keys are written; what the file held beside them stays.
  EXPECT_EQ(WrittenRecord(device, "d7:foreigni1e6:peerid3:olde"),
            "d12:disconnectedi1e7:foreigni1e6:peerid32:" + peer + "e");
  EXPECT_EQ(WrittenRecord(device), "d12:disconnectedi1e6:peerid32:" + peer + "e");

  // Without a peer id no device is valid; a connected one needs its name.
  EXPECT_FALSE(DeviceInfo(DecodeDict("d12:disconnectedi1ee")).IsValid());
  EXPECT_FALSE(DeviceInfo(DecodeDict("d6:peerid32:" + peer + "e")).IsValid());
  EXPECT_TRUE(DeviceInfo(DecodeDict("d4:name1:x6:peerid32:" + peer + "e")).IsValid());
}

TEST(MdDeviceInfoTest, ANewDeviceAndOneReadWithoutValuesDifferInTypeAndDefaultMode) {
  const DeviceInfo made;
  EXPECT_TRUE(made.IsDirty());
  EXPECT_EQ(made.GetType(), 2);
  EXPECT_EQ(made.GetDefaultMode(), 0);
  EXPECT_EQ(made.GetLastSeen(), -1);
  const DeviceInfo read(DecodeDict("d6:peerid32:" + GoldenPeerId() + "e"));
  EXPECT_FALSE(read.IsDirty());
  EXPECT_EQ(read.GetType(), 0);
  EXPECT_EQ(read.GetDefaultMode(), -1);
  EXPECT_EQ(read.GetLastSeen(), -1);
  EXPECT_TRUE(made.Differs(read));
}

TEST(MdDeviceInfoTest, TheOlderAodFlagStandsInForAMissingDefaultModeAndMirrorsModeTwo) {
  const struct {
    BencodedDict dict;
    int32_t def_mode;
  } reads[] = {
      {DecodeDict("d3:aodi1ee"), 2},
      {DecodeDict("d3:aodi0ee"), -1},
      {DecodeDict("de"), -1},
      {DecodeDict("d3:aod1:1e"), -1},
      {DecodeDict("d3:aodi1e8:def_modei1ee"), 1},
      {DecodeDict("d3:aodi1e8:def_modei0ee"), 0},
      {DecodeDict("d3:aodi7e8:def_modei-1ee"), 2},
  };
  for (const auto& r : reads) {
    EXPECT_EQ(DeviceInfo(r.dict).GetDefaultMode(), r.def_mode) << AsText(r.dict.Encode());
  }
  for (const int32_t mode : {-1, 0, 1, 2}) {
    DeviceInfo device;
    device.SetDefaultMode(mode);
    BencodedDict dict;
    ASSERT_EQ(device.Save(&dict), 0);
    EXPECT_EQ(dict.GetInt("aod", -1), mode == 2 ? 1 : 0) << mode;
    EXPECT_EQ(dict.GetInt("def_mode", -9), mode);
  }
}

TEST(MdDeviceInfoTest, ReadersTakeIntegersOfEitherWidth) {
  BencodedDict dict = DecodeDict("d6:peerid32:" + GoldenPeerId() + "e");
  dict.Insert("disconnected", Int64Value(0));
  dict.Insert("name", StringValue("nas"));
  dict.Insert("def_mode", Int64Value(2));
  dict.Insert("type", Int64Value(4));
  dict.Insert("cur_version", IntValue(50397186));
  dict.Insert("total_space", IntValue(77));
  dict.Insert("last_seen", Int64Value(1700000000));
  const DeviceInfo device(dict);
  EXPECT_EQ(device.GetDefaultMode(), 2);
  EXPECT_EQ(device.GetType(), 4);
  EXPECT_EQ(device.GetCurVersion(), 50397186u);
  EXPECT_EQ(device.GetTotalSpace(), 77u);
  EXPECT_EQ(device.GetLastSeen(), 1700000000);

  BencodedDict mode;
  mode.Insert("id", IntValue(9));
  mode.Insert("mode", Int64Value(1));
  mode.Insert("added", Int64Value(1));
  const FolderMode read(mode);
  EXPECT_EQ(read.GetId(), 9u);
  EXPECT_EQ(read.GetMode(), 1);
  EXPECT_TRUE(read.IsAdded());
  EXPECT_TRUE(DeviceInfo(DecodeDict("d12:disconnectedi1ee")).IsDisconnected());
}

TEST(MdDeviceInfoTest, LastSeenIsWrittenInThirtyTwoBitsAndReadUnsignedSoLaterYearsStaySeen) {
  const struct {
    const char* stored;  // the "last_seen" value in a record file
    int64_t read;
  } reads[] = {
      {"", -1},
      {"i4294967295e", -1},
      {"i-1e", -1},
      {"i0e", 0},
      {"i1700000000e", 1700000000},
      {"i2147483647e", 2147483647},
      // 2038 and later as this and older versions write them.
      {"i-2147483648e", 2147483648},
      {"i-1294967296e", 3000000000},
      {"i4294967296e", 0},
      {"3:abc", -1},
  };
  for (const auto& r : reads) {
    const std::string file =
        std::string("d") + (*r.stored ? std::string("9:last_seen") + r.stored : "") + "e";
    EXPECT_EQ(DeviceInfo(DecodeDict(file)).GetLastSeen(), r.read) << r.stored;
  }

  const struct {
    int64_t now;
    int32_t written;
  } writes[] = {{1700000000, 1700000000}, {3000000000, -1294967296}, {4294967296, 0}};
  for (const auto& w : writes) {
    FakeClock clock(1000000000000ull, w.now);
    RefreshClockCache();
    DeviceInfo device(DecodeDict("de"));
    device.UpdateLastSeen();
    EXPECT_TRUE(device.IsDirty());
    BencodedDict dict;
    ASSERT_EQ(device.Save(&dict), 0);
    EXPECT_EQ(dict.Find("last_seen")->type(), kBencInt) << w.now;
    EXPECT_EQ(dict.GetInt("last_seen"), w.written) << w.now;
    EXPECT_EQ(DeviceInfo(dict).GetLastSeen(), w.now == 4294967296 ? 0 : w.now);
  }
}

TEST(MdDeviceInfoTest, SpaceFiguresAreRoundedToThreeDigitsBeforeTheyAreCompared) {
  const struct {
    uint64_t bytes;
    uint64_t rounded;
  } cases[] = {{0, 0},         {999, 999},       {1000, 1000},           {1001, 1000},
               {9999, 9990},   {10009, 10000},   {10010, 10000},         {12345, 12300},
               {99999, 99900}, {100000, 100000}, {123456789, 123000000}, {UINT64_MAX, 18400000000000000000u}};
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceInfo::RoundSpace(c.bytes), c.rounded) << c.bytes;
    DeviceInfo device;
    device.SetFreeSpace(c.bytes);
    device.SetUsedByVavo(c.bytes);
    device.SetTotalSpace(c.bytes);
    EXPECT_EQ(device.GetFreeSpace(), c.rounded);
    EXPECT_EQ(device.GetUsedByVavo(), c.rounded);
    EXPECT_EQ(device.GetTotalSpace(), c.bytes) << "the disk's size is kept exact";
  }

  // Two readings that round alike change the record once.
  DeviceInfo device(DecodeDict("de"));
  device.SetFreeSpace(12345);
  EXPECT_TRUE(device.IsDirty());
  device.ClearDirty();
  device.SetFreeSpace(12399);
  EXPECT_FALSE(device.IsDirty());
  EXPECT_EQ(device.GetFreeSpace(), 12300u);
  device.SetUsedByVavo(12345);
  device.ClearDirty();
  device.SetUsedByVavo(12301);
  EXPECT_FALSE(device.IsDirty());
  device.SetUsedByVavo(12400);
  EXPECT_TRUE(device.IsDirty());
}

TEST(MdDeviceInfoTest, ADevicesOwnNameIsKeptAsAnOverrideOfTheSharedRecord) {
  const std::string peer = GoldenPeerId();
  const BencodedDict base = DecodeDict("d4:name4:base6:peerid32:" + peer + "4:typei2ee");
  DeviceInfo device(DecodeDict("de"));
  ASSERT_EQ(device.LoadWithOverrides(base, DecodeDict("d4:name4:minee")), 0);
  EXPECT_EQ(device.GetName(), "mine");
  EXPECT_EQ(device.GetType(), 2);
  ASSERT_EQ(device.LoadWithOverrides(base, DecodeDict("d4:namei5ee")), 0);
  EXPECT_EQ(device.GetName(), "base") << "an override that is no text is ignored";

  const struct {
    const char* name;
    const char* overrides;
    const char* written;
  } saves[] = {
      {"base", "de", "de"},
      {"new", "de", "d4:name3:newe"},
      {"new", "d4:name3:olde", "d4:name3:newe"},
      {"new", "d4:name3:new5:otheri1ee", "d4:name3:new5:otheri1ee"},
      {"base", "d4:name3:olde", "d4:name4:basee"},
  };
  for (const auto& s : saves) {
    device.SetName(s.name);
    BencodedDict overrides = DecodeDict(s.overrides);
    EXPECT_EQ(device.SaveOverrides(base, &overrides), 0);
    EXPECT_EQ(AsText(overrides.Encode()), s.written) << s.name << " " << s.overrides;
  }
  BencodedDict kept = DecodeDict("de");
  EXPECT_EQ(DeviceInfo(DecodeDict("d12:disconnectedi1ee")).SaveOverrides(base, &kept), 0);
  EXPECT_EQ(kept.Size(), 0u) << "a device that left has no name to keep";
}

TEST(MdDeviceInfoTest, FolderModesAreValidForAnIdAndAModeOfZeroToTwo) {
  const struct {
    const char* dict;
    bool valid;
  } cases[] = {
      {"d2:idi5e4:modei-1ee", false}, {"d2:idi5e4:modei0ee", true},  {"d2:idi5e4:modei1ee", true},
      {"d2:idi5e4:modei2ee", true},   {"d2:idi5e4:modei3ee", false}, {"d2:idi0e4:modei2ee", false},
      {"d2:idi5ee", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderMode(DecodeDict(c.dict)).IsValid(), c.valid) << c.dict;
  const FolderMode made;
  EXPECT_TRUE(made.IsDirty());
  EXPECT_EQ(made.GetMode(), -1);
  EXPECT_FALSE(made.IsAdded());
}

TEST(MdDeviceInfoTest, SettingAFolderModeUpdatesTheListedOneAndMarksOnlyWhatChanged) {
  DeviceInfo device(DecodeDict("de"));
  FolderMode mode(DecodeDict("d5:addedi1e2:idi5e4:modei2ee"));
  device.SetFolderMode(mode);
  ASSERT_NE(device.FindFolderMode(5), nullptr);
  EXPECT_FALSE(device.IsDirtyTree(true)) << "an appended mode keeps its own clean flag";

  device.SetFolderMode(mode);
  EXPECT_FALSE(device.IsDirtyTree(true)) << "the same mode changes nothing";
  mode.SetMode(1);
  device.SetFolderMode(mode);
  EXPECT_EQ(device.FindFolderMode(5)->GetMode(), 1);
  EXPECT_TRUE(device.FindFolderMode(5)->IsDirty());
  EXPECT_FALSE(device.IsDirty()) << "the device's own record did not change";
  EXPECT_TRUE(device.IsDirtyTree(true));
  EXPECT_FALSE(device.IsDirtyTree(false));
  device.ClearDirtyTree(true);
  EXPECT_FALSE(device.IsDirtyTree(true));

  device.SetDefaultMode(1);
  EXPECT_TRUE(device.IsDirty());
  EXPECT_TRUE(device.FindFolderMode(5)->IsDirty()) << "a new default makes every mode reconsidered";
  device.ClearDirtyTree(true);
  device.RemoveFolderMode(7);
  EXPECT_FALSE(device.IsDirty());
  device.RemoveFolderMode(5);
  EXPECT_TRUE(device.IsDirty());
  EXPECT_EQ(device.FindFolderMode(5), nullptr);
}

FolderInfo ListedFolder(uint64_t id, int32_t status = 0) {
  FolderInfo folder;
  folder.SetId(id);
  folder.SetStatus(status);
  return folder;
}

TEST(MdDeviceInfoTest, ModesFilledFromTheDefaultAreAddedUnlessItIsZeroOrUnsetAndStartClean) {
  const struct {
    int32_t def_mode;
    int32_t mode;
    bool added;
  } cases[] = {{0, 0, false}, {1, 1, true}, {2, 2, true}, {-1, -1, false}};
  const std::vector<FolderInfo> folders = {ListedFolder(10), ListedFolder(11, 1), ListedFolder(12),
                                           ListedFolder(13)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.def_mode);
    DeviceInfo device(DecodeDict("d8:def_modei" + std::to_string(c.def_mode) + "ee"));
    // A folder the device holds a mode for keeps it as it is.
    device.SetFolderMode(FolderMode(DecodeDict("d5:addedi0e2:idi12e4:modei1ee")));
    device.FillDefaultModeForFolders(folders);
    ASSERT_EQ(device.GetFolderModes().size(), 3u) << "the removed folder gets none";
    EXPECT_EQ(device.FindFolderMode(11), nullptr);
    for (const uint64_t id : {10u, 13u}) {
      const FolderMode* filled = device.FindFolderMode(id);
      ASSERT_NE(filled, nullptr) << id;
      EXPECT_EQ(filled->GetMode(), c.mode);
      EXPECT_EQ(filled->IsAdded(), c.added);
      EXPECT_FALSE(filled->IsDirty());
    }
    EXPECT_EQ(device.FindFolderMode(12)->GetMode(), 1);
    EXPECT_FALSE(device.FindFolderMode(12)->IsAdded());
    EXPECT_FALSE(device.IsDirtyTree(true));
  }
}

}  // namespace
}  // namespace zuza
