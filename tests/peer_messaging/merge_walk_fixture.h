#pragma once
// Two devices of one folder, each with its own entry tree, and the plumbing
// to run a master walk and a slave walk against each other: every message
// travels as bencoded bytes, the replies go back and forth until one side
// has nothing to say.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "entries/entry_signature.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_encrypted_file_tree.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peer_messaging/merge_tree_walk.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {
// Apart from the other merge tests, which share a unity source with these.
namespace merge_walk {

constexpr char kRootPath[] = "/data";

// A read-write secret that signs entries, made once per process.
inline const std::string& SigningSecretText() {
  static const std::string text = VavoSecret::GenerateReadWrite().value_or("");
  return text;
}

// A read-write secret of a folder that encryption peers may store: names
// and entries have an encrypted form.
inline const std::string& EncryptingSecretText() {
  static const std::string text = VavoSecret::GenerateWithPrefixD().value_or("");
  return text;
}

enum class FolderKind {
  kSigned,     // a secret that signs entries
  kUnsigned,   // a version-1 secret: entries stay unsigned
  kEncrypted,  // entries also kept in an encrypted index
};

inline std::shared_ptr<FolderKey> DeviceKey(uint8_t id, FolderKind kind) {
  std::shared_ptr<FolderKey> key =
      kind == FolderKind::kSigned      ? UnmanagedFolderKey::Create(SigningSecretText())
      : kind == FolderKind::kEncrypted ? UnmanagedFolderKey::Create(EncryptingSecretText())
                                       : SecretKey();
  if (key) key->SetPeerId(PeerOf(id));
  return key;
}

// One device: its own id under the folder's shared secret, its tree and,
// for an encrypted folder, the tree's encrypted index.
struct MergeDevice {
  explicit MergeDevice(uint8_t id, bool signing = true)
      : MergeDevice(id, signing ? FolderKind::kSigned : FolderKind::kUnsigned) {}
  MergeDevice(uint8_t id, FolderKind kind) : key(DeviceKey(id, kind)), tree(key->GetHashProvider(), '/') {
    tree.CreateRoot(kRootPath);
    if (kind == FolderKind::kEncrypted) {
      index = std::make_unique<VavoEncryptedFileTree>(key->GetHashProvider(), '/', key->GetSecret());
      index->CreateRoot(kRootPath);
    }
  }

  // A version made by this device as a free-standing entry, signed when the
  // key can sign and sign is set.
  VavoFileEntry Make(const std::string& path, EntryType type, int64_t time, bool sign = true) const {
    VavoFileEntry entry = VavoFileEntry::ConstructForPath(*key, PathVector(path), kRootPath, type);
    entry.state = EntryState::kCreated;
    entry.time = time;
    entry.mtime = time;
    entry.ctime = time;
    if (sign && key->CanWrite()) {
      SignableFileEntry signable(entry, [] { return int64_t{0}; });
      EXPECT_TRUE(key->SignEntry(signable, false));
    }
    return entry;
  }

  // Adds the version here; the entry must land (its parent exists).
  void Put(const VavoFileEntry& entry) {
    VavoFileEntry* added = tree.AddEntry(entry);
    ASSERT_NE(added, nullptr) << entry.GetPath();
    if (index && !added->encrypted_node) index->IndexEntry(added);
    if (index) added->ForceMarkEncryptedNodeChanged();
  }
  void Add(const std::string& path, EntryType type, int64_t time) { Put(Make(path, type, time)); }

  std::shared_ptr<FolderKey> key;
  VavoFileEntryTree tree;
  std::unique_ptr<VavoEncryptedFileTree> index;
};

inline BencodedDict OverTheWire(const BencodedDict& message) {
  BencEntity value;
  const ByteVector bytes = message.Encode();
  EXPECT_NE(ParseBencodedRange(bytes, &value), nullptr);
  EXPECT_TRUE(value.IsDict());
  return value.IsDict() ? std::move(*value.AsDict()) : BencodedDict();
}

// Hands a message to the walk's handler of its name.
inline MergeReply Deliver(MergeTreeWalk& walk, const BencodedDict& message, BencodedDict* reply) {
  const std::string name = message.GetString("m");
  if (name == "get_nodes") return walk.OnGetNodes(message, reply);
  if (name == "nodes") return walk.OnNodes(message, reply);
  if (name == "get_files") return walk.OnGetFiles(message, reply);
  if (name == "files") return walk.OnFiles(message, reply);
  if (name == "get_files_next") return walk.OnGetFilesNext(reply);
  ADD_FAILURE() << "unexpected message " << name;
  return MergeReply::kBadMessage;
}

// The paths of entries, as their trees name them ("d1/f1").
inline std::set<std::string> PathsOf(const std::vector<VavoFileEntry>& entries) {
  std::set<std::string> paths;
  for (const VavoFileEntry& entry : entries) paths.insert(entry.GetPath());
  return paths;
}

class MergeWalkTest : public testing::Test {
 protected:
  MergeWalkTest() { RegisterSettings(settings_.get()); }

  void SetLimit(SettingId id, int32_t value) { ASSERT_TRUE(settings_->SetByIndex<int32_t>(id, value)); }

  // The walk over the device's tree, or over its encrypted index.
  MergeWalkContext Context(MergeDevice& device, uint32_t peer_version, bool second_tree = false) {
    device.tree.UpdateTreeHash();
    if (device.index) device.index->UpdateTreeHash();
    MergeWalkContext context;
    context.tree = second_tree ? static_cast<VavoFileEntryTree*>(device.index.get()) : &device.tree;
    context.second_tree = second_tree;
    context.folder_key = device.key;
    context.peer_version = peer_version;
    context.node_hash_size = 20;
    context.settings = settings_;
    context.folder_path = std::make_shared<const std::string>(kRootPath);
    context.log = [this](const char* text) { log_.push_back(text); };
    return context;
  }

  bool Logged(const std::string& text) const {
    for (const std::string& line : log_) {
      if (line == text) return true;
    }
    return false;
  }

  // Runs the master's first message through both walks until one answers
  // nothing. Every message is kept; a bad message fails the test.
  void Run(MergeTreeWalk& master, MergeTreeWalk& slave, const BencodedDict& first) {
    BencodedDict message = OverTheWire(first);
    bool to_slave = true;
    for (int round = 0; round < 2000; ++round) {
      (to_slave ? from_master_ : from_slave_).push_back(message);
      BencodedDict reply;
      const MergeReply result = Deliver(to_slave ? slave : master, message, &reply);
      ASSERT_NE(result, MergeReply::kBadMessage) << message.ToJson().substr(0, 400);
      if (result == MergeReply::kNoReply) return;
      message = OverTheWire(reply);
      to_slave = !to_slave;
    }
    FAIL() << "the walks never settled";
  }

  // A master walk started at the root, and its first message.
  BencodedDict Start(MergeTreeWalk& master) {
    master.StartAtRoot();
    BencodedDict first;
    master.WriteGetNodes(&first);
    return first;
  }

  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::vector<std::string> log_;
  std::vector<BencodedDict> from_master_;
  std::vector<BencodedDict> from_slave_;
};

}  // namespace merge_walk
}  // namespace zuza
