// The per-kind load and save state and the records' dirty flags: the
// brackets of a pass, steps out of order reported but never blocking, a
// kind that stays dirty after a failed write, and the base's do-nothing
// override operations.

#include "mydevices/md_kind_state.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/benc_dict.h"
#include "mydevices/md_invite_info.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

constexpr MdRecordKind kAllKinds[] = {MdRecordKind::kDevices,      MdRecordKind::kFolders,
                                      MdRecordKind::kIdentities,   MdRecordKind::kNotifications,
                                      MdRecordKind::kLocalStorage, MdRecordKind::kCommands};

bool AnySet(const MdKindFlags& flags) {
  return flags.loaded || flags.loading || flags.saving || flags.changed || flags.dirty;
}

TEST(MdKindStateTest, APassIsBracketedAndAStepOutOfOrderIsReportedAndTaken) {
  MdKindState state;
  for (const MdRecordKind kind : kAllKinds) EXPECT_FALSE(AnySet(state[kind]));
  CaptureLog log;

  state[MdRecordKind::kFolders].changed = true;
  state.BeginLoad(MdRecordKind::kFolders);
  EXPECT_TRUE(state[MdRecordKind::kFolders].loading);
  state.EndLoad(MdRecordKind::kFolders);
  EXPECT_TRUE(state[MdRecordKind::kFolders].loaded);
  EXPECT_FALSE(state[MdRecordKind::kFolders].loading);
  EXPECT_FALSE(state[MdRecordKind::kFolders].changed);
  EXPECT_FALSE(log.Contains("assert failed"));

  state.EndSave(MdRecordKind::kCommands, true);
  EXPECT_TRUE(log.Contains("assert failed")) << "a save that never began";
  log.Clear();
  state.BeginLoad(MdRecordKind::kDevices);
  state.BeginLoad(MdRecordKind::kDevices);
  EXPECT_TRUE(log.Contains("assert failed")) << "a load begun twice";
  EXPECT_TRUE(state[MdRecordKind::kDevices].loading);
  log.Clear();
  state.EndLoad(MdRecordKind::kLocalStorage);
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_TRUE(state[MdRecordKind::kLocalStorage].loaded);

  // A store entry not yet placed belongs to no kind.
  log.Clear();
  state[MdRecordKind::kUnplaced].dirty = true;
  EXPECT_TRUE(log.Contains("assert failed"));
  EXPECT_FALSE(state[MdRecordKind::kUnplaced].dirty);
  EXPECT_FALSE(state[MdRecordKind::kCommands].dirty);
}

TEST(MdKindStateTest, AKindStaysDirtyUntilASaveWroteEveryRecord) {
  MdKindState state;
  state[MdRecordKind::kLocalStorage].dirty = true;
  state.BeginSave(MdRecordKind::kLocalStorage);
  EXPECT_TRUE(state[MdRecordKind::kLocalStorage].saving);
  state.EndSave(MdRecordKind::kLocalStorage, false);
  EXPECT_FALSE(state[MdRecordKind::kLocalStorage].saving);
  EXPECT_TRUE(state[MdRecordKind::kLocalStorage].dirty) << "tried again at the next save pass";
  state.BeginSave(MdRecordKind::kLocalStorage);
  state.EndSave(MdRecordKind::kLocalStorage, true);
  EXPECT_FALSE(state[MdRecordKind::kLocalStorage].dirty);
}

TEST(MdKindStateTest, RecordsWithoutOverridesLeaveBothDictionariesAlone) {
  VavoMasterFolder::RequestInfo request(DecodeDict("d6:invite1:I11:permissionsi2e6:userId1:Ue"));
  EXPECT_EQ(request.LoadWithOverrides(DecodeDict("d6:userId1:Xe"), DecodeDict("d6:userId1:Ye")), 0);
  EXPECT_EQ(request.GetUserId(), "U");
  BencodedDict overrides = DecodeDict("d1:ai1ee");
  EXPECT_EQ(request.SaveOverrides(DecodeDict("de"), &overrides), 0);
  EXPECT_EQ(AsText(overrides.Encode()), "d1:ai1ee");

  EXPECT_FALSE(request.IsDirty());
  request.SetDirty(true);
  EXPECT_TRUE(request.IsDirty());
  request.SetDirty(false);
  EXPECT_FALSE(request.IsDirty());
  request.MarkDirty();
  request.ClearDirty();
  EXPECT_FALSE(request.IsDirty());
}

}  // namespace
}  // namespace zuza
