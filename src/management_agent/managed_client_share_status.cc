// One share as the console sees it: its errors and warnings, status, peers,
// tree, sizes and traffic.
#include <memory>
#include <optional>
#include <string>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_sequence.h"
#include "crypto/hash.h"
#include "entry_errors/files_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "management_agent/managed_client.h"
#include "management_agent/share_status.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_conflict_file_name.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

// The file warnings the console is told of. Conflicts kept under another
// name, missing sources, a peer's clock and tracker failures are not among
// them: the console has its own view of those.
struct FileWarningText {
  WarningType type;
  VAVO_ERROR code;
  const char* one_file;
  const char* several_files;
};

constexpr FileWarningText kFileWarningTexts[] = {
    {WarningType::kFileLocked, VAVO_ERROR::SE_FS_LOCKED_FILES, "File '%s' is locked",
     "File '%s' and %d more files are locked"},
    {WarningType::kFileModified, VAVO_ERROR::SE_FS_FILE_WAS_MODIFIED,
     "Zuza cannot upload the file '%s'. The file was modified during upload process.",
     "Zuza cannot upload the file '%s' and %d other files'. The files were modified during upload process."},
    {WarningType::kWriteACL, VAVO_ERROR::SE_FS_CANNOT_WRITE_ACL,
     "Zuza cannot set ACL to file '%s': not enough privileges or a new permission is incorrect",
     "Zuza cannot set ACL to file '%s' and %d other files': not enough privileges or new permissions are "
     "incorrect"},
    {WarningType::kInvalidatedFiles, VAVO_ERROR::SE_FS_INVALIDATED_FILE,
     "File '%s' was changed on Read-Only agent, it won't be synced",
     "File '%s' and %d more were changed on Read-Only agent, they won't be synced"},
    {WarningType::kReadACL, VAVO_ERROR::SE_FS_CANNOT_READ_ACL,
     "Can't read ACL of file '%s', it won't be synced",
     "Can't read ACL of file '%s' and %d more, they won't be synced"},
    {WarningType::kSetModificationTime, VAVO_ERROR::SE_FS_CANNOT_SET_MODIFICATION_TIME,
     "Can't set modification time to file '%s', it won't be synced",
     "Can't set modification time to file '%s' and %d more, they won't be synced"},
    {WarningType::kInvalidFileName, VAVO_ERROR::SE_FS_INVALID_FILENAME,
     "Can't download file '%s': filename contains unsupported characters",
     "Can't download file '%s' and %d more: filenames contain unsupported characters"},
    {WarningType::kFilePermissions, VAVO_ERROR::SE_FS_FILE_PERMISSIONS_ERROR,
     "There is not enough permission to access the file '%s'",
     "There is not enough permission to access the file '%s' and %d more"},
    {WarningType::kConflictFileName, VAVO_ERROR::SE_FS_CONFLICT_FILENAME,
     "There is unresolved file name conflict on file '%s'",
     "There is unresolved file name conflict on file '%s' and %d more"},
};

const FileWarningText* FindFileWarningText(WarningType type) {
  for (const FileWarningText& row : kFileWarningTexts) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// The warning's text; none when it names no file or is of a kind without
// files.
std::optional<std::string> DescribeFileWarning(const TransferWarning& warning, const FileWarningText& row) {
  if (const auto* names = dynamic_cast<const TransferWarningConflictFileName*>(&warning)) {
    if (names->GetNames().empty()) return std::nullopt;
    return FormatFileWarning(names->GetCount(), names->GetNames().begin()->first, row.one_file,
                             row.several_files);
  }
  if (const auto* invalidated = dynamic_cast<const TransferWarningInvalidatedFiles*>(&warning)) {
    if (!invalidated->IsActive() || !invalidated->GetFilesTree()) return std::nullopt;
    return FormatFileWarning(invalidated->GetCount(), invalidated->GetFilesTree()->FirstFileName(),
                             row.one_file, row.several_files);
  }
  if (const auto* files = dynamic_cast<const TransferWarningFiles*>(&warning)) {
    if (files->GetFiles().empty()) return std::nullopt;
    return FormatFileWarning(files->GetCount(), files->GetFiles().front(), row.one_file, row.several_files);
  }
  return std::nullopt;
}

}  // namespace

void ManagedClient::AddFolderErrors(const BaseTransfer& transfer, BencodedDict& dict) {
  ZUZA_DCHECK_CORE_LOCKED();
  BencodedList* list = dict.AddList("errors");
  const std::shared_ptr<FolderState>& state = transfer.GetFolderState();
  if (!state) return;
  for (const std::shared_ptr<BaseTransferError>& entry : state->GetEntries()) {
    if (!entry || !entry->IsActive()) continue;
    if (entry->GetType() == BaseError::ErrorType::kError) {
      const auto* error = dynamic_cast<const TransferError*>(entry.get());
      if (!error || error->GetCode() == VAVO_ERROR::SE_NO_ERROR) continue;
      BencodedDict* item = list->AddDict();
      item->SetText("code", GetVavoErrorName(error->GetCode()));
      item->SetInt64("updateTime", error->GetLastUpdated());
      if (!error->GetText().empty()) item->SetText("description", error->GetText());
      continue;
    }
    const auto* warning = dynamic_cast<const TransferWarning*>(entry.get());
    if (!warning) continue;
    const FileWarningText* row = FindFileWarningText(warning->GetWarningType());
    if (!row) continue;
    std::optional<std::string> text = DescribeFileWarning(*warning, *row);
    if (!text) continue;
    BencodedDict* item = list->AddDict();
    item->SetText("code", GetVavoErrorName(row->code));
    item->SetInt64("updateTime", warning->GetLastUpdated());
    item->SetText("description", *text);
  }
}

void ManagedClient::BuildShareStatus(BaseTransfer& transfer, BencodedDict& share) {
  ZUZA_DCHECK_CORE_LOCKED();
  share.SetText("id", transfer.GetJobId());
  AddFolderErrors(transfer, share);
  share.SetText("status", transfer.GetStatusText());
  if (transfer.GetTransferType() == BaseTransfer::TransferType::kTransferJob) {
    if (const auto* job = dynamic_cast<const TransferJob*>(&transfer))
      share.SetInt64("finish_time", job->GetFinishTime());
  }
  int32_t peers = 0;
  for (const std::shared_ptr<VavoPeer>& peer : transfer.GetPeers()) peers += peer->IsReachable() ? 1 : 0;
  share.SetInt("num_peers", peers);
  const std::shared_ptr<VavoFilesController>& controller = transfer.GetFilesController();
  const std::shared_ptr<FolderKey>& key = transfer.GetKey();
  if (controller && key) {
    ByteVector hash = controller->GetTree().GetTreeHash();
    if (hash.empty())
      hash = ByteVector(static_cast<size_t>(key->GetHashProvider().NewTreeHasher()->DigestSize()), 0);
    share.SetText("tree_hash", FormatString("%O", static_cast<const StringSerializable*>(&hash)));
    share.SetInt64("tree_ts", controller->GetLatestTime());
  }
  FolderSizeStats sizes = transfer.GetSizeStats();
  sizes.Add(transfer.GetAccumulatedSizeStats());
  share.SetInt64("size", static_cast<int64_t>(sizes.TotalFolderSize().GetSize()));
  WriteTransferSize(*share.AddDict("transfer_size"), sizes);
  WriteTransferStats(share, transfer.GetCounters());
}

}  // namespace zuza
