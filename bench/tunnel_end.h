#pragma once
// What the benchmarks that move pieces between two devices share: a source
// file of patterned pieces, and one device's end of an in-process tunnel
// pair that opens streams to the other device.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "write_all.h"
#include "base/sockaddr.h"
#include "core/run_context.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/tunnelled_socket_opener.h"
#include "identity/peer_id.h"
#include "net/data_pipe.h"
#include "net/in_proc_pipe.h"
#include "settings/transfer_settings.h"

namespace zuza::bench {

// pieces pieces of piece_size bytes, byte i of piece p being pattern(p, i);
// written once, so later reads come from the page cache.
inline bool WritePatternFile(const std::string& path, uint64_t pieces, uint64_t piece_size,
                             const std::function<uint8_t(uint64_t, uint64_t)>& pattern) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> piece(piece_size);
  bool ok = true;
  for (uint64_t p = 0; p < pieces && ok; ++p) {
    for (uint64_t i = 0; i < piece_size; ++i) piece[i] = pattern(p, i);
    ok = WriteAllTo(fd, piece.data(), piece.size());
  }
  close(fd);
  return ok;
}

// Each side's tunnel, meeting the other's through the in-process registry.
struct TunnelEnd : public TunnelledSocketOpener {
  const TransferSettings& socket_settings() const override { return *context->settings(); }
  bool OpenTunneledConnection(const PeerID& peer_id, const std::shared_ptr<TunnelledSocket>& socket) override {
    if (!tunnel || !(peer_id == tunnel->remote_peer_id())) return false;
    tunnel->OpenSocket(socket);
    return true;
  }

  // On the core thread.
  void OpenTunnel(const PeerID& local, const PeerID& remote, const SockAddr& meeting) {
    DataPipe prototype;
    tunnel = std::make_unique<TunnelConnection>(prototype, context, remote, local, 0x03010002, 0, SockAddr());
    DataPipe::Attach(*tunnel, std::make_unique<InProcPipe>(nullptr, meeting));
  }

  // Once the core thread is gone: the pipes leave the registry, as at
  // shutdown.
  void DropTunnel() {
    if (!tunnel) return;
    tunnel->DeleteLower();
    tunnel.reset();
  }

  std::shared_ptr<RunContext> context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::unique_ptr<TunnelConnection> tunnel;
};

}  // namespace zuza::bench
