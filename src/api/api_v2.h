#pragma once
// VavoDevApiV2: what every handler of the REST API's version 2 (routes under
// "/api/v2") shares. A handler logs "Dispatching <name>", holds the core lock
// for its whole run, answers 503 while the daemon loads (PrepareReply),
// refuses parameters its route does not take, reads every parameter in its
// fixed order (the first failing one decides the reply, CheckParamResult),
// applies its change only when all of them read, and answers one JSON
// object: "path" and "method" always, "status" 0, 1 (loading) or 2 (error,
// with "error" and "message"), and "data" where the route has a payload.
//
// Threads: handlers run on the core message thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/api_param_readers.h"
#include "mydevices/vavo_master_folder.h"

namespace zuza {

class AccessRequest;
class BaseTransfer;
class BencodedDict;
class VavoFolder;
class VavoNode;
class VavoManager;
class VavoPeer;

class VavoDevApiV2 {
 public:
  // The event stream's dispatcher (api/api_v2_events.h).
  class V2EventDispatcher;

  // The folder records (api/api_v2_folder_records.cc). Each adds its keys to
  // out; a part the folder lacks (key, files controller, key request) only
  // leaves its keys out or zero. Core lock.
  //
  // The folder record: identity, path, sync level, switches, state and the
  // secret texts the key allows. Transfer jobs, whose events carry it too,
  // are written as folders that are never selective.
  static void FillFolder(BaseTransfer& folder, BencodedDict& out);
  // A folder of the owner's my-devices list that has no local folder here:
  // sync level 0, "disconnected".
  static void FillDisconnectedFolder(const VavoMasterFolder::FolderInfo& entry, BencodedDict& out);
  // The folder record's identity with sizes, speeds, progress, status texts,
  // the archive, the outstanding key request and the records of the
  // folder's peers (FillPeer, with their file counts). The folder's users
  // join it with their own record's writer.
  static void FillFolderActivity(VavoFolder& folder, BencodedDict& out);
  // Removes the folder from this device or from all, then, with
  // delete_directory, its directory tree: a directory already gone is error
  // 100 and one that cannot be deleted 100 or 105 (logged), each answered
  // 400 into reply unless force passes it. The folder is gone either way
  // once the manager has removed it. 0 or 400.
  static int32_t RemoveFolderAndFiles(BaseTransfer& folder, bool from_all_devices, bool delete_directory,
                                      BencodedDict& reply, bool force);

  // Copies "##PATH" and "##METHOD" into the reply as "path" and "method".
  // Without a manager (the entry's, null when there is none), or before it
  // loaded its saved state and folders, the reply gets "status" 1 and
  // "message" "The application is currently loading.", the body and content
  // type are written and 503 is returned; otherwise 0.
  static int32_t PrepareReply(const VavoManager* manager, const BencodedDict& params, BencodedDict& reply,
                              std::string& content_type, std::string& body);

  // Turns one parameter reader's status into the reply's error, unless result
  // already holds one: an absent required parameter gives error 7, a value of
  // the wrong type or one that does not convert error 8; result becomes 400.
  static void CheckParamResult(std::string_view name, ApiParamRead status, bool required, int32_t& result,
                               BencodedDict& reply);

  // The steps every handler shares: logs "Dispatching <name>", opens the
  // handlers' entry (manager/core_entry.h), which takes the core lock,
  // PrepareReply, refuses names outside allowed, then runs the handler's
  // own part, which reads and applies and returns the HTTP status (200 unless
  // the route says otherwise); the reply is written as the body.
  // HandleUnchecked is the same without the check of names.
  using Body = std::function<int32_t(const BencodedDict& params, BencodedDict& reply)>;
  // The list of a route that takes no parameters.
  static constexpr std::span<const std::string_view> kNoParameters{};
  static int32_t Handle(std::string_view name, std::span<const std::string_view> allowed,
                        const BencodedDict& params, std::string& content_type, std::string& body,
                        const Body& run);
  static int32_t HandleUnchecked(std::string_view name, const BencodedDict& params, std::string& content_type,
                                 std::string& body, const Body& run);

