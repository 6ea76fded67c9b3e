#include "api/api_v2_routes.h"

#include <array>
#include <memory>

#include "api/api_router.h"

namespace zuza {

namespace {

// The registered group. The holder lives until exit so that no static
// destructor unregisters it without the network lock.
std::unique_ptr<ApiRouter>& V2Routes() {
  static auto* const routes = new std::unique_ptr<ApiRouter>();
  return *routes;
}

// In the router's order; a row with two methods or two paths is two rows
// bound to the same handler.
constexpr std::array<ApiRouteEntry, 0> kV2Routes = {};

}  // namespace

bool InitApiV2Routes() {
  // An empty group's base path would begin every path.
  if (kV2Routes.empty()) return false;
  V2Routes() = CreateApiRouter(kV2Routes);
  return true;
}

void DestroyApiV2Routes() {
  V2Routes().reset();
}

}  // namespace zuza
