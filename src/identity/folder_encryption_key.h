#pragma once
// EncryptionKey: what the connection-encryption handlers (SRP, TLS with a
// pre-shared key) hold of a folder: the folder's id bytes, the secret key
// bytes of the handshake, and a short text for log lines. FolderEncryptionKey
// is the implementation over a folder key; it reads everything from the folder
// key and its secret at each call and keeps no key material of its own, so a
// folder key replaced with SetFolderKey answers at once.
//
// The kind selects the key material: 4 the one that every holder of a
// version-3 folder shares, encryption peers included (VavoSecret::GetShareKey);
// any other the ordinary one (VavoSecret::GetReadOnlyKey). An outgoing
// connection starts with kind 0; Create and SetKind make it 1 or 4.
//
// A key is used by the thread that runs its connection's handler; keys on
// different threads may share one folder key. Errors: an unknown share gives
// no key; a key without a folder key (or with a certificate-managed one) has
// no secret bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "identity/folder_key.h"

namespace zuza {

class EncryptionKey {
 public:
  virtual ~EncryptionKey() = default;

  virtual std::shared_ptr<FolderKey> GetFolderKey() const = 0;
  virtual void SetFolderKey(std::shared_ptr<FolderKey> key) = 0;
  virtual int32_t GetKind() const = 0;
  // Four hexadecimal digits naming the share in log prefixes.
  virtual std::string GetLogId() const = 0;
  // The TLS pre-shared key, and the secret of the SRP exchange.
  virtual ByteVector GetSecretBytes() const = 0;
  // The folder's id bytes: the identity the handshakes name the share by.
  virtual ByteVector GetKeyBytes() const = 0;
};

// The folder key of the registered share whose id bytes are given; null when
// there is none. Provided by the share registry, which does its own locking.
using FolderKeyLookup = std::function<std::shared_ptr<FolderKey>(const ByteVector& shareId)>;

class FolderEncryptionKey final : public EncryptionKey {
 public:
  static constexpr int32_t kSharedKeyKind = 4;

  // No folder key, kind 0.
  FolderEncryptionKey() = default;
  // The kind is kept as given.
  FolderEncryptionKey(std::shared_ptr<FolderKey> key, int32_t kind) : key_(std::move(key)), kind_(kind) {}

  // A key for the share that the lookup finds, with the kind of the rule
  // (SetKind); null for an unknown share.
  static std::shared_ptr<FolderEncryptionKey> Create(const ByteVector& shareId, int32_t requestedKind,
                                                     const FolderKeyLookup& findFolderKeyByShareId);

  // 4 when requested or when the folder key's secret is an encryption secret,
  // else 1.
  void SetKind(int32_t requestedKind);
  // Whether the folder key is secret-based with an encryption secret.
  bool HasType4Secret() const;

  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }
  void SetFolderKey(std::shared_ptr<FolderKey> key) override { key_ = std::move(key); }
  int32_t GetKind() const override { return kind_; }
  // The last two bytes of the folder's id; "undefined" without a folder key.
  std::string GetLogId() const override;
  ByteVector GetSecretBytes() const override;
  ByteVector GetKeyBytes() const override;

 private:
  std::shared_ptr<FolderKey> key_;
  int32_t kind_ = 0;
};

}  // namespace zuza
