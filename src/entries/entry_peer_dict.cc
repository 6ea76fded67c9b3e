// The peer dictionary of an entry: its writer, in the plain and the encrypted
// form, and its reader. Its "main" dictionary is also what the entry's digest
// and the tree's node hashes take, so every byte written here is part of what
// devices agree on.

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_copy.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "entries/entry_extra.h"
#include "entries/entry_name_encryption.h"
#include "entries/vavo_file_entry.h"
#include "files/file_names.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

// AES-128: the entry key is 16 bytes.
constexpr size_t kKeySize = 16;
// The permission bits a peer without the key sees for every item.
constexpr int32_t kEncryptedPerm = 420;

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
  sha1.Update(key.data(), kKeySize);
  ByteVector digest = sha1.Final();
  ByteVector iv = EntryIvFromNonce(digest.data());
  ByteVector data = inner;
  AddPkcs7Padding(data);
  if (!AesCbcEncrypt(data, key.data(), iv)) return {};
  ByteVector part(digest.data(), kEntryNonceSize);
  part.Append(data.data(), data.size());
  return part;
}

// The bytes of a string value; empty for any other kind.
std::string_view StringOf(const BencEntity* value) {
  size_t length = 0;
  const char* bytes = value ? value->GetStringPtr(&length) : nullptr;
  return bytes ? std::string_view(bytes, length) : std::string_view();
}

// A name from a peer that may become part of a path on disk: nothing that
// could climb out of the folder or be cut short. A folder whose separator
// is not "/" also gets no separator inside a name; the last name is spelled
// on disk without it instead.
bool IsAcceptedName(std::string_view name, bool last, char separator) {
  if (!IsSafePathComponent(name)) return false;
  return last || name.find(separator) == std::string_view::npos;
}

// A dictionary taken apart key by key, read where it lies: a key taken is
// gone for every later read, and what is never taken is left over. A peer's
// entry is thus read without a copy of its dictionary to remove keys from.
// The dictionary outlives the reads; the keys taken are the reader's
// literals.
class TakenDict {
 public:
  void Reset(const BencodedDict* dict) {
    dict_ = dict;
    taken_.clear();
  }

  const BencEntity* Find(const char* key) const { return Holds(key) ? dict_->Find(key) : nullptr; }
  const BencodedList* GetListConst(const char* key) const {
    return Holds(key) ? dict_->GetListConst(key) : nullptr;
  }
  int32_t GetInt(const char* key, int32_t def = 0) const { return Holds(key) ? dict_->GetInt(key, def) : def; }
  int64_t GetInt64(const char* key, int64_t def = 0) const {
    return Holds(key) ? dict_->GetInt64(key, def) : def;
  }
  const char* GetStringPtr(const char* key, size_t* length) const {
    return Holds(key) ? dict_->GetStringPtr(key, length) : nullptr;
  }
  ByteVector GetBytes(const char* key) const { return Holds(key) ? dict_->GetBytes(key) : ByteVector(); }
  void Remove(const char* key) {
    if (Holds(key) && dict_->Find(key)) taken_.push_back(key);
  }

  // The keys never taken with their values, in the dictionary's order.
  BencodedDict Leftovers() const {
    BencodedDict left;
    if (!dict_ || taken_.size() == dict_->Size()) return left;
    for (const auto& [key, value] : *dict_) {
      if (Holds(key)) left.Insert(std::string_view(key), BencEntity(value));
    }
    return left;
  }

 private:
  // A dictionary is read, and the key not taken from it.
  bool Holds(std::string_view key) const {
    return dict_ && std::find(taken_.begin(), taken_.end(), key) == taken_.end();
  }

  const BencodedDict* dict_ = nullptr;
  std::vector<std::string_view> taken_;
};

// Reads one peer dictionary into a fresh entry. Each key a step uses is taken
// out of "main" (or of the decrypted part), so what is left over is what
// this version does not know, and travels on with the entry.
class PeerDictReader {
 public:
  PeerDictReader(VavoFileEntry& entry, const FolderKey& key, PosixAclMode mode, char separator)
      : entry_(entry), key_(key), mode_(mode), separator_(separator) {}