  // Marks the reply a success ("status" 0); ReplyData also gives the
  // route's payload dictionary, "data".
  static void SetSuccess(BencodedDict& reply);
  static BencodedDict& ReplyData(BencodedDict& reply);

  // Whether the request is a PUT (every parameter of a PUT/PATCH route is
  // required then), whatever the case of the method's name.
  static bool IsPut(const BencodedDict& params);

  // The file record of one node of the folder's tree, members (the
  // children's records) included when asked for, each child written with
  // both flags set to deep (api/api_v2_file_routes.cc). Core lock.
  static void FillFileEntry(const VavoNode& node, BencodedDict& out, const BaseTransfer& folder, bool deep,
                            bool members);
  // The peer record; with a folder, the files exchanged with the peer are
  // counted (api/api_v2_peer_routes.cc). Core lock.
  static void FillPeer(const VavoPeer& peer, BencodedDict& out, const BaseTransfer* folder);

  // The "typename" of an event kind ("EVENT_VAVO_PAUSED" for 2); a kind
  // without a name (0, 19, above 34) reads "UNKNOWN(<kind>)".
  static std::string EventTypeName(int32_t kind);

  // The answer of a route that serves HTTP connections only, to a request
  // that came another way: 400, error 2 "events function only available
  // through a web connection.".
  static int32_t ReplyWebConnectionOnly(BencodedDict& reply);

  // The access request's record (api/api_v2_secret_routes.cc): the user
  // interfaces' keys (webui/vavo_js_api.h, WriteAccessRequest), with
  // "accesslevelname" and, when with_pending, "pending".
  static void FillAccessRequest(const AccessRequest& request, BencodedDict& out, bool with_pending);

  // A handler's parameters read in its fixed order, each through its typed
  // reader and CheckParamResult: a read gives the value when the parameter
  // is given and usable, none otherwise. A value that reads but fails the
  // handler's own check counts as one that does not convert (error 8).
  // result() is the status of the first failure, 0 while there is none.
  class ParamReader {
   public:
    // required: whether an absent parameter is an error, for the reads
    // until SetRequired changes it.
    ParamReader(const BencodedDict& params, BencodedDict& reply, bool required)
        : params_(params), reply_(reply), required_(required) {}
    void SetRequired(bool required) { required_ = required; }

    std::optional<bool> Bool(std::string_view name);
    std::optional<std::string> String(std::string_view name, bool (*valid)(std::string_view) = nullptr);
    std::optional<int64_t> Int(std::string_view name, bool (*valid)(int64_t) = nullptr);
    std::optional<uint64_t> UInt(std::string_view name, bool (*valid)(uint64_t) = nullptr);
    // The handler's own refusal of a value that read, in its place in the
    // order: error 8 naming it, unless a failure came first.
    void Refuse(std::string_view name);

    int32_t result() const { return result_; }

   private:
    // The value when the read gave one; records the failure otherwise.
    template <typename T>
    std::optional<T> Take(std::string_view name, ApiParamRead status, T value);

    const BencodedDict& params_;
    BencodedDict& reply_;
    bool required_;
    int32_t result_ = 0;
  };
};

// Defines a route function whose whole work is one reply function run through
// VavoDevApiV2::Handle under the route's own name, with the parameter names
// the route takes:
//
//   ZUZA_API_V2_ROUTE(getFolderPeers, kFolderOnlyParameters, &ReplyPeers)
#define ZUZA_API_V2_ROUTE(name, parameters, reply)                                                \
  int32_t name(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,             \
               std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) { \
    return VavoDevApiV2::Handle(#name, parameters, params, content_type, body, reply);            \
  }

}  // namespace zuza
