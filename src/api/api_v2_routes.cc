#include "api/api_v2_routes.h"

#include <array>
#include <memory>

#include "api/api_router.h"
#include "api/api_v2_client_routes.h"
#include "api/api_v2_events.h"
#include "api/api_v2_file_routes.h"
#include "api/api_v2_folder_routes.h"
#include "api/api_v2_peer_routes.h"
#include "api/api_v2_secret_routes.h"
#include "api/api_v2_settings_routes.h"
#include "api/api_v2_user_routes.h"
#include "base/no_destructor.h"

namespace zuza {

namespace {

// The registered group. The holder lives until exit so that no static
// destructor unregisters it without the network lock.
std::unique_ptr<ApiRouter>& V2Routes() {
  static NoDestructor<std::unique_ptr<ApiRouter>> routes;
  return *routes;
}

// In the router's order; a row with two methods or two paths is two rows
// bound to the same handler.
constexpr std::array<ApiRouteEntry, 54> kV2Routes = {{
    {kApiMethodGet, "/api/v2/folders", &GetFolders, 0},
    {kApiMethodPost, "/api/v2/folders", &postFolders, 0},
    {kApiMethodGet, "/api/v2/folders/activity", &GetFoldersActivity, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}", &getFolder, 0},
    {kApiMethodDelete, "/api/v2/folders/{fid}", &deleteFolder, 0},
    {kApiMethodPatch, "/api/v2/folders/{fid}", &updateFolder, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/activity", &getFolderActivity, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/files", &getFolderFiles, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/files/{fileid}", &getFolderFile, 0},
    {kApiMethodPut, "/api/v2/folders/{fid}/files/{fileid}", &updateFolderFile, 0},
    {kApiMethodPatch, "/api/v2/folders/{fid}/files/{fileid}", &updateFolderFile, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/knownhosts", &getFolderKnownhosts, 0},
    {kApiMethodPost, "/api/v2/folders/{fid}/knownhosts", &postFolderKnownhosts, 0},
    {kApiMethodDelete, "/api/v2/folders/{fid}/knownhosts", &deleteFolderKnownhosts, 0},
    {kApiMethodDelete, "/api/v2/folders/{fid}/knownhosts/{hid}", &deleteFolderKnownhost, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/peers", &getFolderPeers, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/peers/{pid}", &getFolderPeer, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/peers/{pid}/queue", &getFolderPeerQueue, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/users", &getFolderUsers, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/users/{uid}", &getFolderUser, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/lockedfiles", &getFolderLockedfiles, 0},
    {kApiMethodPost, "/api/v2/folders/{fid}/link", &postFolderLink, 0},
    {kApiMethodGet, "/api/v2/folders/{fid}/accessrequests", &getFolderAccessrequests, 0},
    {kApiMethodPatch, "/api/v2/folders/{fid}/accessrequests/{ufp}", &patchFolderAccessrequest, 0},
    {kApiMethodGet, "/api/v2/token", &getToken, 0},
    {kApiMethodGet, "/api/v2/client", &getClient, 0},
    {kApiMethodPut, "/api/v2/client", &updateClient, 0},
    {kApiMethodPatch, "/api/v2/client", &updateClient, 0},
    {kApiMethodGet, "/api/v2/client/settings", &getClientSettings, 0},
    {kApiMethodPut, "/api/v2/client/settings", &updateClientSettings, 0},
    {kApiMethodPatch, "/api/v2/client/settings", &updateClientSettings, 0},
    {kApiMethodGet, "/api/v2/client/settings/proxy", &getClientSettingsProxy, 0},
    {kApiMethodPut, "/api/v2/client/settings/proxy", &updateClientSettingsProxy, 0},
    {kApiMethodPatch, "/api/v2/client/settings/proxy", &updateClientSettingsProxy, 0},
    {kApiMethodGet, "/api/v2/client/settings/advanced", &getClientSettingsAdvanced, 0},
    {kApiMethodGet, "/api/v2/client/settings/advanced/{pname}", &getClientSettingsAdvanced, 0},
    {kApiMethodPatch, "/api/v2/client/settings/advanced", &updateClientSettingsAdvanced, 0},
    {kApiMethodPost, "/api/v2/client/update", &postClientUpdate, 0},
    {kApiMethodGet, "/api/v2/client/defaultsynclevel", &getClientDefaultsynclevel, 0},
    {kApiMethodPut, "/api/v2/client/defaultsynclevel", &updateClientDefaultsynclevel, 0},
    {kApiMethodPatch, "/api/v2/client/defaultsynclevel", &updateClientDefaultsynclevel, 0},
    {kApiMethodGet, "/api/v2/client/history", &getClientHistory, 0},
    {kApiMethodPost, "/api/v2/client/shutdown", &postClientShutdown, 0},
    {kApiMethodPost, "/api/v2/client/suggestedfolderpath", &postClientSuggestedFolderPath, 0},
    {kApiMethodGet, "/api/v2/accessrequests", &getAccessrequests, 0},
    {kApiMethodGet, "/api/v2/owner", &getOwner, 0},
    {kApiMethodPost, "/api/v2/owner", &postOwner, 0},
    {kApiMethodGet, "/api/v2/users", &getUsers, 0},
    {kApiMethodGet, "/api/v2/users/{uid}", &getUsersById, 0},
    {kApiMethodPost, "/api/v2/secret", &postSecret, 0},
    {kApiMethodGet, "/api/v2/events", &ApiV2GetEvents, 0},
    {kApiMethodGet, "/api/v2/debug/log", &getDebugLog, 0},
    {kApiMethodGet, "/api/v2/debug/log.json", &getDebugLogJson, 0},
    {kApiMethodPost, "/api/v2/link/parse", &getLinkParse, 0},
}};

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
