#include "invites/base_invite.h"

#include <algorithm>
#include <cstdarg>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/known_hosts.h"
#include "discovery/vavo_discovery.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"

namespace zuza {

BaseInvite::BaseInvite(std::shared_ptr<RunContext> run_context, DiscoverySettings& discovery_settings)
    : run_context_(std::move(run_context)), discovery_settings_(discovery_settings) {}

BaseInvite::~BaseInvite() {
  for (const std::shared_ptr<PushProxyRequest>& request : proxy_requests_) request->Close();
  proxy_requests_.clear();
  if (discovery_) discovery_->SetCallback(nullptr);
  discovery_.reset();
}

std::string BaseInvite::GetInviteText() const {
  if (!invite_key_) return {};
  const std::shared_ptr<VavoSecret> secret = invite_key_->GetSecret();
  return secret ? secret->GetText() : std::string();
}

const StringSerializable& BaseInvite::LogKey() const {
  if (invite_key_) return *invite_key_;
  return FolderKey::LogStub::Instance();
}

void BaseInvite::Log(const char* format, ...) const {
  if (!(GetLogMask() & kLogCore)) return;
  va_list args;
  va_start(args, format);
  const std::string text = VFormatString(format, args);
  va_end(args);
  LogMaskedStrict(kLogCore, "Invite[%O]: %s", &LogKey(), text.c_str());
}

bool BaseInvite::MakeInviteKey(std::string_view text) {
  invite_key_ = UnmanagedFolderKey::Create(text);
  return invite_key_ != nullptr;
}

void BaseInvite::StartDiscovery() {
  if (!discovery_stopped_) return;
  discovery_stopped_ = false;
  CreateDiscovery();
}

void BaseInvite::CreateDiscovery() {
  CoreLock lock;
  // An invite without a key has no share to look on.
  if (!invite_key_) return;
  std::shared_ptr<VavoDiscovery> previous = std::move(discovery_);
  discovery_ = std::make_shared<VavoDiscovery>(run_context_, invite_key_, this, &discovery_settings_);
  if (previous) previous->SetCallback(nullptr);
}

void BaseInvite::StopDiscovery() {
  if (discovery_stopped_) return;
  discovery_stopped_ = true;
  if (discovery_) discovery_->SetCallback(nullptr);
  discovery_.reset();
}

void BaseInvite::ApplyKnownHosts(KnownHosts& known_hosts) {
  if (discovery_) known_hosts.ApplyTo(*discovery_);
}

TunnelledSocketOpener* BaseInvite::GetOpener() const {
  if (opener_) return opener_;
  return discovery_.get();
}

void BaseInvite::OnConnectionError(const PeerID& /*peer*/, const SockAddr& /*address*/, TRANSPORT /*transport*/,
                                   VAVO_ERROR /*code*/, std::string_view /*message*/) {}

bool BaseInvite::MayPollProxy() const {
  // Nothing sent yet: at once, however young the clock.
  return use_mobile_proxy_ && proxy_requests_.empty() &&
         (last_proxy_request_ == 0 || last_proxy_request_ < CachedNow() - kProxyInterval);
}

bool BaseInvite::PostToProxy(std::string_view page, PushProxyFields fields, bool is_poll,
                             std::function<void(BaseInvite& invite, int32_t status, std::string_view body)> on_answer) {
  PushProxyPoster* poster = GetPushProxyPoster();
  if (!poster) return false;
  std::weak_ptr<BaseInvite> weak = weak_from_this();
  std::shared_ptr<PushProxyRequest> request = poster->Post(
      page, std::move(fields),
      [weak, on_answer = std::move(on_answer)](PushProxyRequest* done, int32_t status, std::string_view body) {
        // The invite stays alive through its own answer, which may make its
        // folder drop it.
        const std::shared_ptr<BaseInvite> invite = weak.lock();
        done->Close();
        if (!invite) return;
        invite->DropProxyRequest(done);
        on_answer(*invite, status, body);
      });
  if (!request) return false;
  proxy_requests_.push_back(std::move(request));
  if (is_poll) last_proxy_request_ = CachedNow();
  return true;
}

void BaseInvite::DropProxyRequest(const PushProxyRequest* request) {
  std::erase_if(proxy_requests_, [request](const auto& held) { return held.get() == request; });
}

}  // namespace zuza
