#pragma once
// FolderKey: what a device holds for one synchronised folder. It names the
// folder (the key id), says what this device may do with it, hands out the
// folder's digest objects, prints the folder's log id through "%O", and saves
// itself as a dictionary. The secret-based kind is UnmanagedFolderKey
// (identity/unmanaged_folder_key.h), the certificate-managed kind
// ManagedFolderKey (identity/managed_folder_key.h).
//
// Keys are shared through std::shared_ptr by the folder, its files controller
// and its jobs. They are made and replaced on the core message thread; their
// peer id is set before the key is shared, so every thread may read a key.
// The sign time is the one field written while shared (by SignEntry; the
// last writer wins).
//
// Errors: a saved form or text that gives no key gives a null pointer; the
// callers report it.
//
// Saved form (a dictionary; every key optional to the loader):
//   "peerid"    20 bytes, not when shared, only when the key's peer id is set
//   "secret"    the secret's text
//   "pub_key"   a peer's public key adopted by a read-only or encryption secret
//   "sign_time" 64-bit seconds of the last signing, not when shared
// A managed key adds its certificates and "force_ro" (identity/managed_folder_key.h).
// The shared form goes to the owner's other devices: nothing device-local.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "identity/hash_provider.h"
#include "identity/peer_id.h"
#include "identity/signable_entry.h"
#include "identity/vavo_secret.h"

namespace zuza {

class UserIdentity;

class FolderKey : public StringSerializable {
 public:
  // The stand-in that log lines print with "%O" for a folder without a key.
  class LogStub;

  ~FolderKey() override = default;
  FolderKey(const FolderKey&) = delete;
  FolderKey& operator=(const FolderKey&) = delete;

  // The key of a saved form: a managed key when its certificates open under
  // the identity (which may be null), else the secret-based key; null when
  // neither can be built.
  static std::shared_ptr<FolderKey> Load(const std::shared_ptr<UserIdentity>& identity,
                                         const BencodedDict& dict);
  static bool SameKeyId(const FolderKey& a, const FolderKey& b);

  // The log id "%04X:%04X": the key id's last two bytes ("0000" with fewer)
  // and the short id of the peer id that stands for this device.
  std::string ToString() const override;

  virtual bool IsValid() const = 0;
  // Whether the key is certificate-managed rather than secret-based.
  virtual bool IsManaged() const = 0;
  // The bytes that name the folder (for a secret, its share id).
  virtual const ByteVector& GetKeyId() const = 0;
  virtual bool CanWrite() const = 0;
  // Whether the key grants write access to the folder: a read-write secret
  // (also one of version 1, which signs nothing), or a managed key whose
  // own grant allows writing.
  bool IsReadWrite() const;
  // Whether the entry's signature is this folder's over the entry's
  // dictionary for this key.
  virtual bool VerifyEntrySignature(const SignedEntry& entry) const = 0;
  // Signs the entry's dictionary for this key and stamps the sign time; with
  // refresh the entry first takes the next event id. False, the signature
  // untouched, when the key may not sign.
  virtual bool SignEntry(SignableEntry& entry, bool refresh) = 0;
  // Whether the key can read the data of an encrypted folder.
  virtual bool HasEncryptionKey() const = 0;
  // Whether the folder may be stored by encryption peers.
  virtual bool IsEncrypted() const = 0;
  // The folder's secret; null for a key without one.
  virtual std::shared_ptr<VavoSecret> GetSecret() const = 0;
  // Adds the saved form to the dictionary, which should not hold its keys
  // yet (a dictionary keeps values already present). True when written.
  virtual bool Save(BencodedDict& dict, bool shared) const = 0;
  // Whether this device holds only the folder's encrypted data.
  virtual bool IsEncryptedReplica() const = 0;
  virtual const HashProvider& GetHashProvider() const = 0;
  // A key of its own for the same folder; null when none can be made. A
  // secret-based clone has no peer id and sign time 0.
  virtual std::shared_ptr<FolderKey> Clone() const = 0;
  // The 32-byte user identity key a certificate-managed key holds, which
  // the entries of a version made here carry; empty for a secret-based key.
  virtual ByteVector GetUserKey() const { return {}; }

  // A secret-based key that holds only an invitation: the folder's own
  // secret has not arrived, so the folder has no peers to look for yet.
  bool IsPending() const;

  // The key id in lower-case hexadecimal: the folder id that user interfaces show.
  std::string GetKeyIdHex() const;
  // Whether the text is a secret of this folder.
  bool MatchesSecretText(std::string_view text) const;

  // Empty unless this device appears in the folder under an id of its own.
  const PeerID& GetPeerId() const { return peerId_; }
  // Only before the key is shared.
  void SetPeerId(const PeerID& id) { peerId_ = id; }
  // Seconds since the epoch of the last signing; 0 when none.
  int64_t GetSignTime() const { return signTime_.load(std::memory_order_relaxed); }

 protected:
  FolderKey() = default;
  // The device-local fields of a saved form.
  explicit FolderKey(const BencodedDict& dict);

  // Writes the device-local fields unless shared.
  void SaveLocalFields(BencodedDict& dict, bool shared) const;
  void SetSignTime(int64_t seconds) { signTime_.store(seconds, std::memory_order_relaxed); }

 private:
  PeerID peerId_;
  std::atomic<int64_t> signTime_{0};
};

class FolderKey::LogStub final : public StringSerializable {
 public:
  // One instance for the process.
  static const LogStub& Instance();
  std::string ToString() const override { return "0000:0000"; }

 private:
  LogStub() = default;
};

}  // namespace zuza
