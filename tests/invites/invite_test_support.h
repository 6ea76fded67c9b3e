#pragma once
// What the invite tests stand in for: the device's list of access requests
// (the manager's), the push proxy's poster, and the folder that owns the
// invites. Each stand-in installs itself while it lives and records what it
// is told. Identities and certificates are real (identity/acl_test_folder.h).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "invites/invite_access_requests.h"
#include "invites/invite_callbacks.h"
#include "invites/push_proxy.h"
#include "platform/clock_cache.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"

namespace zuza {

// One listed request: approval mode 0 grants at once, 1 grants a trusted
// identity at once, others leave it pending.
class FakeAccessRequest final : public InviteAccessRequest {
 public:
  int32_t GetGrantedPermissions() const override { return granted; }
  void SetStatus(int32_t permissions) override { granted = permissions; }
  bool IsNewRequest() const override { return is_new; }
  void ClearNewRequest() override { is_new = false; }

  const MasterInviteCallback* folder = nullptr;
  ByteVector user_id;
  std::string invite;
  SockAddr address;
  int32_t requested = 0;
  int32_t granted = 0;
  bool is_new = true;
};

class FakeAccessRequests final : public InviteAccessRequests {
 public:
  FakeAccessRequests() { SetInviteAccessRequests(this); }
  ~FakeAccessRequests() { SetInviteAccessRequests(nullptr); }
  FakeAccessRequests(const FakeAccessRequests&) = delete;
  FakeAccessRequests& operator=(const FakeAccessRequests&) = delete;

  std::shared_ptr<InviteAccessRequest> AddInviteAccessRequest(MasterInviteCallback& folder,
                                                             std::shared_ptr<UserIdentity> identity,
                                                             int32_t requested, int32_t approval_mode,
                                                             const SockAddr& address, std::string invite) override {
    for (const auto& listed : requests) {
      if (listed->folder == &folder && listed->user_id == identity->GetId() && listed->invite == invite) return listed;
    }
    auto request = std::make_shared<FakeAccessRequest>();
    request->folder = &folder;
    request->user_id = identity->GetId();
    request->invite = std::move(invite);
    request->address = address;
    request->requested = requested;
    if (approval_mode == 0 || (approval_mode == 1 && trusted && trusted->GetId() == identity->GetId())) {
      request->granted = requested;
    }
    requests.push_back(request);
    return request;
  }
  void RemoveInviteAccessRequests(std::string_view invite) override {
    removed_invites.emplace_back(invite);
    std::erase_if(requests, [&](const auto& listed) { return listed->invite == invite && listed->granted == 0; });
  }

  std::vector<std::shared_ptr<FakeAccessRequest>> requests;
  std::vector<std::string> removed_invites;
  // The one identity the identity database trusts; null: none.
  std::shared_ptr<UserIdentity> trusted;
};

// One post to the push proxy; complete it with Answer.
struct RecordedPost {
  std::string page;
  PushProxyFields fields;
  PushProxyPoster::Completion done;
  bool closed = false;

  std::optional<std::string> Field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
  std::vector<std::string> FieldNames() const {
    std::vector<std::string> names;
    for (const auto& field : fields) names.push_back(field.first);
    return names;
  }
};

class RecordingPoster final : public PushProxyPoster {
 public:
  class Request final : public PushProxyRequest {
   public:
    explicit Request(RecordedPost* post) : post_(post) {}
    void Close() override { post_->closed = true; }

   private:
    RecordedPost* post_;
  };

  RecordingPoster() { SetPushProxyPoster(this); }
  ~RecordingPoster() { SetPushProxyPoster(nullptr); }
  RecordingPoster(const RecordingPoster&) = delete;
  RecordingPoster& operator=(const RecordingPoster&) = delete;

  std::shared_ptr<PushProxyRequest> Post(std::string_view page, PushProxyFields fields, Completion done) override {
    if (!enabled) return nullptr;
    posts.push_back(std::make_unique<RecordedPost>(RecordedPost{std::string(page), std::move(fields), std::move(done)}));
    auto request = std::make_shared<Request>(posts.back().get());
    requests.push_back(request);
    return request;
  }

