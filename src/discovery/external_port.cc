#include "discovery/external_port.h"

#include <atomic>

namespace zuza {

namespace {
std::atomic<uint16_t> g_reported_external_port{0};
}  // namespace

uint16_t GetReportedExternalPort() { return g_reported_external_port.load(std::memory_order_relaxed); }

void SetReportedExternalPort(uint16_t port) { g_reported_external_port.store(port, std::memory_order_relaxed); }

}  // namespace zuza