  // False when the dictionary is refused (logged).
  bool Read(const BencodedDict& dict);

 private:
  // Where a private field is read: the decrypted part, or "main" itself.
  TakenDict& Private() { return decrypting_ ? inner_ : work_; }
  bool ReadPart();
  bool ReadPath();
  bool Decrypt();
  bool ReadOwner();
  bool ReadTimes();
  bool ReadUser();
  bool ReadContent();
  bool ReadAcls();
  void KeepLeftovers();

  VavoFileEntry& entry_;
  const FolderKey& key_;
  const PosixAclMode mode_;
  const char separator_;
  TakenDict work_;
  TakenDict inner_;
  // The decrypted part, which inner_ reads.
  BencodedDict decrypted_;
  std::shared_ptr<VavoSecret> secret_;
  ByteVector part_;
  bool decrypting_ = false;
};

bool PeerDictReader::Read(const BencodedDict& dict) {
  const BencodedDict* main = dict.GetDictConst("main");
  if (!main) {
    LogMasked(kLogFiles, "VavoFileEntry: got dictionary without main part");
    return false;
  }
  work_.Reset(main);
  if (!work_.GetListConst("path")) {
    LogMasked(kLogFiles, "VavoFileEntry: got dictionary without path list");
    return false;
  }
  if (!ReadPart() || !ReadPath()) return false;
  entry_.time = work_.GetInt64("time", -1);
  work_.Remove("time");
  if (decrypting_ && !Decrypt()) return false;
  const TakenDict& type_source = Private();
  entry_.type = static_cast<EntryType>(type_source.GetInt("type") & 0xf);
  work_.Remove("type");
  inner_.Remove("type");
  entry_.otime = work_.GetInt64("otime");
  work_.Remove("otime");
  if (!ReadOwner() || !ReadTimes() || !ReadUser()) return false;
  size_t etag_length = 0;
  const char* etag = Private().GetStringPtr("etag", &etag_length);
  if (etag && etag_length > 0) {
    entry_.GetOrCreateExtra().etag.assign(etag, etag_length);
    Private().Remove("etag");
  }
  entry_.owner_write_times = static_cast<uint8_t>(Private().GetInt("write_times") & 3);
  Private().Remove("write_times");
  entry_.state = static_cast<EntryState>(work_.GetInt("state") & 0xf);
  work_.Remove("state");
  if (!ReadContent() || !ReadAcls()) return false;
  if (const uint8_t* sig = dict.GetFixedBytes("sig", VavoFileEntry::kSignatureSize)) {
    entry_.SetSig(
        std::span<const uint8_t, VavoFileEntry::kSignatureSize>(sig, VavoFileEntry::kSignatureSize));
  }
  entry_.have_pieces = static_cast<uint32_t>(dict.GetInt64("have"));
  entry_.CalcInfoHash(key_);
  KeepLeftovers();
  return true;
}

bool PeerDictReader::ReadPart() {
  const BencEntity* part = work_.Find("epart");
  if (!part) return true;
  if (!part->IsString() || StringOf(part).size() <= kEntryNonceSize) {
    LogMasked(kLogFiles, "VavoFileEntry: got dictionary with bad encrypted part");
    return false;
  }
  std::string_view bytes = StringOf(part);
  if (key_.HasEncryptionKey()) secret_ = key_.GetSecret();
  decrypting_ = secret_ != nullptr;
  // A device without the key keeps the part, and the enciphered names, as
  // they came, to pass them on unchanged.
  (decrypting_ ? part_ : entry_.GetOrCreateExtra().epart) = ByteVector(bytes.data(), bytes.size());
  work_.Remove("epart");
  return true;
}

