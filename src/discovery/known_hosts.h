#pragma once
// KnownHosts: a folder's fixed peer addresses, pairs of host text and port,
// and the switch that applies them. While the switch is on, the folder's
// once-a-second tick hands every address that an entry's last successful
// resolution gave to the folder's discovery; each entry is resolved at most
// once a minute. Entries come from the folder_defaults.known_hosts text,
// from the folder's known_hosts list in vavo.conf, and from the API.
//
// Threads: used on the core message thread. Resolutions run on the
// resolver's worker and complete on whichever thread drains the resolver's
// default completion queue (in the daemon the core message thread, under the
// core lock). A completion writes its entry under the list's lock, which it
// shares (it keeps the lock alive); every path that destroys an entry takes
// that lock and cancels the entry's request first, so a completion that finds
// its request cancelled under the lock never touches a destroyed entry,
// whether it runs on the owner's thread or on another one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns_request.h"

namespace zuza {

class BencodedDict;
class DnsResolver;
class VavoDiscovery;
class VavoSerializer;

struct KnownHostEntry {
  KnownHostEntry(std::string host, int32_t port) : host(std::move(host)), port(port) {}
  // Cancels the outstanding request.
  ~KnownHostEntry();
  KnownHostEntry(const KnownHostEntry&) = delete;
  KnownHostEntry& operator=(const KnownHostEntry&) = delete;

  const std::string host;  // as given; not validated
  const int32_t port;      // as given
  // Written by the completion under the list's lock.
  SockAddrSet addresses;
  bool resolved = false;
  // Monotonic seconds of the last request; 0: never.
  int64_t last_request = 0;
  std::shared_ptr<DnsRequest> request;
};

class KnownHosts {
 public:
  // Receives each resolved address on every application.
  using AddressSink = std::function<void(const SockAddr& address)>;

  explicit KnownHosts(std::shared_ptr<DnsResolver> resolver);
  ~KnownHosts();
  KnownHosts(const KnownHosts&) = delete;
  KnownHosts& operator=(const KnownHosts&) = delete;

  // Appends without looking for a duplicate (Contains first when that matters).
  void Add(std::string host, int32_t port);
  // Replaces the list by the host:port pairs found in the text, each pair
  // once; an empty text only empties the list.
  void SetFromText(std::string_view text);
  // What the folder does when its folder_defaults.known_hosts text changes:
  // nothing when equal to the previous text; else SetFromText, and a
  // non-empty text switches the list on (even when it holds no pair).
  void OnSettingTextChanged(std::string_view text, std::string_view previous);
  // A vavo.conf known_hosts list: the switch follows whether the list is
  // empty; the entries are replaced by every string holding ":", split at
  // its first ":" (the port read as strtol reads it), duplicates kept. A
  // string starting "[" is a bracketed host followed by "]:" and the port;
  // without "]:" it is skipped.
  void SetFromConfigList(const std::vector<std::string>& list);
  // The switch is left as it is.
  void Clear();
  // False (nothing changed) when index is negative or not below Count.
  bool RemoveAt(int index);

  // Host compared byte for byte, and port.
  bool Contains(std::string_view host, int32_t port) const { return IndexOf(host, port) >= 0; }
  // The first matching index, or -1.
  int IndexOf(std::string_view host, int32_t port) const;
  size_t Count() const { return entries_.size(); }
  // "host:port" per entry, in list order.
  std::vector<std::string> GetList() const;

  // With the switch on: resolves each entry whose last request is more than
  // 60 s old, then gives sink every address of every resolved entry. An
  // entry whose port is outside 0..65535 is never resolved.
  void ApplyTo(const AddressSink& sink);
  // The folder's tick: every resolved address goes to the discovery as a
  // peer found through a known host (it ignores one it already lists).
  void ApplyTo(VavoDiscovery& discovery);

  bool GetUseKnownHosts() const { return use_known_hosts_; }
  void SetUseKnownHosts(bool on) { use_known_hosts_ = on; }
  // The integer "use_known_hosts" of the folder's saved state; missing: off.
  void LoadState(const BencodedDict& state);
  void SaveState(VavoSerializer* out) const;

  // The entry at index for inspection; null when out of range. Its result
  // fields are written under the list's lock by completions.
  const KnownHostEntry* EntryAt(size_t index) const;

 private:
  // The lock a completion shares with the list; it outlives the list while
  // a completion still holds it.
  struct Guard {
    std::mutex mutex;
  };

  void ResolveEntry(KnownHostEntry* entry);
  // Destroys the entries from index on, under the lock.
  void EraseFrom(size_t index);

  const std::shared_ptr<DnsResolver> resolver_;
  const std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
  // Entries are held by pointer: a completion's entry never moves.
  std::vector<std::unique_ptr<KnownHostEntry>> entries_;
  bool use_known_hosts_ = false;
};

}  // namespace zuza
