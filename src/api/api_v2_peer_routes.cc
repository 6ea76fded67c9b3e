#include "api/api_v2_peer_routes.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_param_readers.h"
#include "api/api_reply.h"
#include "api/api_v1_method_helpers.h"
#include "api/api_v2.h"
#include "api/vavo_api.h"
#include "codec/benc_list.h"
#include "discovery/known_hosts.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_availability.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/peer_id.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 1> kFolderOnlyParameters = {"#fid"};
constexpr std::array<std::string_view, 2> kPeerParameters = {"#fid", "#pid"};
constexpr std::array<std::string_view, 3> kQueueParameters = {"max", "#fid", "#pid"};
constexpr std::array<std::string_view, 3> kNewHostParameters = {"host", "port", "#fid"};
constexpr std::array<std::string_view, 2> kHostParameters = {"#fid", "#hid"};
constexpr std::array<std::string_view, 2> kLockedFilesParameters = {"limit", "#fid"};

constexpr uint64_t kDefaultLockedFilesListed = 50;
// Codes above this one are the merge's own and are not shown.
constexpr int32_t kLastShownPeerError = 300;

constexpr auto kNotFoundCode = static_cast<int32_t>(VAVO_ERROR::SE_OBJECT_NOT_FOUND);

BaseTransfer* FindRouteFolder(const BencodedDict& params) {
  uint64_t folder_id = 0;
  return FindApiFolderFromParam(params, "#fid", nullptr, folder_id);
}

int32_t ReplyObjectMissing(const char* message, BencodedDict& reply, int32_t status = 404) {
  SetApiError(kNotFoundCode, message, reply);
  return status;
}

bool IsListedPeer(const VavoPeer& peer) {
  return peer.GetCurrentAddress().port != 0 || peer.GetLastAddress().port != 0;
}

// Calls visit(entry, down, up) for each file of the tree, in tree order,
// that still needs data and that the peer can give (down) or that this
// device can give the peer (up). A peer without a place in the availability
// table has no records to ask.
template <typename Visit>
void ForEachExchangedFile(const BaseTransfer& folder, VavoFilesController& files, const VavoPeer& peer,
                          Visit&& visit) {
  if (peer.GetSlotIndex() < 0) return;
  const TransferSettings& settings = *folder.GetSettings();
  const FilesAvailability& availability = files.GetPeerAvailability();
  const VavoFileEntryTree& tree = files.GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || !entry->NeedsDownload(settings)) continue;
    const bool down = availability.GetPeerFileInfo(peer, *entry, /*only_offered=*/false) != 0;
    const bool up = availability.GetPeerPartialInfo(peer, *entry) != 0;
    if (down || up) visit(*entry, down, up);
  }
}

// The route's folder and the peer of it that "#pid" names; the peer is none,
// with the reply and status set, when either is not found or the id does
// not read.
struct RoutePeer {
  const BaseTransfer* folder = nullptr;
  std::shared_ptr<VavoPeer> peer;
};

RoutePeer FindRoutePeer(const BencodedDict& params, VavoDevApiV2::ParamReader& read, BencodedDict& reply,
                        int32_t& status) {
  RoutePeer found;
  found.folder = FindRouteFolder(params);
  if (!found.folder) {
    status = ReplyObjectMissing("Folder not found.", reply);
    return found;
  }
  const std::optional<std::string> text = read.String("#pid");
  if (read.result() != 0) {
    status = read.result();
    return found;
  }
  found.peer = found.folder->FindPeer(PeerID::FromString(*text));
  if (!found.peer) status = ReplyObjectMissing("Could not find peer by ID.", reply);
  return found;
}

int32_t ReplyKnownHosts(const BencodedDict& params, BencodedDict& reply) {
  BaseTransfer* folder = FindRouteFolder(params);
  if (!folder) return 404;
  const KnownHosts& hosts = folder->GetKnownHosts();
  BencodedList* list = VavoDevApiV2::ReplyData(reply).AddList("hosts");
  for (size_t i = 0; i < hosts.Count(); ++i) {
    const KnownHostEntry& entry = *hosts.EntryAt(i);
    BencodedDict* item = list->AddDict();
    item->SetInt64("id", static_cast<int64_t>(i));
    item->SetText("host", entry.host);
    item->SetInt("port", entry.port);
  }
  return 200;
}

