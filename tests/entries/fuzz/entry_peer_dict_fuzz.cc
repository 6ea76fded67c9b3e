// A peer's entry dictionary is untrusted: any bytes must give a refused entry
// or one whose names stay inside the folder, and what this device sends on
// for an entry it read whole must read back to itself. The first byte picks the
// device: a plain folder's, one holding an encrypted folder's key, or a
// storage device of that folder without it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/quiet_log_writer.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "permissions/fs_acl_base.h"

using namespace zuza;

namespace {

const FolderKey& DeviceKey(uint8_t choice) {
  static const std::shared_ptr<FolderKey> keys[] = {
      UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G"),
      UnmanagedFolderKey::Create("DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W"),
      UnmanagedFolderKey::Create("F7VGNNMS74DBZH3Q2YHNHDM2SD3XW6B7J"),
  };
  return *keys[choice % 3];
}

VavoFileEntry Read(const FolderKey& key, const BencodedDict& dict) {
  return VavoFileEntry::ConstructFromPeerDict(key, "/root", dict, PosixAclMode::kIds, '/');
}

ByteVector Sent(const VavoFileEntry& entry, const FolderKey& key) {
  BencodedDict dict;
  entry.ToPeerDict(dict, key.HasEncryptionKey(), key);
  return dict.Encode();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietLogWriter no_log;
  static const bool installed = (InstallLogWriter(&no_log), true);
  (void)installed;
  if (size == 0) return 0;
  const FolderKey& key = DeviceKey(data[0]);
  BencEntity value;
  if (!ParseBencodedWhole(data + 1, size - 1, &value) || !value.IsDict()) return 0;

  VavoFileEntry entry = Read(key, *value.AsDict());
  if (entry.state == EntryState::kInvalid) return 0;
  for (const std::string& name : entry.GetPathVector().tokens) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos)
      abort();
  }

  // What this device sends of an entry it read whole (no keys left over,
  // which win over the entry's own when sent) reads back to the same bytes;
  // a stamped version whose owner is all zero is the one such form it
  // accepts but cannot send.
  if (entry.GetExtra() && !entry.GetExtra()->passthrough.empty()) return 0;
  const ByteVector sent = Sent(entry, key);
  BencEntity again;
  if (!ParseBencodedWhole(sent.data(), sent.size(), &again) || !again.IsDict()) abort();
  VavoFileEntry reread = Read(key, *again.AsDict());
  if (reread.state == EntryState::kInvalid) {
    if (entry.otime != 0 && !entry.owner.IsSet()) return 0;
    abort();
  }
  if (Sent(reread, key) != sent) abort();
  return 0;
}
