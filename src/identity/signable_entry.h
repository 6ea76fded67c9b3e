#pragma once
// SignedEntry and SignableEntry: what a folder key needs of a file entry to
// verify its signature (FolderKey::VerifyEntrySignature) or to sign it
// (FolderKey::SignEntry), and what a managed folder's access list reads to
// decide whether the entry's writer held a write grant (identity/folder_acl.h).
// The file entries sit above the keys and implement them
// (entries/entry_signature.h). Used on the thread that owns the entry; the entry
// is neither owned nor kept beyond the call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"

namespace zuza {

class BencodedDict;
class FolderKey;

class SignedEntry {
 public:
  static constexpr size_t kSignatureSize = 64;
  static constexpr size_t kUserKeySize = 32;

  // The entry's peer dictionary as the key signs it: the encrypted form made
  // with the key's secret when use_key is set, else the plain form.
  virtual void ToDictForKey(BencodedDict& out, bool use_key, const FolderKey& key) const = 0;
  // All zero when the entry is not signed.
  virtual std::span<const uint8_t, kSignatureSize> GetSignature() const = 0;
  // The user key of the version's writer in a managed folder; all zero in a
  // secret-based one.
  virtual std::span<const uint8_t, kUserKeySize> GetKeyBytes() const = 0;
  // The version time, Unix seconds.
  virtual int64_t GetTime() const = 0;
  // The entry's path in the folder, for "%O" in log lines.
  virtual std::unique_ptr<StringSerializable> GetPathFmt() const = 0;

 protected:
  ~SignedEntry() = default;
};

class SignableEntry : public SignedEntry {
 public:
  // The entry takes the device's next event id as its own and is marked
  // changed, so that a new signature names a new event.
  virtual void TakeNextEventId() = 0;
  // Stores the signature and sets the entry's changed flag.
  virtual void SetSignature(std::span<const uint8_t, kSignatureSize> signature) = 0;

 protected:
  ~SignableEntry() = default;
};

}  // namespace zuza