int32_t AddKnownHost(const BencodedDict& params, BencodedDict& reply) {
  BaseTransfer* folder = FindRouteFolder(params);
  if (!folder) return ReplyObjectMissing("Folder not found.", reply);
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  const std::optional<std::string> host = read.String("host");
  // The list keeps 32-bit ports.
  const std::optional<int64_t> port = read.Int("port", [](int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  });
  if (read.result() != 0) return read.result();
  KnownHosts& hosts = folder->GetKnownHosts();
  const auto port32 = static_cast<int32_t>(*port);
  if (hosts.Contains(*host, port32))
    return ReplyAlreadyExists("known host", "host " + *host + " port " + std::to_string(port32), reply);
  hosts.Add(*host, port32);
  folder->StoreKnownHosts();
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  data.SetInt64("id", static_cast<int64_t>(hosts.Count() - 1));
  data.SetText("host", *host);
  data.SetInt("port", port32);
  return 201;
}

int32_t ClearKnownHosts(const BencodedDict& params, BencodedDict& reply) {
  BaseTransfer* folder = FindRouteFolder(params);
  if (!folder) return ReplyObjectMissing("Folder not found", reply);
  folder->GetKnownHosts().Clear();
  folder->StoreKnownHosts();
  VavoDevApiV2::SetSuccess(reply);
  return 204;
}

int32_t RemoveKnownHost(const BencodedDict& params, BencodedDict& reply) {
  BaseTransfer* folder = FindRouteFolder(params);
  if (!folder) return ReplyObjectMissing("Folder not found", reply);
  int64_t index = 0;
  if (ReadInt64Param("#hid", params, index) != ApiParamRead::kOk)
    return ReplyObjectMissing("Folder host not found", reply);
  // An id outside 32 bits is no place in the list, whatever its low bits say.
  if (index < 0 || index > std::numeric_limits<int>::max() ||
      !folder->GetKnownHosts().RemoveAt(static_cast<int>(index)))
    return ReplyObjectMissing("Unable to delete known host:  Not found", reply);
  folder->StoreKnownHosts();
  VavoDevApiV2::SetSuccess(reply);
  return 204;
}

int32_t ReplyPeers(const BencodedDict& params, BencodedDict& reply) {
  const BaseTransfer* folder = FindRouteFolder(params);
  if (!folder) return ReplyObjectMissing("Folder not found.", reply);
  FillListedPeers(*folder, *VavoDevApiV2::ReplyData(reply).AddList("peers"));
  return 200;
}

int32_t ReplyPeer(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  int32_t status = 0;
  const auto [folder, peer] = FindRoutePeer(params, read, reply, status);
  if (!peer) return status;
  VavoDevApiV2::FillPeer(*peer, VavoDevApiV2::ReplyData(reply), folder);
  return 200;
}

int32_t ReplyPeerQueue(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/true);
  int32_t status = 0;
  const auto [folder, peer] = FindRoutePeer(params, read, reply, status);
  if (!peer) return status;
  read.SetRequired(false);
  const int64_t max = read.Int("max").value_or(0);
  if (read.result() != 0) return read.result();
  VavoFilesController* files = folder->GetFilesController().get();
  if (!files) return ReplyObjectMissing("Could not find peer by ID.", reply, 400);
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  BencodedList* list = data.AddList("files");
  int64_t total = 0;
  ForEachExchangedFile(*folder, *files, *peer, [&](const VavoFileEntry& entry, bool down, bool up) {
    ++total;
    if (max < 0 || (max != 0 && total > max)) return;
    BencodedDict* item = list->AddDict();
    item->SetText("file", entry.GetPath());
    item->SetInt64("size", entry.size);
    item->SetTextCStr("action", down && up ? "both" : down ? "down" : "up");
  });
  data.SetInt64("totalfiles", total);
  return 200;
}

