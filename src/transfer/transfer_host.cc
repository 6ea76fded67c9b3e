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

}  // namespace zuza
