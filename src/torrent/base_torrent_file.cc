#include "torrent/base_torrent_file.h"

#include <cstdarg>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "files_controller/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/torrent_layout.h"
#include "entries/vavo_node.h"
#include "identity/folder_key.h"

namespace zuza {

const char* BaseTorrentFile::StateName(State state) {
  switch (state) {
    case State::kLoad: return "LOAD";
    case State::kLoaded: return "LOADED";
    case State::kRecMetadata: return "REC_METADATA";
    case State::kLookupLocalCopy: return "LOOKUP_LOCAL_COPY";
    case State::kRecheck: return "RECHECK";
    case State::kDownload: return "DOWNLOAD";
    case State::kVerifyData: return "STATE_VERIFY_DATA";
    case State::kPostDownloadWork: return "POST_DOWNLOAD_WORK";
    case State::kSeed: return "SEED";
    case State::kNone: break;
  }
  return "INVALID";
}

BaseTorrentFile::BaseTorrentFile(std::shared_ptr<TransferSettings> settings) : settings(std::move(settings)) {}

BaseTorrentFile::~BaseTorrentFile() {
  if (fs_refs != 0) FatalAssert("torrent/BaseTorrent", __LINE__);
  Log("deleted");
}

void BaseTorrentFile::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string text = VFormatString(format, args);
  va_end(args);
  const StringSerializable* log_key = key.get();
  if (!log_key) log_key = &FolderKey::LogStub::Instance();
  LogMasked(kLogCategory, "TF[%O] [%p][%s]: %s", log_key, static_cast<const void*>(this), name.c_str(),
            text.c_str());
}

void BaseTorrentFile::InitFromEntry(VavoFileEntry* tree_entry, const std::shared_ptr<VavoFilesController>& files,
                                    TrafficStatListener* listener) {
  entry_ref.Reset(tree_entry);
  entry = *tree_entry;
  path = tree_entry->GetPathVector();
  std::vector<std::string> names;
  for (const VavoNode* node = tree_entry->node; node && node->GetParent(); node = node->GetParent()) {
    names.emplace_back(node->GetName());
  }
  tree_path = PathVector::FromTokens({names.rbegin(), names.rend()}, path.separator);
  name = tree_entry->GetPathOnDisk();
  const uint32_t folder_priority = files->GetListener()->GetPriorityIndex();
  priority = folder_priority == FilesControllerListener::kNoPriorityIndex ? -1 : static_cast<int32_t>(folder_priority);
  controller = files;
  key = files->GetFolderKey();
  if (key && share_id != key->GetKeyId()) share_id = key->GetKeyId();
  disk_io = files->GetDiskIO();
  drive_id = files->GetDiskIoKey();
  traffic_listener = listener;
  piece_count = entry.total_pieces;
  // No piece count gives the smallest length; such a torrent has no pieces.
  piece_length = piece_count == 0 ? 1024 : PieceLengthFromCount(static_cast<uint64_t>(entry.size), piece_count);
  pieces.Resize(piece_count);
  present_locally = entry.IsPresentLocally(true);
  Log("created");
}

void BaseTorrentFile::SetState(State new_state) {
  if (new_state == state) return;
  Log("change state from \"%S\" to \"%S\"", StateName(state), StateName(new_state));
  state = new_state;
}

void BaseTorrentFile::SetPriority(int32_t new_priority) {
  if (new_priority == priority) return;
  Log("change prio from %d to %d", priority, new_priority);
  priority = new_priority;
}

void BaseTorrentFile::AddRef() { ++fs_refs; }

void BaseTorrentFile::Release() {
  if (--fs_refs < 0) FatalAssert("torrent/BaseTorrent", __LINE__);
}

int32_t BaseTorrentFile::GetRefCount() const { return fs_refs; }

bool BaseTorrentFile::CheckCanDelete() {
  if (!removed) return false;
  const int32_t refs = GetRefCount();
  Log("check can delete: fs_refs = %d", refs);
  return refs == 0;
}

bool BaseTorrentFile::IsActive() const { return true; }

bool BaseTorrentFile::HasInactivityTimeout() const { return false; }

const ByteVector* BaseTorrentFile::GetInMemoryData() const { return nullptr; }

bool BaseTorrentFile::OnFileEntryFromPeer(const std::shared_ptr<VavoPeer>& /*peer*/, const VavoFileEntry& /*entry*/) {
  return false;
}

bool BaseTorrentFile::ApplyMetadata() {
  SetState(State::kLoaded);
  return true;
}

}  // namespace zuza
