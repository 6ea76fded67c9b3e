#include "folder_decryptor/folder_decryptor.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "database/sqlite_statement.h"
#include "database/vavo_db.h"
#include "entries/entry_extra.h"
#include "entries/entry_hash.h"
#include "entries/entry_name_encryption.h"
#include "entries/vavo_file_entry.h"
#include "files/file_names.h"
#include "files/path_lookup.h"
#include "files/stream_handle.h"
#include "folder_decryptor/content_decryption.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "permissions/fs_acl_base.h"
#include "platform/descriptor_io.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// The decryptor's lines share the log mask bit of the HTTP API.
constexpr uint32_t kLogDecryptor = 0x400;
constexpr char kStateFolder[] = ".vavo";
// The types a hidden dictionary gives an entry that is neither a file nor a
// folder. An empty file travels as a file (1) of size 0; the stored type of
// such an entry is empty (4).
constexpr int32_t kHiddenTypeFile = 1;
constexpr int32_t kHiddenTypeSymlink = 3;
constexpr int32_t kHiddenTypeEmpty = 4;

// The components of an output path below the output root.
std::vector<std::string> BelowRoot(const std::string& output_root, const std::string& path) {
  if (path.size() <= output_root.size()) return {};
  return PathVector(std::string_view(path).substr(output_root.size()), '/').tokens;
}

// The first conflict-free name: the name itself, then "<name>.Conflict",
// then "<name>.Conflict1", "<name>.Conflict2", ...
template <typename Taken>
std::string FreeName(const std::string& name, const Taken& taken) {
  if (!taken(name)) return name;
  std::string candidate = name + ".Conflict";
  for (uint64_t n = 1; taken(candidate); ++n) candidate = FormatString("%s.Conflict%Lu", name.c_str(), n);
  return candidate;
}

}  // namespace

struct FolderDecryptor::Place {
  // The output path: what the log lines name and the files tree records.
  std::string path;
  // The folder that holds the item; for a stream, the folder of its file.
  UniqueFd folder;
  // For a stream, the name of its file in folder; empty otherwise.
  std::string file;
  // The item's (or stream's) name.
  std::string name;
};

FolderDecryptor::FilesTree::FilesTree(std::string_view output_folder) : VavoTree<std::string>('/') {
  CreateRoot("");
  root_->SetData(TreeNew<std::string>(GetAllocator(), output_folder));
}

FolderDecryptor::FilesTree::~FilesTree() = default;

void FolderDecryptor::FilesTree::AddPath(const PathVector& stored, std::string_view output_path) {
  Node* node = root_;
  for (const std::string& name : stored.tokens) node = AddChild(node, name);
  TreeDelete(GetAllocator(), node->SetData(TreeNew<std::string>(GetAllocator(), output_path)));
}

const std::string* FolderDecryptor::FilesTree::FindOutputPath(const PathVector& stored, size_t count) const {
  const Node* node = root_;
  for (size_t i = 0; i < count && node; ++i) node = node->FindChild(stored.tokens[i]);
  return node ? node->GetData() : nullptr;
}

bool FolderDecryptor::Decrypt(std::string_view secret, const std::string& db_path,
                              const std::string& encrypted_folder, const std::string& output_folder,
                              SettingsView main_settings) {
  FolderDecryptor decryptor(secret, CanonicalizePath(db_path), CanonicalizePath(encrypted_folder),
                            CanonicalizePath(output_folder), main_settings);
  return decryptor.CanDecrypt() && decryptor.Run();
}

FolderDecryptor::FolderDecryptor(std::string_view secret, const std::string& db_path,
                                 std::string encrypted_folder, const std::string& output_folder,
                                 SettingsView main_settings)
    : encrypted_folder_(std::move(encrypted_folder)),
      output_root_(output_folder + "/"),
      key_(UnmanagedFolderKey::Create(secret)),
      secret_(key_ ? key_->GetSecret() : nullptr),
      context_(std::make_shared<RunContext>(main_settings)),
      output_(output_folder),
      files_tree_(output_folder) {
  auto settings = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(settings.get());
  context_->set_settings(settings);
  entries_db_ = std::make_unique<VavoDb>(VavoDb::GetFilesDbFileName(db_path), key_, context_);
  entries_db_->OpenReadOnly(*settings);
  meta_db_ = std::make_unique<VavoDb>(db_path, key_, context_);
  meta_db_->OpenReadOnly(*settings);
}

FolderDecryptor::~FolderDecryptor() {
  CoreLock lock;
  meta_db_.reset();
  entries_db_.reset();
}

bool FolderDecryptor::CanDecrypt() const {
  return key_ && secret_ && secret_->HasContentKey();
}

