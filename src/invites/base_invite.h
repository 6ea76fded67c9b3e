#pragma once
// BaseInvite: what the two sides of an invite share. An invite lets a device
// that holds no key of a folder obtain one from a device that has it: the
// inviting device (MasterInvite) makes a fresh secret for the invite alone
// and hands it out in a link; the joining device (SlaveInvite) redeems the
// link. Both turn the invite secret into a folder key of their own and run
// discovery on that key's share, so the joining device finds the inviting
// one as folder peers find each other; no folder data travels on it.
//
// Held: the invite key, the discovery on its share, the push-proxy requests
// in flight, and when the last poll of the proxy went out.
//
// Threads: the core message thread, under the core lock.
// Ownership: always held through std::shared_ptr (the owning folder keeps
// it). The discovery and the proxy requests are the invite's; their
// callbacks hold the invite weakly, so nothing runs against a freed invite.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "discovery/vavo_discovery_callback.h"
#include "invites/push_proxy.h"
#include "peer_messaging/peer_message_connection_callback.h"

namespace zuza {

class DiscoverySettings;
class FolderKey;
class KnownHosts;
class RunContext;
class TunnelledSocketOpener;
class VavoDiscovery;

class BaseInvite : public PeerMessageConnectionCallback,
                   public VavoDiscoveryCallback,
                   public std::enable_shared_from_this<BaseInvite> {
 public:
  // Seconds between two polls or requests of the push proxy: a request goes
  // out only when the last one is more than this old.
  static constexpr int64_t kProxyInterval = 10;

  virtual ~BaseInvite();
  BaseInvite(const BaseInvite&) = delete;
  BaseInvite& operator=(const BaseInvite&) = delete;

  // The key could be made from the invite secret (and, for a restored
  // invite, its record was usable).
  bool IsValid() const { return valid_; }
  // Null when the invite text was no secret.
  const std::shared_ptr<FolderKey>& GetInviteKey() const { return invite_key_; }
  // The invite secret's text; empty without a key.
  std::string GetInviteText() const;
  bool UsesMobileProxy() const { return use_mobile_proxy_; }

  // Discovery on the invite share: started once (again after a stop, with a
  // fresh discovery), stopped once.
  void StartDiscovery();
  void StopDiscovery();
  bool IsDiscoveryRunning() const { return !discovery_stopped_; }
  // Hands the folder's known hosts to the running discovery.
  void ApplyKnownHosts(KnownHosts& known_hosts);
  // The per-second work of each side, called after ApplyKnownHosts.
  virtual void SecondsTick() = 0;

  // What opens the invite's outgoing streams: the running discovery,
  // unless a stand-in was set (in-process tunnels of tests); null while
  // discovery is stopped and no stand-in is set.
  TunnelledSocketOpener* GetOpener() const;
  void SetOpener(TunnelledSocketOpener* opener) { opener_ = opener; }

  // Push-proxy requests in flight.
  size_t ProxyRequestCount() const { return proxy_requests_.size(); }
  int64_t GetLastProxyRequest() const { return last_proxy_request_; }

  // VavoDiscoveryCallback: the notification neither side uses.
  void OnConnectionError(const PeerID& peer, const SockAddr& address, TRANSPORT transport, VAVO_ERROR code,
                         std::string_view message) override;

 protected:
  BaseInvite(std::shared_ptr<RunContext> run_context, DiscoverySettings& discovery_settings);

  // What the log lines print after "Invite[" : the invite key, or the stub.
  const StringSerializable& LogKey() const;
  // A line "Invite[<key>]: " and the formatted text, in the core's log
  // category.
  void Log(const char* format, ...) const;
  // Makes the key from the text; false (no key) when it is no secret.
  bool MakeInviteKey(std::string_view text);

  // The poll conditions of the proxy: use mobile proxy set, nothing in
  // flight, the last poll more than kProxyInterval seconds ago (or none
  // yet).
  bool MayPollProxy() const;
  // Posts to the proxy; on_answer then runs on the invite with the status
  // and body, after the request was closed and left the list. With
  // is_poll the time of the last poll becomes now. False when the request
  // could not be made.
  bool PostToProxy(std::string_view page, PushProxyFields fields, bool is_poll,
                   std::function<void(BaseInvite& invite, int32_t status, std::string_view body)> on_answer);

  VavoDiscovery* discovery() const { return discovery_.get(); }
  const std::shared_ptr<RunContext>& run_context() const { return run_context_; }

  bool valid_ = false;
  bool use_mobile_proxy_ = false;
  int64_t last_proxy_request_ = 0;

 private:
  void CreateDiscovery();
  void DropProxyRequest(const PushProxyRequest* request);

  std::shared_ptr<RunContext> run_context_;
  std::shared_ptr<FolderKey> invite_key_;
  std::shared_ptr<VavoDiscovery> discovery_;
  DiscoverySettings& discovery_settings_;
  bool discovery_stopped_ = true;
  TunnelledSocketOpener* opener_ = nullptr;  // not owned
  std::vector<std::shared_ptr<PushProxyRequest>> proxy_requests_;
};

}  // namespace zuza
