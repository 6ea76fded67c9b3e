#include "mydevices/identity_db.h"

#include <algorithm>

#include "base/log.h"
#include "codec/base64.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "identity/user_identity.h"

namespace zuza {

IdentityDB::IdentityDbRecord::IdentityDbRecord(std::shared_ptr<UserIdentity> identity, bool trusted)
    : identity_(std::move(identity)), trusted_(trusted) {
  MarkDirty();
}

void IdentityDB::IdentityDbRecord::SetTrusted(bool trusted) {
  if (trusted == trusted_) return;
  trusted_ = trusted;
  MarkDirty();
}

int IdentityDB::IdentityDbRecord::Load(const BencodedDict& /*dict*/) {
  LogAssertFailed(__FILE__, __LINE__);
  return 0;
}

int IdentityDB::IdentityDbRecord::Save(BencodedDict* /*dict*/) const {
  LogAssertFailed(__FILE__, __LINE__);
  return 0;
}

bool IdentityDB::IdLess::operator()(const ByteVector& a, const ByteVector& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::shared_ptr<UserIdentity> IdentityDB::Find(const ByteVector& id, bool trusted_only) const {
  LOG_ASSERT(IsCoreLockedByCurrentThread());
  const auto found = records_.find(id);
  if (found == records_.end() || (trusted_only && !found->second->IsTrusted())) return nullptr;
  return found->second->GetIdentity();
}

std::shared_ptr<UserIdentity> IdentityDB::FindByBase32(std::string_view text, bool trusted_only) const {
  LOG_ASSERT(IsCoreLockedByCurrentThread());
  const std::optional<ByteVector> id = Base32Decode(text);
  return id ? Find(*id, trusted_only) : nullptr;
}

void IdentityDB::AddIdentity(const std::shared_ptr<UserIdentity>& identity, bool trusted) {
  LOG_ASSERT(IsCoreLockedByCurrentThread());
  if (!LOG_ASSERT(identity)) return;
  const ByteVector& id = identity->GetId();
  const auto found = records_.find(id);
  if (found == records_.end()) {
    records_.emplace(id, std::make_unique<IdentityDbRecord>(identity, trusted));
    // Raised after the record is in, so a listener finds it. Passes run
    // under the core lock; a caller that broke the rule above still gets
    // its listeners told.
    CoreLock lock;
    GetCoreListenerList().Notify(&VavoCoreListener::OnNewIdentityAdded, identity);
  } else if (trusted) {
    found->second->SetTrusted(true);
  }
}

}  // namespace zuza
