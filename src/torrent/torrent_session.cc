// The piece-transfer engine's process-wide state.

#include "torrent/torrent_session.h"

#include <atomic>

namespace zuza {

namespace {

std::atomic<bool> g_shutting_down{false};

}  // namespace

bool TorrentSession::IsShuttingDown() { return g_shutting_down.load(std::memory_order_acquire); }

void TorrentSession::SetShuttingDown(bool value) { g_shutting_down.store(value, std::memory_order_release); }

}  // namespace zuza
