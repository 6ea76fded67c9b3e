#include "api/api_folder_record.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "discovery/discovery_settings.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/master_invite.h"
#include "invites/slave_invite.h"
#include "logging/debug_options.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_counters.h"
#include "transfer/vavo_folder.h"
#include "transfer_errors/transfer_error.h"
#include "webui/folder_description.h"

namespace zuza {

namespace {

// The folder_type of a plain sync folder.
constexpr int32_t kPlainFolderType = 0;

void AddCounter(BencodedDict& out, const char* size_key, const char* files_key, const FolderSizeCounter& counter) {
  out.SetInt64(size_key, static_cast<int64_t>(counter.GetSize()));
  out.SetInt64(files_key, counter.GetFiles());
}

// The active errors of the folder's state, oldest first: fn(error).
template <class Fn>
void ForEachActiveError(const BaseTransfer& transfer, Fn&& fn) {
  const std::shared_ptr<FolderState>& state = transfer.GetFolderState();
  if (!state) return;
  for (const std::shared_ptr<BaseTransferError>& entry : state->GetEntries()) {
    if (!entry->IsActive()) continue;
    if (const std::shared_ptr<TransferError> error = AsError(*entry)) fn(*error);
  }
}

}  // namespace

void WriteApiFolderBasics(const BaseTransfer& transfer, BencodedDict& out) {
  const std::shared_ptr<FolderKey>& key = transfer.GetKey();
  const std::shared_ptr<VavoFilesController>& files = transfer.GetFilesController();
  const FolderState& state = *transfer.GetFolderState();

  out.SetInt64("id", static_cast<int64_t>(transfer.GetId()));
  out.SetText("share_id", key ? Base32Encode(key->GetKeyId()) : std::string());
  // The current round's counters with what earlier rounds of a transfer job
  // moved; the tree is the current one's alone.
  FolderSizeStats size = transfer.GetSizeStats();
  size.AddRound(transfer.GetAccumulatedSizeStats());
  AddCounter(out, "size", "files", size.PayloadSizeOnDisk());
  AddCounter(out, "total_size", "total_files", size.TotalFolderSize());
  out.SetInt64("indexing", files && IsIndexing(*files) ? 1 : 0);
  out.SetInt64("error", static_cast<int64_t>(state.GetLastErrorCode()));
  const TransferCounters& counters = transfer.GetCounters();
  out.SetInt64("up_speed", counters.upload_speed);
  out.SetInt64("down_speed", counters.download_speed);
  out.SetInt64("paused", state.IsPausedBy(FolderState::kAnyPauseReason) ? 1 : 0);
  out.SetInt64("idle", transfer.IsIdle() ? 1 : 0);
  out.SetInt64("loaded", !files || files->IsDbLoaded() ? 1 : 0);
  if (!key || key->IsManaged()) return;
  if (const std::shared_ptr<VavoSecret> secret = key->GetSecret()) {
    out.SetText("secret", secret->GetText());
    out.SetTextCStr("type", SecretTypeName(secret->GetType()));
  }
}

void WriteApiFolder(const BaseTransfer& transfer, BencodedDict& out) {
  WriteApiFolderBasics(transfer, out);
  out.SetText("dir", transfer.GetPath());
  const TransferCounters& counters = transfer.GetCounters();
  out.SetInt64("up_diff", static_cast<int64_t>(counters.upload_remaining));
  out.SetInt64("down_diff", static_cast<int64_t>(counters.download_remaining));
  const auto* folder = dynamic_cast<const VavoFolder*>(&transfer);
  out.SetInt64("selective", folder && folder->IsSelective() ? 1 : 0);
  WriteApiFolderErrors(transfer, *out.AddList("errors"));
  if (!folder) return;
  if (!transfer.IsTransferJob() && transfer.GetFolderType() == kPlainFolderType) {
    BencodedList* invites = out.AddList("invites");
    for (const std::shared_ptr<MasterInvite>& invite : folder->GetIssuedInvites()) {
      if (invite && invite->GetInviteKey()) invites->AppendText(invite->GetInviteKey()->GetKeyIdHex().c_str());
    }
  }
  if (const std::shared_ptr<SlaveInvite>& joining = folder->GetJoiningInvite())
    out.SetInt64("invite_state", joining->GetState());
}

void WriteApiFolderErrors(const BaseTransfer& transfer, BencodedList& out) {
  ForEachActiveError(transfer, [&](const TransferError& error) { error.WriteSummary(*out.AddDict()); });
}

void WriteApiFileErrors(const BaseTransfer& transfer, const VavoFileEntry& entry, BencodedDict& out) {
  BencodedList* list = nullptr;
  ForEachActiveError(transfer, [&](const TransferError& error) {
    const std::optional<int32_t> system_error = error.FindFileError(entry);
    if (!system_error) return;
    if (!list) list = out.AddList("errors");
    BencodedDict& record = *list->AddDict();
    record.SetInt("error", static_cast<int32_t>(error.GetCode()));
    record.SetText("message", error.GetFullText());
    WriteSystemError(*system_error, entry.GetRootRelativeDiskPath(), record);
  });
}

bool ReportsRelay(const BaseTransfer& transfer) {
  return !HasFeature(kFeatureNoRelay) && transfer.GetSettings()->Get<bool>(kFolderDefaultsUseRelay);
}

}  // namespace zuza