  // Runs the completion of the post as the HTTP client would, unless the
  // request was closed.
  void Answer(size_t index, int32_t status, std::string_view body) {
    RecordedPost& post = *posts.at(index);
    if (post.closed) return;
    post.done(requests.at(index).get(), status, body);
  }

  // Off: no request can be made.
  bool enabled = true;
  std::vector<std::unique_ptr<RecordedPost>> posts;
  std::vector<std::shared_ptr<Request>> requests;
};

// The folder that owns the invites: its key, its members, and what the
// invites told it.
class FakeInviteFolder final : public MasterInviteCallback, public SlaveInviteCallback {
 public:
  struct Granted {
    std::shared_ptr<UserIdentity> identity;
    int32_t permissions;
  };

  void OnAccessGranted(MasterInvite& /*invite*/, const std::shared_ptr<UserIdentity>& identity,
                       int32_t permissions) override {
    granted.push_back({identity, permissions});
  }
  std::shared_ptr<FolderKey> GetInviteFolderKey() const override { return key; }
  std::shared_ptr<FolderUsersController> CreateInviteUsersController() const override {
    auto managed = std::dynamic_pointer_cast<ManagedFolderKey>(key);
    if (!managed) return nullptr;
    return std::make_shared<FolderUsersController>(managed, [this] { return ++events; });
  }

  void OnAccessGranted(SlaveInvite& /*invite*/, const std::shared_ptr<FolderKey>& received) override {
    keys.push_back(received);
    if (on_key) on_key();
  }
  void OnAccessRejected(SlaveInvite& /*invite*/) override { ++rejected; }
  void OnExpired(SlaveInvite& /*invite*/) override { ++expired; }

  std::shared_ptr<FolderKey> key;
  std::vector<Granted> granted;
  std::vector<std::shared_ptr<FolderKey>> keys;
  std::function<void()> on_key;
  int rejected = 0;
  int expired = 0;
  mutable uint64_t events = 7000;
};

// A run context with its own settings store and event counter, and the
// discovery settings of a folder.
struct InviteContext {
  InviteContext() {
    RunContext base = MakeDefaultRunContext(SettingsView(g_main_settings));
    base.set_next_event_id([this] { return ++events; });
    context = MakeRunContext(base);
    discovery = std::make_unique<DiscoverySettings>(context->settings(), nullptr, context->main_settings());
  }

  uint64_t events = 5000;
  std::shared_ptr<RunContext> context;
  std::unique_ptr<DiscoverySettings> discovery;
};

// A clock that moves only when the test says so, its readings in the clock
// cache the invites read.
class InviteClock {
 public:
  InviteClock() { RefreshClockCache(); }
  void AdvanceSeconds(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }

 private:
  FakeClock clock_;
};

// Dictionaries keep the value a key has: a changed value replaces it.
inline void Replace(BencodedDict& dict, const char* key, const std::string& text) {
  dict.Remove(key);
  dict.SetStringObj(key, text);
}
inline void Replace(BencodedDict& dict, const char* key, int64_t value) {
  dict.Remove(key);
  dict.SetInt64(key, value);
}

// The users of the tests, with their private keys.
inline const std::shared_ptr<UserIdentity>& Alice() { return TestIdentity(0); }
inline const std::shared_ptr<UserIdentity>& Bob() { return TestIdentity(1); }
inline const std::shared_ptr<UserIdentity>& Carol() { return TestIdentity(2); }

inline std::string NewSecret(std::optional<std::string> (*generate)()) {
  std::optional<std::string> text = generate();
  if (!text) ADD_FAILURE() << "no random source";
  return text.value_or("");
}

inline std::string Bencode(const BencodedDict& dict) {
  std::string bytes;
  BencodeWrite(bytes, BencView(dict));
  return bytes;
}

}  // namespace zuza
