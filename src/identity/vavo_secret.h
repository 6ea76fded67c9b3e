#pragma once
// VavoSecret: the text by which a folder that is not certificate-managed is
// shared, in four format versions (identity/vavo_secret_v1.h to _v4.h). Every
// holder of a read-write, read-only or encryption secret of one folder derives
// the same share id from it; the secret's type says what the holder may do.
// Invite secrets carry a share key of their own and nothing of a folder.
//
// The textual forms, with their prefix letter (compared exactly: upper case
// only) and length (without the suffix); the rest is RFC 4648 Base32, read by
// the lenient decoder of codec/base64.h:
//   v1  none 32 read-write | "R" 33 read-only | none 16 invite |
//       41 or more: Base64, read-only when it decodes to "RONLY" + key
//   v2  "A" 33 read-write | "B" 33 read-only | "C" 33 invite
//   v3  "D" or "M" (my-devices master) 33 read-write | "E" 59 read-only |
//       "F" 33 encryption
//   v4  "G" 53 read-write | "H" 53 read-only
// Anything after the first "@" is the suffix: kept, printed again after the
// texts, and no part of the key.
//
// Secrets are made on the heap by Create and shared through std::shared_ptr.
// They have no lock: once built they are only read, so any thread may use
// one; SetPublicKey, MakeReadOnly and ReplaceFrom change a secret, and their
// callers must keep other threads off it meanwhile.
//
// Errors: a text that is no secret gives no secret (Create logs one line with
// the text's first character and length, never more of it). Misuse by the
// program (signing without a private key, a read-only text of a secret that
// cannot give one, a foreign secret to ReplaceFrom) is reported with
// LOG_ASSERT and answers empty or false without a change. Key material is
// wiped when a secret ends and is never logged.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "identity/hash_provider.h"

namespace zuza {

// The values are fixed: peers, saved folder keys and the encryption handlers
// compare them as numbers.
enum class SecretType : int32_t {
  kInvalid = 0,     // the text was no secret of this version
  kReadWrite = 1,   // may change the folder and sign entries
  kReadOnly = 2,    // may receive the folder and read it
  kInvite = 3,      // names an invitation link; no key of a folder
  kEncryption = 4,  // stores the folder's data without reading it (v3)
};

// "invalid", "read_write", "read_only", "invite" or "encryption": the words
// the HTTP API reports.
const char* SecretTypeName(SecretType type);

// The last two bytes as four upper-case hexadecimal digits, the short id of a
// share in log lines; "0000" when there are fewer than two bytes.
std::string FormatShortKeyId(std::span<const uint8_t> bytes);

class VavoSecret : public HashProvider {
 public:
  ~VavoSecret() override;
  VavoSecret(const VavoSecret&) = delete;
  VavoSecret& operator=(const VavoSecret&) = delete;

  // The secret of the newest version that reads the text (4, 3, 2, then 1);
  // null, and the line "Unable to create secret with magic %s of len %d",
  // when none does.
  static std::shared_ptr<VavoSecret> Create(std::string_view text);

  // New secret texts from the system's cryptographic random source; nothing
  // when it cannot deliver. v2 read-write ("A", 20 random bytes):
  static std::optional<std::string> GenerateReadWrite();
  // v3 read-write ("D", 20 bytes): a folder that encryption peers may store.
  static std::optional<std::string> GenerateWithPrefixD();
  // v4 read-write ("G", 32 bytes).
  static std::optional<std::string> GenerateWithPrefixG();
  // v3 read-write of a new my-devices master folder ("M", 20 bytes).
  static std::optional<std::string> GenerateWithPrefixM();
  // v2 invite ("C", 20 bytes), one per invitation link.
  static std::optional<std::string> GenerateWithPrefixC();

  // The folder's digests: SHA-1, or SHA-256 for version 4; NewSha1Hasher is
  // SHA-1 for every version.
  std::unique_ptr<BaseHash> NewTreeHasher() const final { return NewFolderHasher(); }
  std::unique_ptr<BaseHash> NewHavePiecesHasher() const final { return NewFolderHasher(); }
  std::unique_ptr<BaseHash> NewPieceHasher() const final { return NewFolderHasher(); }
  std::unique_ptr<BaseHash> NewMetadataHasher() const final { return NewFolderHasher(); }
  std::unique_ptr<BaseHash> NewInfoHasher() const final { return NewFolderHasher(); }
  std::unique_ptr<BaseHash> NewKeyHasher() const final { return NewFolderHasher(); }
  std::unique_ptr<BaseHash> NewSha1Hasher() const final;

