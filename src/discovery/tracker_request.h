#pragma once
// The get_peers request a folder sends to its trackers, and which of this
// device's addresses it announces. Any thread may build one; the values are
// read from the main settings the caller hands in and the network layer's
// cached interfaces as they stand.

#include <cstdint>
#include <set>
#include <string>

#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class FolderKey;
struct SockAddr;

// Fills out (empty) with "la", "la_list", "labels", "lp", "m", "peer",
// "pv", "share" and "up", each where it applies.
void BuildGetPeersRequest(BencodedDict& out, const FolderKey& key, const std::set<std::string>& labels,
                          SettingsView settings);

// Whether the address may be announced to trackers: the bind-interface
// address (with port actual_bind_port) alone when one is configured; none
// while only that interface may be used and none is; and never a loopback,
// unspecified or link-local address, or one the address switches refuse.
bool IsAnnounceableAddress(const SockAddr& address, SettingsView settings);

// Where "lp" (tcp) and "up" read the external ports the gateway maps to this
// device: the piece-transfer engine's session, which installs itself while
// it runs and sits above this library. Without a source no port is mapped.
using MappedPortSource = uint16_t (*)(bool tcp);
void SetMappedPortSource(MappedPortSource source);

}  // namespace zuza