bool FolderDecryptor::Run() {
  if (entries_db_->GetLastResult() != 0 || !entries_db_->HasFilesTable()) return false;
  uint64_t records = 0;
  uint64_t deciphered = 0;
  for (VavoDbRowCursor row = entries_db_->IterateFiles(); !row.AtEnd(); row.Next()) {
    ByteVector record;
    row.Reader().ReadBlob(record);
    ++records;
    if (record.empty()) {
      LogMasked(kLogDecryptor, "Empty entry");
      continue;
    }
    VavoFileEntry entry;
    EntryHash node_hash;
    EntryHash encrypted_node_hash;
    if (!entry.Construct(record, &node_hash, &encrypted_node_hash, PosixAclMode::kOff)) {
      LogMasked(kLogDecryptor, "Failed to construct entry");
      continue;
    }
    const PathVector stored = entry.GetPathVector();
    const PathVector plain = DecryptPath(stored);
    if (plain.tokens.empty()) {
      LogMasked(kLogDecryptor, "Failed to decrypt path %s", stored.ToString().c_str());
      continue;
    }
    // The hidden part checks the key too: a wrong key deciphers a short name
    // now and then, a whole dictionary practically never.
    BencodedDict hidden;
    const bool sealed = entry.GetExtra() && !entry.GetExtra()->epart.empty();
    if (sealed && !DecryptEntryPart(entry, &hidden)) continue;
    ++deciphered;
    if (entry.GetLiveState(true) != EntryState::kCreated) continue;
    entry.GetOrCreateLocation().root_path = std::make_shared<const std::string>(encrypted_folder_);
    std::optional<Place> place = GetOutputPlace(entry, stored, plain);
    if (place && WriteEntry(entry, sealed ? &hidden : nullptr, *place)) files_tree_.AddPath(stored, place->path);
  }
  return entries_db_->GetLastResult() == 0 && (records == 0 || deciphered > 0);
}

std::optional<FolderDecryptor::Place> FolderDecryptor::GetOutputPlace(const VavoFileEntry& entry,
                                                                      const PathVector& stored,
                                                                      const PathVector& plain) {
  const std::string* parent = files_tree_.FindOutputPath(stored, stored.tokens.size() - 1);
  if (!parent) {
    LogMasked(kLogDecryptor, "No output folder for %s", plain.ToString().c_str());
    return std::nullopt;
  }
  Place place;
  std::vector<std::string> folder = BelowRoot(output_root_, *parent);
  // Only what reaches DecryptFile without being a file is a stream.
  const bool stream = entry.type != EntryType::kFile && entry.HasFlag(VavoFileEntry::kSuffixOnStream);
  if (stream) {
    if (folder.empty()) {
      LogMasked(kLogDecryptor, "No output folder for %s", plain.ToString().c_str());
      return std::nullopt;
    }
    place.file = std::move(folder.back());
    folder.pop_back();
  }
  int error = 0;
  std::optional<UniqueFd> opened = output_.OpenFolder(folder, &error);
  if (!opened) {
    LogMasked(kLogDecryptor, "Failed to open output folder %s - %u", parent->c_str(), static_cast<uint32_t>(error));
    return std::nullopt;
  }
  place.folder = std::move(*opened);
  place.name = FreeName(plain.tokens.back(), [&](const std::string& name) {
    return stream ? OutputFolder::StreamExists(place.folder, place.file, name)
                  : OutputFolder::Exists(place.folder, name);
  });
  place.path = *parent + "/" + place.name;
  return place;
}

bool FolderDecryptor::WriteEntry(const VavoFileEntry& entry, const BencodedDict* hidden, Place& place) {
  int error = 0;
  if (entry.type == EntryType::kFolder) {
    if (OutputFolder::MakeFolder(place.folder, place.name, &error)) return true;
    LogMasked(kLogDecryptor, "Failed to create folder %s - %u", place.path.c_str(), static_cast<uint32_t>(error));
    return false;
  }
  if (entry.type == EntryType::kFile || entry.HasFlag(VavoFileEntry::kSuffixOnStream)) {
    return DecryptFile(entry, place);
  }
  if (!hidden) {
    LogMasked(kLogDecryptor, "VavoFileEntry: failed to decrypt encrypted entry");
    return false;
  }
  const int32_t type = hidden->GetInt("type");
  if (type == kHiddenTypeSymlink) {
    if (OutputFolder::MakeLink(place.folder, place.name, hidden->GetString("link"), &error)) return true;
    LogMasked(kLogDecryptor, "Failed to create symlink %s - %u", place.path.c_str(), static_cast<uint32_t>(error));
    return false;
  }
  if (type == kHiddenTypeEmpty || type == kHiddenTypeFile) {
    if (OutputFolder::MakeFile(place.folder, place.name, &error)) return true;
    LogMasked(kLogDecryptor, "Failed to create empty file %s - %u", place.path.c_str(),
              static_cast<uint32_t>(error));
    return false;
  }
  LogMasked(kLogDecryptor, "Unexpected type for %s - %u", place.path.c_str(), static_cast<uint32_t>(type));
  return false;
}

PathVector FolderDecryptor::DecryptPath(const PathVector& stored) const {
  std::vector<std::string> names;
  ByteVector iv;
  for (const std::string& component : stored.tokens) {
    if (!IsSafePathComponent(component)) return {};
    std::string name = DecryptName(component, iv);
    if (!IsSafePathComponent(name)) return {};
    names.push_back(std::move(name));
  }
  return PathVector::FromTokens(std::move(names), '/');
}

