#include "utp3/send_pass.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace zuza {

namespace Utp3 {

SendPassResult SendPass(ICtxEventHandler& handler, size_t thread_index, std::span<SendSocketView*> sockets) {
  SendPassResult result;
  // Where the next pass starts, once a send fell short.
  std::optional<size_t> next_first;
  for (size_t i = 0; i < sockets.size(); ++i) {
    SendBatchRing* ring = sockets[i]->BatchRing(thread_index);
    if (!ring) continue;
    const std::span<mmsghdr> unsent = ring->Unsent();
    if (unsent.empty()) continue;
    result.offered += unsent.size();
    if (next_first) continue;
    const uint64_t sent = std::min<uint64_t>(handler.SendPackets(thread_index, unsent), unsent.size());
    ring->MarkSent(sent);
    result.sent += sent;
    if (sent < unsent.size()) next_first = sent == 0 ? i : i + 1;
  }
  if (next_first) std::rotate(sockets.begin(), sockets.begin() + *next_first % sockets.size(), sockets.end());
  return result;
}

uint64_t ActiveSendThreadCount(std::span<SendSocketView* const> sockets, const ContextConfig& context,
                               uint64_t send_threads) {
  double rate = 1;
  for (const SendSocketView* socket : sockets) rate += socket->CurrentRate();
  const double thousands = std::floor(rate / 1000);
  uint64_t wanted = send_threads;
  // A rate that is not a number, or beyond any count of threads, asks for
  // every thread.
  const uint64_t per_thread = context.speed_per_worker;
  if (per_thread != 0 && thousands < static_cast<double>(send_threads) * static_cast<double>(per_thread)) {
    const uint64_t whole = thousands > 0 ? static_cast<uint64_t>(thousands) : 0;
    wanted = whole / per_thread + (whole % per_thread != 0 ? 1 : 0);
  }
  return std::max<uint64_t>(1, std::min(wanted, send_threads));
}

}  // namespace Utp3

}  // namespace zuza
