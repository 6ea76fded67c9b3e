#include "mydevices/md_kind_state.h"

#include <cstdint>

#include "base/log.h"

namespace zuza {

MdKindFlags& MdKindState::operator[](MdRecordKind kind) {
  const auto index = static_cast<uint32_t>(kind);
  if (!LOG_ASSERT(index < kKinds)) {
    outside_ = MdKindFlags();
    return outside_;
  }
  return flags_[index];
}

const MdKindFlags& MdKindState::operator[](MdRecordKind kind) const {
  const auto index = static_cast<uint32_t>(kind);
  if (!LOG_ASSERT(index < kKinds)) return outside_;
  return flags_[index];
}

void MdKindState::BeginLoad(MdRecordKind kind) {
  MdKindFlags& flags = (*this)[kind];
  LOG_ASSERT(!flags.loading);
  flags.loading = true;
}

void MdKindState::EndLoad(MdRecordKind kind) {
  MdKindFlags& flags = (*this)[kind];
  LOG_ASSERT(flags.loading);
  flags.loaded = true;
  flags.loading = false;
  flags.changed = false;
}

void MdKindState::BeginSave(MdRecordKind kind) {
  MdKindFlags& flags = (*this)[kind];
  LOG_ASSERT(!flags.saving);
  flags.saving = true;
}

void MdKindState::EndSave(MdRecordKind kind, bool all_written) {
  MdKindFlags& flags = (*this)[kind];
  LOG_ASSERT(flags.saving);
  flags.saving = false;
  if (all_written) flags.dirty = false;
}

}  // namespace zuza
