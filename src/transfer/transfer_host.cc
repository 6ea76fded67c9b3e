#include "transfer/transfer_host.h"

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

bool TransferHost::ValidateFolderPath(const std::string& path, FolderPathPurpose /*purpose*/,
                                      std::string* directory) const {
  if (directory) *directory = path;
  return true;
}

VAVO_ERROR TransferHost::CheckSelectiveFolderLocation(const BaseTransfer& /*folder*/,
                                                      const std::string& /*path*/) const {
  return VAVO_ERROR::SE_NO_ERROR;
}

}  // namespace zuza
