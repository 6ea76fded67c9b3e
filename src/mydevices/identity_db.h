#pragma once
// IdentityDB: the device's table of known user identities, the owner's own
// and those the owner's devices have learned, each trusted or not. The
// my-devices folder owns it, fills it from its identity records and saves
// the records marked dirty; the core manager hands it out and adds to it.
//
// A record keeps the first identity object added for its id, and trust only
// ever rises: adding a known id again can make it trusted, never untrusted.
// A new record is announced to every core listener (OnNewIdentityAdded), so
// the my-devices folder writes it at its next save.
//
// Threads: under the core lock; it has no lock of its own. A call without
// the core lock is reported as an assertion and goes on.

#include <map>
#include <memory>
#include <string_view>

#include "base/bytevector.h"
#include "mydevices/md_serializable.h"

namespace zuza {

class UserIdentity;

class IdentityDB {
 public:
  // Identity records are stored by the my-devices folder in files of their
  // own, so the dictionary forms are not used: they report an assertion.
  // Created dirty.
  class IdentityDbRecord : private MdSerializable {
   public:
    IdentityDbRecord(std::shared_ptr<UserIdentity> identity, bool trusted);

    const std::shared_ptr<UserIdentity>& GetIdentity() const { return identity_; }
    bool IsTrusted() const { return trusted_; }
    // Marks the record dirty when the value changes.
    void SetTrusted(bool trusted);

    MdRecordKind GetKind() const override { return MdRecordKind::kIdentities; }
    using MdSerializable::IsDirty;

   private:
    int Load(const BencodedDict& dict) override;
    int Save(BencodedDict* dict) const override;

    std::shared_ptr<UserIdentity> identity_;
    bool trusted_;
  };

  // Ids in bytewise order, a prefix before the longer ids it starts.
  struct IdLess {
    bool operator()(const ByteVector& a, const ByteVector& b) const;
  };
  using Records = std::map<ByteVector, std::unique_ptr<IdentityDbRecord>, IdLess>;

  // The identity of the id; null when unknown, or not trusted while
  // trusted_only is set.
  std::shared_ptr<UserIdentity> Find(const ByteVector& id, bool trusted_only) const;
  // The same for an id in Base32 text; null for text that does not decode.
  std::shared_ptr<UserIdentity> FindByBase32(std::string_view text, bool trusted_only) const;
  // A new record for an unknown id, announced to the core listeners; a
  // known one only becomes trusted.
  void AddIdentity(const std::shared_ptr<UserIdentity>& identity, bool trusted);

  const Records& GetRecords() const { return records_; }

 private:
  Records records_;
};

}  // namespace zuza
