// An entry's identity: the info hash that names one version of one item, the
// digests of its "main" dictionary, the order in which versions win, and the
// enciphered form of its path.

#include <algorithm>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "entries/entry_extra.h"
#include "entries/entry_name_encryption.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

ByteVector Digest(const BencodedDict& main, const HashProvider& provider) {
  std::unique_ptr<BaseHash> hash = provider.NewTreeHasher();
  hash->Update(main.Encode());
  return hash->Final();
}

// Bytewise; of two where one is the other's prefix, the longer is greater.
bool DigestGreater(const ByteVector& a, const ByteVector& b) {
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace

void VavoFileEntry::CalcInfoHash(const FolderKey& key) {
  const bool has_part = extra_ && !extra_->epart.empty();
  std::shared_ptr<VavoSecret> secret = !key.IsManaged() && key.IsEncrypted() ? key.GetSecret() : nullptr;
  if (secret && !secret->HasContentKey() && !has_part) {
    LogMaskedStrict(kLogFiles, "Won't try to calc info hash for entry %O: secret can't encrypt",
                    GetPathFmt().get());
    return;
  }
  // A received part comes with its path enciphered already.
  std::vector<std::string> names;
  if (secret && !has_part) {
    TokenVector enciphered;
    GetEncryptedPath(enciphered, *secret);
    names = std::move(enciphered.tokens);
  } else {
    names = GetPathVector().tokens;
  }

  std::unique_ptr<BaseHash> hash = key.GetHashProvider().NewInfoHasher();
  hash->Update(key.GetKeyId());
  for (size_t i = 0; i < names.size(); ++i) {
    // Each name but the last is followed by its zero byte.
    hash->Update(names[i].data(), names[i].size() + (i + 1 < names.size() ? 1 : 0));
  }
  if (IsFileOrStream() && size != 0) {
    hash->Update(file_hash.ToBytesOrZeros());
  } else {
    if (type == EntryType::kSymlink) hash->Update(GetLinkContent().data(), GetLinkContent().size());
    const uint8_t type_byte = static_cast<uint8_t>(type);
    hash->Update(&type_byte, 1);
  }
  info_hash.Assign(hash->Final());
}

void VavoFileEntry::SetContent(const FolderKey& key, std::span<const uint8_t> hash, int64_t new_size,
                               uint32_t new_total_pieces) {
  file_hash.Assign(hash);
  size = new_size;
  total_pieces = new_total_pieces;
  CalcInfoHash(key);
  SetFlag(kChanged, true);
  MarkNodesChanged();
}

ByteVector VavoFileEntry::DigestMainDict(const HashProvider& provider) const {
  BencodedDict main;
  ToDict(main, false, nullptr);
  return Digest(main, provider);
}

ByteVector VavoFileEntry::DigestEncryptedMainDict(const VavoSecret& secret,
                                                  const HashProvider& provider) const {
  BencodedDict main;
  ToDict(main, true, &secret);
  return Digest(main, provider);
}

bool VavoFileEntry::IsNewerThan(const VavoFileEntry& other, const FolderKey& key, bool encrypted) const {
  if (owner != other.owner) {
    const bool mine = UsesOwnerWriteTimes();
    const bool theirs = other.UsesOwnerWriteTimes();
    // The same content written by two devices, one of which keeps the
    // owner's times: that one's version is the one to keep.
    if (mine != theirs &&
        (GetLiveState(false) == EntryState::kCreated) ==
            (other.GetLiveState(false) == EntryState::kCreated) &&
        (type == EntryType::kFile) == (other.type == EntryType::kFile) && size == other.size &&
        file_hash.IsEmpty() && other.file_hash.IsEmpty()) {
      return mine;
    }
    if (time != other.time) return time > other.time;
  } else {
    if (otime != 0 && other.otime != 0 && otime != other.otime) {
      return static_cast<uint64_t>(otime) > static_cast<uint64_t>(other.otime);
    }
    if (time != other.time) return time > other.time;
  }
  // One version described with its content hash and without it: the hashed
  // description wins, whoever owns it. A device indexing its file lazily
  // hashes it later without making a new version; were the digests to pick
  // the copy a peer kept from before, that copy would take the hash away
  // again, and the file would be indexed once more at every request for it.
  if (file_hash.Size() != other.file_hash.Size()) return file_hash.Size() > other.file_hash.Size();
  const HashProvider& provider = key.GetHashProvider();
  std::shared_ptr<VavoSecret> secret = encrypted ? key.GetSecret() : nullptr;
  if (secret) {
    return DigestGreater(DigestEncryptedMainDict(*secret, provider),
                         other.DigestEncryptedMainDict(*secret, provider));
  }
  return DigestGreater(DigestMainDict(provider), other.DigestMainDict(provider));
}

void VavoFileEntry::GetEncryptedPath(TokenVector& out, const VavoSecret& secret) const {
  out.tokens.clear();
  ByteVector iv;
  for (const std::string& name : GetPathVector().tokens) {
    out.tokens.push_back(EncryptPathComponent(name, secret, iv));
  }
}

}  // namespace zuza
