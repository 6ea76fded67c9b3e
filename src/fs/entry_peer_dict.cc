// The peer dictionary of an entry: its writer, in the plain and the encrypted
// form, and its reader. Its "main" dictionary is also what the entry's digest
// and the tree's node hashes take, so every byte written here is part of what
// devices agree on.

#include <algorithm>
#include <cstring>
#include <span>

#include "core/folder_key.h"
#include "core/vavo_secret.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "fs/entry_extra.h"
#include "fs/vavo_file_entry.h"
#include "util/benc_dict.h"
#include "util/benc_list.h"
#include "util/bencoding.h"

namespace {

constexpr size_t kNonceSize = 8;
constexpr size_t kBlockSize = 16;
// The permission bits a peer without the key sees for every item.
constexpr int32_t kEncryptedPerm = 420;

bool AllZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

void SetBytes(BencodedDict& dict, const char* key, std::span<const uint8_t> bytes) {
  dict.SetString(key, bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

// Moves the entries of source into target. A key target holds already keeps
// its value (the dictionary's insertion rule).
void MergeInto(BencodedDict& target, BencodedDict& source) {
  for (auto& [key, value] : source) target.Insert(std::string_view(key), std::move(value));
}

bool IsFileLike(EntryType type) {
  return type == EntryType::kFile || type == EntryType::kStream || type == EntryType::kEmpty;
}

// An empty file travels as a file of size 0.
int32_t WireType(EntryType type) {
  return type == EntryType::kEmpty ? static_cast<int32_t>(EntryType::kFile) : static_cast<int32_t>(type);
}

// What a peer without the key learns of the type.
int32_t MaskedType(EntryType type) {
  if (type == EntryType::kFolder || type == EntryType::kStream) return static_cast<int32_t>(type);
  return static_cast<int32_t>(EntryType::kFile);
}

// The nonce, then the CBC ciphertext of the padded inner bencoding. The nonce
// is a digest of the inner dictionary, the time and the key, so equal
// entries give equal parts. Empty when the cipher refuses.
ByteVector EncryptPart(const ByteVector& inner, int64_t time, const ByteVector& key) {
  uint32_t low_time = static_cast<uint32_t>(time);
  const uint8_t time_bytes[4] = {uint8_t(low_time), uint8_t(low_time >> 8), uint8_t(low_time >> 16),
                                 uint8_t(low_time >> 24)};
  Sha1 sha1;
  sha1.Update(inner);
  sha1.Update(time_bytes, sizeof time_bytes);
  sha1.Update(key.data(), kBlockSize);
  ByteVector digest = sha1.Final();
  ByteVector iv(digest.data(), kNonceSize);
  iv.resize(kBlockSize, 0);
  ByteVector data = inner;
  AddPkcs7Padding(data);
  if (!AesCbcEncrypt(data, key.data(), iv)) return {};
  ByteVector part(digest.data(), kNonceSize);
  part.Append(data.data(), data.size());
  return part;
}

}  // namespace

void VavoFileEntry::ToDict(BencodedDict& out, bool encrypt, const VavoSecret* secret) const {
  BencodedDict inner;
  BencodedDict& private_keys = encrypt ? inner : out;
  if (extra_ && !extra_->passthrough.empty()) {
    BencEntity stored;
    if (ParseBencodedWhole(extra_->passthrough.data(), extra_->passthrough.size(), &stored) &&
        stored.IsDict()) {
      MergeInto(private_keys, *stored.AsDict());
    }
  }
  const bool has_part = extra_ && !extra_->epart.empty();
  ByteVector key = encrypt && secret ? secret->GetContentKey() : ByteVector();

  BencodedList path;
  if (encrypt) {
    TokenVector names;
    if (secret) {
      GetEncryptedPath(names, *secret);
    } else {
      names.tokens.resize(GetPathVector().tokens.size());
    }
    for (const std::string& name : names.tokens) path.AppendString(name.data(), ptrdiff_t(name.size()));
  } else {
    for (const std::string& name : GetPathVector().tokens)
      path.AppendString(name.data(), ptrdiff_t(name.size()));
  }
  out.Insert("path", BencEntity(std::move(path)));

  out.SetInt("state", static_cast<int32_t>(state));
  out.SetInt64("time", time);
  if (otime != 0) out.SetInt64("otime", otime);
  if (owner.IsSet() && (!encrypt || otime != 0)) SetBytes(out, "owner", owner.bytes());
  if (!AllZero(user)) SetBytes(out, "user", user);

  // Where the keys a storage peer must not read go: the inner dictionary of
  // the encrypted form, "main" itself in the plain one.
  private_keys.SetInt("type", WireType(type));
  if (IsFileLike(type)) {
    if (type != EntryType::kStream && (encrypt || !has_part)) private_keys.SetInt64("mtime", mtime);
    out.SetInt64("size", size);
    if (size != 0) {
      SetBytes(out, "hash", file_hash.ToBytesOrZeros());
      out.SetInt64("npieces", total_pieces);
    }
  }
  if (type != EntryType::kStream && ctime != -1 && (encrypt || !has_part))
    private_keys.SetInt64("ctime", ctime);
  if (owner_write_times != kOwnerWriteTimesUnset) private_keys.SetInt("write_times", owner_write_times);
  if (type == EntryType::kSymlink) {
    private_keys.SetStringObj("link", GetLinkContent());
  } else if (encrypt || type != EntryType::kStream) {
    private_keys.SetInt64("perm", perm);
  }
  if (encrypt) {
    if (otime == 0) SetBytes(inner, "owner", owner.bytes());
    out.SetInt("type", MaskedType(type));
    if (type != EntryType::kStream) out.SetInt("perm", kEncryptedPerm);
    if (type == EntryType::kSymlink) out.SetInt("size", 0);
  }
  if (extra_ && !extra_->acl.empty()) {
    BencodedList acls;
    for (const auto& [kind, acl] : extra_->acl) acl->ToDict(acls.AddDict());
    private_keys.Insert("acl", BencEntity(std::move(acls)));
  }
  if (!encrypt && has_part) SetBytes(out, "epart", extra_->epart);
  if (HasEtag()) private_keys.SetStringObj("etag", GetEtag());

  if (encrypt && key.size() >= kBlockSize) {
    ByteVector part = EncryptPart(inner.Encode(), time, key);
    if (!part.empty()) SetBytes(out, "epart", part);
  }
}

void VavoFileEntry::ToDictWithKey(BencodedDict& out, bool encrypt, const FolderKey& key) const {
  std::shared_ptr<VavoSecret> secret = encrypt ? key.GetSecret() : nullptr;
  ToDict(out, encrypt, secret.get());
}

void VavoFileEntry::ToPeerDict(BencodedDict& out, bool encrypt, const FolderKey& key) const {
  BencodedDict main;
  ToDictWithKey(main, encrypt, key);
  out.Insert("main", BencEntity(std::move(main)));
  if (!AllZero(sig)) SetBytes(out, "sig", sig);
  if (have_pieces != 0) out.SetInt64("have", have_pieces);
}