std::string FolderDecryptor::DecryptName(std::string_view component, ByteVector& iv) const {
  if (!secret_) return {};
  return DecryptPathComponent(component, *secret_, iv);
}

bool FolderDecryptor::DecryptEntryPart(const VavoFileEntry& entry, BencodedDict* out) const {
  const VavoFileEntry::Extra* extra = entry.GetExtra();
  std::optional<BencodedDict> hidden =
      secret_ && extra ? DecryptEntryPartDict(extra->epart, *secret_) : std::nullopt;
  if (!hidden) {
    LogMasked(kLogDecryptor, "VavoFileEntry: failed to decrypt encrypted entry");
    return false;
  }
  *out = std::move(*hidden);
  return true;
}

ByteVector FolderDecryptor::GetPieceHashes(const VavoFileEntry& entry) {
  if (!secret_) return {};
  CoreLock lock;
  return PieceDigestsFromMeta(meta_db_->LoadMeta(entry.file_hash.ToBytes()), *secret_);
}

bool FolderDecryptor::DecryptFile(const VavoFileEntry& entry, Place& place) {
  const bool stream = !place.file.empty();
  const std::string source_path =
      stream ? entry.GetStreamsPath('/', kStateFolder) : entry.GetDiskPath();
  UniqueFd source = OpenFileDescriptor(source_path.c_str(), OpenMode::kRead, false, 0, false);
  if (!source) {
    LogMasked(kLogDecryptor, "Failed to open file %s - %u", source_path.c_str(), static_cast<uint32_t>(errno));
    return false;
  }
  const std::optional<uint64_t> length = GetDescriptorSize(source.Get());
  // A stream is kept whole in memory and stored in one call at the end; a
  // file is written as it is deciphered.
  ByteVector stream_value;
  UniqueFd output;
  int error = 0;
  if (stream) {
    if (!length || *length > StreamHandle::kMaxStreamSize) {
      LogMasked(kLogDecryptor, "Failed to open output file %s - %u", place.path.c_str(),
                static_cast<uint32_t>(E2BIG));
      return false;
    }
  } else {
    std::optional<UniqueFd> made = OutputFolder::MakeFile(place.folder, place.name, &error);
    if (!made) {
      LogMasked(kLogDecryptor, "Failed to open output file %s - %u", place.path.c_str(),
                static_cast<uint32_t>(error));
      return false;
    }
    output = std::move(*made);
  }
  DecryptContentInto(entry, source, length, source_path, place.path, [&](std::span<const uint8_t> plain) {
    if (!stream) return WriteFileDescriptor(output.Get(), plain.data(), plain.size(), nullptr);
    if (plain.size() > StreamHandle::kMaxStreamSize - stream_value.size()) {
      errno = E2BIG;
      return false;
    }
    stream_value.Append(plain.data(), plain.size());
    return true;
  });
  if (!stream) return true;
  if (OutputFolder::WriteStream(place.folder, place.file, place.name, stream_value, &error)) return true;
  LogMasked(kLogDecryptor, "Failed to open output file %s - %u", place.path.c_str(), static_cast<uint32_t>(error));
  return false;
}

void FolderDecryptor::DecryptContentInto(const VavoFileEntry& entry, const UniqueFd& source,
                                         std::optional<uint64_t> length, const std::string& source_path,
                                         const std::string& output_path, const ContentWriter& write) {
  const ByteVector digests = GetPieceHashes(entry);
  if (digests.empty()) {
    LogMasked(kLogDecryptor, "Failed to get hashes %s", source_path.c_str());
    return;
  }
  const std::optional<uint64_t> piece_size = ContentPieceSize(entry.size, entry.total_pieces);
  if (!piece_size) {
    LogMasked(kLogDecryptor, "Failed to decrypt file %s", source_path.c_str());
    return;
  }
  // Refused whole, before a byte is written, when the list falls short of
  // what the file holds.
  if (!length || !DigestsCoverContent(digests, *secret_, *length, *piece_size)) {
    LogMasked(kLogDecryptor, "Failed to get hashes %s", source_path.c_str());
    return;
  }
  const ContentReader read = [&](std::span<uint8_t> buffer) {
    return ReadFileDescriptor(source.Get(), buffer.data(), buffer.size(), nullptr, false);
  };
  switch (DecryptContent(read, write, *secret_, digests, *piece_size)) {
    case ContentResult::kDone:
      return;
    case ContentResult::kMissingDigest:
      LogMasked(kLogDecryptor, "Failed to get hashes %s", source_path.c_str());
      return;
    case ContentResult::kCipherFailed:
      LogMasked(kLogDecryptor, "Failed to decrypt file %s", source_path.c_str());
      return;
    case ContentResult::kReadFailed:
      LogMasked(kLogDecryptor, "Failed to read file %s - %u", source_path.c_str(), static_cast<uint32_t>(errno));
      return;
    case ContentResult::kWriteFailed:
      LogMasked(kLogDecryptor, "Failed to write output file %s - %u", output_path.c_str(),
                static_cast<uint32_t>(errno));
      return;
  }
}

}  // namespace zuza
