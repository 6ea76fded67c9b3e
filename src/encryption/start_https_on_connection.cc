#include "encryption/start_https_on_connection.h"

#include <cstdint>
#include <vector>

#include "encryption/https_encrypt_handler.h"
#include "net/tcp_buffer_queue.h"
#include "netconfig/webui_config_switches.h"

namespace zuza {

namespace {

// Room for a whole TLS record, so a hello never needs a second allocation.
constexpr size_t kGatherReserve = 16384;

}  // namespace

std::unique_ptr<HTTPSEncryptHandler> StartHttpsOnConnection(TcpBufferQueue& read_queue,
                                                            EncryptHandlerReturnPipe& connection) {
  const WebUIListenerConfig config = GetWebUIListenerConfig();
  auto handler = std::make_unique<HTTPSEncryptHandler>(config.ssl_certificate, config.ssl_private_key);
  std::vector<uint8_t> gathered;
  gathered.reserve(kGatherReserve);
  gathered.resize(read_queue.size());
  gathered.resize(read_queue.Copy(gathered));
  // The handler's plain output is appended to this queue: it must start
  // empty, with no emptied node kept for reuse.
  read_queue.Clear();
  uint64_t delivered = 0;
  handler->Decrypt(gathered, delivered, connection);
  return handler;
}

}  // namespace zuza