  bool IsValid() const { return type_ != SecretType::kInvalid; }
  bool IsReadWrite() const { return type_ == SecretType::kReadWrite; }
  bool IsInvite() const { return type_ == SecretType::kInvite; }
  // The read-write secret of a my-devices master folder ("M").
  bool IsMasterSecret() const;
  SecretType GetType() const { return type_; }
  // The input of the share id. Connections of kind 4 use it as their key:
  // the one key material that read-write, read-only and encryption holders
  // of a version-3 folder share.
  const ByteVector& GetShareKey() const { return shareKey_; }
  // What a read-only text encodes; the ordinary key of connections.
  virtual const ByteVector& GetReadOnlyKey() const { return shareKey_; }
  // The folder's share id: 20 bytes (v2, v3) or 32 (v1, v4); empty when the
  // text decoded to too short a key.
  const ByteVector& GetShareId() const { return shareId_; }
  // The text as given, with "@" and the suffix when there is one.
  std::string GetText() const;
  // FormatReadOnly, with "@" and the suffix when there is one.
  std::string GetReadOnlyText() const;
  // The "F" text of a version-3 folder; empty for the other versions.
  virtual std::string GetEncryptionText() const { return {}; }
  // Turns a version-2 read-write secret into its read-only form in place;
  // false (reported) for any other secret.
  virtual bool MakeReadOnly();
  // A 64-byte Ed25519 signature; empty for version 1, and (reported) for a
  // secret that may not sign.
  virtual ByteVector Sign(std::span<const uint8_t> data) const = 0;
  // Version 1 accepts everything. The others need the public key (reported
  // when it is missing); a signature of any length but 64 is refused.
  virtual bool Verify(std::span<const uint8_t> data, std::span<const uint8_t> signature) const = 0;
  // Adopts a public key from a peer when it belongs to this folder. True for
  // version 1; false (reported) for a secret that holds its own key or
  // cannot hold one, and for a key that is not 32 bytes long.
  virtual bool SetPublicKey(std::span<const uint8_t> key) = 0;
  // Empty for version 1 and invites; read-only and encryption secrets hold
  // one once a peer supplied it.
  virtual const ByteVector& GetPublicKey() const = 0;
  virtual bool CanSign() const = 0;
  // The AES key of an encrypted folder: held by version-3 read-write and
  // read-only secrets. GetContentKey is its 16 bytes, or empty.
  virtual bool HasContentKey() const { return false; }
  virtual ByteVector GetContentKey() const { return {}; }
  // Whether the folder can be stored by encryption peers (version 3).
  virtual bool SupportsEncryption() const { return false; }
  bool HasNoSuffix() const { return suffix_.empty(); }
  // The configuration host the suffix names, which serves the folder's
  // server lists; empty when there is none (always for version 1).
  virtual std::string_view GetConfigHost() const { return suffix_; }
  // Takes over a version-2 secret of the same share (a read-write secret
  // entered for a folder held read-only). False (reported) for a null or
  // foreign secret and on any other version.
  virtual bool ReplaceFrom(const VavoSecret* other);
  // The read-only text without the suffix.
  virtual std::string FormatReadOnly() const = 0;

  // Key material is wiped before its memory goes back (the secrets' own,
  // and secret texts their users hold for a moment).
  static void Wipe(ByteVector& bytes);
  static void Wipe(std::string& text);

 protected:
  VavoSecret() = default;

  // Splits the input at its first "@"; the suffix ends at a NUL byte.
  void SetText(std::string_view input);
  // The digest of the first six hashers.
  virtual std::unique_ptr<BaseHash> NewFolderHasher() const;
  // The Base32 part of a text; empty when the decoder refuses it.
  static ByteVector DecodeBase32(std::string_view text);
  std::string text_;
  ByteVector seed_;         // the decoded read-write secret (v2 to v4)
  ByteVector readOnlyKey_;  // what a read-only text encodes (v2 to v4)
  ByteVector shareKey_;
  ByteVector shareId_;
  std::string suffix_;
  SecretType type_ = SecretType::kInvalid;
};

}  // namespace zuza