bool PeerDictReader::ReadPath() {
  const BencodedList& list = *work_.GetListConst("path");
  std::vector<std::string> names;
  ByteVector iv;
  for (size_t i = 0; i < list.Size(); ++i) {
    std::string_view text = StringOf(list.At(i));
    std::string name = decrypting_ ? DecryptPathComponent(text, *secret_, iv) : std::string(text);
    if (!IsAcceptedName(name, i + 1 == list.Size(), separator_)) {
      LogMasked(kLogFiles, "VavoFileEntry: Got file with bad path component: %s", std::string(text).c_str());
      return false;
    }
    names.push_back(std::move(name));
  }
  work_.Remove("path");
  VavoFileEntry::Location& at = entry_.GetOrCreateLocation();
  at.disk_path = PathVector();
  at.path = PathVector::FromTokens(std::move(names), separator_);
  const std::vector<std::string>& stored = at.path.tokens;
  if (separator_ == '\\' && !stored.empty()) {
    std::string disk_name = stored.back();
    std::replace(disk_name.begin(), disk_name.end(), '\\', '_');
    if (disk_name != stored.back()) entry_.SetNameOnDisk(disk_name);
  }
  return true;
}

bool PeerDictReader::Decrypt() {
  std::optional<BencodedDict> inner = DecryptEntryPartDict(part_, *secret_);
  if (!inner) {
    LogMasked(kLogFiles, "VavoFileEntry: failed to decrypt encrypted entry");
    return false;
  }
  decrypted_ = std::move(*inner);
  inner_.Reset(&decrypted_);
  return true;
}

bool PeerDictReader::ReadOwner() {
  const BencEntity* owner = work_.Find("owner");
  if (!owner && decrypting_) owner = inner_.Find("owner");
  if (owner) {
    std::string_view bytes = StringOf(owner);
    if (!owner->IsString() || bytes.size() != PeerID::kSize) {
      LogMasked(kLogFiles, "VavoFileEntry: got dictionary with bad file owner");
      return false;
    }
    entry_.owner = PeerID::FromBytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  } else if (entry_.otime != 0) {
    LogMasked(kLogFiles, "VavoFileEntry: got dictionary without file owner");
    return false;
  } else {
    entry_.owner = PeerID();
  }
  work_.Remove("owner");
  inner_.Remove("owner");
  return true;
}

bool PeerDictReader::ReadTimes() {
  const EntryType type = entry_.type;
  if (entry_.GetExtra() && !entry_.GetExtra()->epart.empty()) {
    // Without the key the times stay sealed in the part.
    entry_.mtime = entry_.time;
    entry_.ctime = entry_.time;
    return true;
  }
  if (type == EntryType::kFile || type == EntryType::kEmpty) {
    entry_.mtime = Private().GetInt64("mtime", -1);
    Private().Remove("mtime");
  } else if (type != EntryType::kStream) {
    entry_.mtime = CachedWallClockSeconds.load(std::memory_order_relaxed);
  }
  if (entry_.time == -1 || (entry_.mtime == -1 && type != EntryType::kStream)) {
    LogMasked(kLogFiles, "VavoFileEntry: got dictionary with bad time %Ld %Ld", entry_.time, entry_.mtime);
    return false;
  }
  if (type != EntryType::kStream) {
    entry_.ctime = Private().GetInt64("ctime", -1);
    Private().Remove("ctime");
  }
  return true;
}

bool PeerDictReader::ReadUser() {
  std::array<uint8_t, VavoFileEntry::kUserKeySize> read{};
  entry_.SetUser(read);
  const BencEntity* user = work_.Find("user");
  if (!user) return true;
  std::string_view bytes = StringOf(user);
  if (!user->IsString() || bytes.size() != read.size()) {
    LogMasked(kLogFiles, "VavoFileEntry: got dictionary with bad user");
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), read.begin());
  entry_.SetUser(read);
  work_.Remove("user");
  return true;
}

