#include "invites/push_proxy.h"

namespace zuza {

namespace {
// Installed and read on the core message thread only.
PushProxyPoster* g_poster = nullptr;
}  // namespace

void SetPushProxyPoster(PushProxyPoster* poster) { g_poster = poster; }

PushProxyPoster* GetPushProxyPoster() { return g_poster; }

}  // namespace zuza
