#include "invites/invite_access_requests.h"

namespace zuza {

namespace {
// Installed and read on the core message thread only.
InviteAccessRequests* g_requests = nullptr;
}  // namespace

void SetInviteAccessRequests(InviteAccessRequests* requests) { g_requests = requests; }

InviteAccessRequests* GetInviteAccessRequests() { return g_requests; }

}  // namespace zuza