bool PeerDictReader::ReadContent() {
  switch (entry_.type) {
    case EntryType::kFile:
    case EntryType::kStream: {
      entry_.size = work_.GetInt64("size");
      entry_.total_pieces = static_cast<uint32_t>(work_.GetInt64("npieces"));
      work_.Remove("size");
      work_.Remove("npieces");
      if (entry_.type == EntryType::kFile) entry_.perm = static_cast<uint32_t>(Private().GetInt64("perm"));
      Private().Remove("perm");
      if (entry_.size != 0) {
        if (!entry_.file_hash.AssignText(work_.GetBytes("hash"))) {
          LogMasked(kLogFiles, "VavoFileEntry: got dictionary with bad hash value");
          return false;
        }
        work_.Remove("hash");
      } else if (entry_.type == EntryType::kFile) {
        entry_.type = EntryType::kEmpty;
      }
      break;
    }
    case EntryType::kFolder:
      entry_.perm = static_cast<uint32_t>(Private().GetInt64("perm"));
      Private().Remove("perm");
      break;
    case EntryType::kSymlink: {
      size_t length = 0;
      const char* link = Private().GetStringPtr("link", &length);
      entry_.GetOrCreateExtra().link_content.assign(link ? link : "", link ? length : 0);
      Private().Remove("link");
      work_.Remove("perm");
      work_.Remove("size");
      break;
    }
    default:
      break;
  }
  if ((entry_.size == 0) != (entry_.total_pieces == 0)) {
    LogMasked(kLogFiles, "VavoFileEntry: failed to parse size=%Lu and npieces=%d", entry_.size,
              static_cast<int>(entry_.total_pieces));
    return false;
  }
  return true;
}

bool PeerDictReader::ReadAcls() {
  const BencodedList* list = Private().GetListConst("acl");
  if (!list) return true;
  AclMap& acls = entry_.GetOrCreateExtra().acl;
  for (size_t i = 0; i < list->Size(); ++i) {
    const BencodedDict* dict = list->GetDictConst(i);
    std::unique_ptr<FSAclBase> acl = dict ? AclFromDict(*dict, mode_) : nullptr;
    if (!acl || !acl->IsValid()) {
      std::string text = acl ? FSAclToString(*acl) : BencView(*list->At(i)).ToJson();
      LogMasked(kLogFiles, "VavoFileEntry: failed to parse acl dict: %s", text.c_str());
      return false;
    }
    AclMapInsert(acls, std::move(acl));
  }
  Private().Remove("acl");
  return true;
}

void PeerDictReader::KeepLeftovers() {
  const BencodedDict left = Private().Leftovers();
  if (left.Size() == 0) return;
  entry_.GetOrCreateExtra().passthrough = left.Encode();
  // Keys this version does not know: worth a look, but the entry stays.
  LogAssertFailed(__FILE__, __LINE__);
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
  if (!IsAllZero(GetUser())) SetBytes(out, "user", GetUser());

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

  if (encrypt && key.size() >= kKeySize) {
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
  if (HasSig()) SetBytes(out, "sig", GetSig());
  if (have_pieces != 0) out.SetInt64("have", have_pieces);
}

void VavoFileEntry::ParseDict(const FolderKey& key, const BencodedDict& dict, PosixAclMode mode,
                              char separator) {
  PeerDictReader reader(*this, key, mode, separator);
  if (!reader.Read(dict)) state = EntryState::kInvalid;
}

VavoFileEntry VavoFileEntry::ConstructFromPeerDict(const FolderKey& key, std::string_view root_path,
                                                   const BencodedDict& dict, PosixAclMode mode,
                                                   char separator) {
  return ConstructFromPeerDict(key, std::make_shared<const std::string>(root_path), dict, mode, separator);
}

VavoFileEntry VavoFileEntry::ConstructFromPeerDict(const FolderKey& key, std::shared_ptr<const std::string> root_path,
                                                   const BencodedDict& dict, PosixAclMode mode,
                                                   char separator) {
  VavoFileEntry entry;
  entry.GetOrCreateLocation().root_path = std::move(root_path);
  entry.ParseDict(key, dict, mode, separator);
  entry.UpdatePhExt();
  return entry;
}

}  // namespace zuza