int32_t ReplyLockedFiles(const BencodedDict& params, BencodedDict& reply) {
  VavoDevApiV2::ParamReader read(params, reply, /*required=*/false);
  const uint64_t limit = read.UInt("limit").value_or(kDefaultLockedFilesListed);
  if (read.result() != 0) return read.result();
  const BaseTransfer* folder = FindRouteFolder(params);
  if (!folder) return ReplyInvalidValue("id", reply);
  const VavoFilesController* files = folder->GetFilesController().get();
  if (!files) return ReplyObjectMissing("can't get locked files", reply, 500);
  std::vector<VavoFileEntry*> entries;
  files->ListEntries(entries, static_cast<size_t>(limit));
  BencodedDict& data = VavoDevApiV2::ReplyData(reply);
  data.SetInt("count", files->GetLockedEntries());
  BencodedList* list = data.AddList("locked_files");
  for (const VavoFileEntry* entry : entries) list->AppendText(entry->GetPath().c_str());
  return 200;
}

}  // namespace

void VavoDevApiV2::FillPeer(const VavoPeer& peer, BencodedDict& out, const BaseTransfer* folder) {
  const bool online = peer.IsReachable();
  out.SetStringObj("id", peer.GetPeerID().ToBase32());
  out.SetStringObj("userid", peer.GetUserIdBase32());
  out.SetText("name", peer.GetAddressString());
  out.SetBool("isonline", online);
  out.SetBool("direct", !online || peer.GetTransport() != TRANSPORT::RELAY);
  out.SetInt64("updiff", static_cast<int64_t>(peer.GetUploadDifference()));
  out.SetInt64("downdiff", static_cast<int64_t>(peer.GetDownloadDifference()));
  // Without the folder there is no connection to ask.
  const BaseTransfer::ConnectionSpeeds speeds =
      folder ? folder->GetPeerSpeeds(peer) : BaseTransfer::ConnectionSpeeds{};
  out.SetInt64("up_speed", speeds.up);
  out.SetInt64("down_speed", speeds.down);
  out.SetInt64("lastsynctime", static_cast<int64_t>(peer.GetLastVavoCompleted()));
  if (!online) out.SetInt64("lastseentime", static_cast<int64_t>(peer.GetLastSeen()));
  out.SetInt64("lastsenttime", static_cast<int64_t>(peer.GetLastDataSent()));
  out.SetInt64("lastreceivedtime", static_cast<int64_t>(peer.GetLastDataRecv()));
  const auto code = static_cast<int32_t>(peer.GetLastError());
  const int32_t shown = code > kLastShownPeerError ? 0 : code;
  out.SetInt("error", shown);
  out.SetText("error_str", shown != 0 ? peer.GetLastErrorText() : std::string());
  int64_t up_files = 0;
  int64_t down_files = 0;
  VavoFilesController* files = folder ? folder->GetFilesController().get() : nullptr;
  if (files && peer.GetUploadDifference() + peer.GetDownloadDifference() != 0) {
    ForEachExchangedFile(*folder, *files, peer, [&](const VavoFileEntry& /*entry*/, bool down, bool up) {
      down_files += down ? 1 : 0;
      up_files += up ? 1 : 0;
    });
  }
  out.SetInt64("upfiles", up_files);
  out.SetInt64("downfiles", down_files);
}

void FillListedPeers(const BaseTransfer& folder, BencodedList& out) {
  for (const std::shared_ptr<VavoPeer>& peer : folder.GetPeers()) {
    if (IsListedPeer(*peer)) VavoDevApiV2::FillPeer(*peer, *out.AddDict(), &folder);
  }
}

ZUZA_API_V2_ROUTE(getFolderKnownhosts, kFolderOnlyParameters, &ReplyKnownHosts)

ZUZA_API_V2_ROUTE(postFolderKnownhosts, kNewHostParameters, &AddKnownHost)

ZUZA_API_V2_ROUTE(deleteFolderKnownhosts, kFolderOnlyParameters, &ClearKnownHosts)

ZUZA_API_V2_ROUTE(deleteFolderKnownhost, kHostParameters, &RemoveKnownHost)

ZUZA_API_V2_ROUTE(getFolderPeers, kFolderOnlyParameters, &ReplyPeers)

ZUZA_API_V2_ROUTE(getFolderPeer, kPeerParameters, &ReplyPeer)

ZUZA_API_V2_ROUTE(getFolderPeerQueue, kQueueParameters, &ReplyPeerQueue)

ZUZA_API_V2_ROUTE(getFolderLockedfiles, kLockedFilesParameters, &ReplyLockedFiles)

}  // namespace zuza
