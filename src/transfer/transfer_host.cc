#include "transfer/transfer_host.h"

#include <unistd.h>

#include "files/file_ops.h"
#include "files/path_creation.h"

namespace zuza {

namespace {
TransferHost* g_host = nullptr;
}  // namespace

void SetTransferHost(TransferHost* host) {
  g_host = host;
}

TransferHost* GetTransferHost() {
  return g_host;
}

PeerEventSink* GetPeerEventSink() {
  return g_host ? g_host->GetPeerEvents() : nullptr;
}

}  // namespace zuza

namespace zuza {

VAVO_ERROR TransferHost::CheckSelectiveFolderLocation(const BaseTransfer& /*folder*/,
                                                      const std::string& /*path*/) const {
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR TransferHost::CheckFolderLocation(const BaseTransfer& /*folder*/, const FolderLocation& /*location*/,
                                             bool /*selective*/) const {
  return VAVO_ERROR::SE_NO_ERROR;
}

FolderLocation LocateUnderHostRules(std::string_view path) {
  const TransferHost* host = GetTransferHost();
  return FolderLocation::ForMove(path, host ? host->GetFolderPathRules() : nullptr);
}

VAVO_ERROR CheckFolderPath(const FolderLocation& location) {
  if (!location.Permits(FolderPathPurpose::kLocation)) return VAVO_ERROR::SE_FS_RESTRICTED_AREA;
  const std::string& normalized = location.GetTarget();
  const TransferHost* host = GetTransferHost();
  if (DirectoryExists(normalized.c_str()))
    return access(normalized.c_str(), R_OK | W_OK) == 0 ? VAVO_ERROR::SE_NO_ERROR : VAVO_ERROR::SE_FS_NO_PERMISSIONS;
  if (host && !host->GetDefaultFolderPath().empty()) return VAVO_ERROR::SE_FS_NO_FOLDER;
  return CreateDirectoryTree(normalized) ? VAVO_ERROR::SE_NO_ERROR : VAVO_ERROR::SE_FS_NO_PERMISSIONS;
}

}  // namespace zuza
