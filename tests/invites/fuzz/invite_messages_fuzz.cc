// An invite's messages as a peer or the push proxy delivers them: the first
// input byte picks the side and its settings, the rest is one bencoded
// value. On the issuing side it is an access request (ProcessGetAccess, or
// a push-proxy answer of requests); on the joining side a master's reply
// (ProcessReply). Whatever arrives, an answer is composed or nothing is,
// and the joining invite ends in one of its states.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/version.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "folder_users/folder_users_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "invites/invite_access_requests.h"
#include "invites/invite_callbacks.h"
#include "invites/master_invite.h"
#include "invites/slave_invite.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

using namespace zuza;

namespace {

class Request final : public InviteAccessRequest {
 public:
  explicit Request(int32_t granted) : granted_(granted) {}
  int32_t GetGrantedPermissions() const override { return granted_; }
  void SetStatus(int32_t granted) override { granted_ = granted; }
  bool IsNewRequest() const override { return is_new_; }
  void ClearNewRequest() override { is_new_ = false; }

 private:
  int32_t granted_;
  bool is_new_ = true;
};

// Every request is new; mode 0 grants, others hold.
class Requests final : public InviteAccessRequests {
 public:
  std::shared_ptr<InviteAccessRequest> AddInviteAccessRequest(MasterInviteCallback&, std::shared_ptr<UserIdentity>,
                                                             int32_t requested, int32_t mode, const SockAddr&,
                                                             std::string) override {
    return std::make_shared<Request>(mode == 0 ? requested : 0);
  }
  void RemoveInviteAccessRequests(std::string_view) override {}
};

class Folder final : public MasterInviteCallback, public SlaveInviteCallback {
 public:
  void OnAccessGranted(MasterInvite&, const std::shared_ptr<UserIdentity>&, int32_t) override {}
  std::shared_ptr<FolderKey> GetInviteFolderKey() const override { return key; }
  std::shared_ptr<FolderUsersController> CreateInviteUsersController() const override { return nullptr; }
  void OnAccessGranted(SlaveInvite&, const std::shared_ptr<FolderKey>&) override {}
  void OnAccessRejected(SlaveInvite&) override {}
  void OnExpired(SlaveInvite&) override {}

  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
};

struct World {
  World() {
    RunContext base = MakeDefaultRunContext(SettingsView(g_main_settings));
    base.set_next_event_id([] { return uint64_t{1}; });
    context = MakeRunContext(base);
    discovery = std::make_unique<DiscoverySettings>(context->settings(), nullptr, context->main_settings());
    identity = UserIdentity::Generate("fuzz");
    if (!identity || !identity->IsValid()) std::abort();
    SetInviteAccessRequests(&requests);
  }

  std::shared_ptr<RunContext> context;
  std::unique_ptr<DiscoverySettings> discovery;
  std::shared_ptr<UserIdentity> identity;
  Requests requests;
  Folder folder;
};

constexpr char kInvite[] = "CQ2VOEKJNHX5Y3ZYMPSW4TQGKDDWMPXV5";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (choice & 1) {
    // The joining side; bit 1 picks a master older than 2.3.
    auto invite = std::make_shared<SlaveInvite>(
        world->context, kInvite, world->identity, world->folder.key->GetKeyId(), 0, PeerID(),
        (choice & 2) ? MakeVersion(2, 2, 0, 0) : MakeVersion(3, 1, 2, 0), *world->discovery, world->folder, false);
    BencEntity parsed;
    const ByteVector bytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    if (bytes.empty() || !ParseBencodedRange(bytes, &parsed) || !parsed.AsDict()) return 0;
    invite->ProcessReply(*parsed.AsDict(), SockAddr());
    const int32_t state = invite->GetState();
    if (state != SlaveInvite::kWaiting && state != SlaveInvite::kPending && state != SlaveInvite::kRejected &&
        state != SlaveInvite::kApproved) {
      std::abort();
    }
    return 0;
  }
  // The issuing side: bits 1-3 the permission (2 to 6), bit 4 the approval
  // mode, bit 5 whether the bytes are a push-proxy answer.
  const int32_t permission = 2 + (choice >> 1 & 7) % 5;
  auto invite = std::make_shared<MasterInvite>(world->context, kInvite, 0, permission, 1, (choice >> 4) & 1,
                                               *world->discovery, world->folder, false);
  if (choice & 0x20) {
    invite->ProcessHttpResponse(200, rest);
    return 0;
  }
  BencEntity parsed;
  const ByteVector bytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  if (bytes.empty() || !ParseBencodedRange(bytes, &parsed) || !parsed.AsDict()) return 0;
  BencodedDict reply;
  invite->ProcessGetAccess(*parsed.AsDict(), reply, SockAddr());
  const std::string m = reply.GetString("m");
  if (reply.Size() != 0 && m != "pending" && m != "access") std::abort();
  return 0;
}
