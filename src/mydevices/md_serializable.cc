#include "mydevices/md_serializable.h"

#include "core/core_sequence.h"
#include "mydevices/md_kind_state.h"

namespace zuza {

namespace {

// Written under the core lock only; records are read and marked under it
// once a folder holds them (a record on its own, as in a test, finds none).
MdKindState* g_mark_dirty_target = nullptr;

}  // namespace

void SetMarkDirtyTarget(MdKindState* kinds) {
  ZUZA_DCHECK_CORE_LOCKED();
  g_mark_dirty_target = kinds;
}

MdKindState* GetMarkDirtyTarget() {
  return g_mark_dirty_target;
}

int MdSerializable::LoadWithOverrides(const BencodedDict& /*base*/, const BencodedDict& /*overrides*/) {
  return 0;
}

int MdSerializable::SaveOverrides(const BencodedDict& /*base*/, BencodedDict* /*overrides*/) const {
  return 0;
}

// The kind's save request joins with the my-devices folder.
void MdSerializable::MarkDirty() {
  dirty_ = true;
  const MdRecordKind kind = GetKind();
  if (kind == MdRecordKind::kUnplaced) return;
  if (MdKindState* kinds = GetMarkDirtyTarget()) (*kinds)[kind].dirty = true;
}

void MdSerializable::SetDirty(bool dirty) {
  if (dirty) {
    MarkDirty();
  } else {
    dirty_ = false;
  }
}

}  // namespace zuza
