// The LAN pings the folders' discoveries send, caught on the wire. The test
// runs in a network namespace of its own (a forked child): loopback and one
// veth pair, zz0 holding the private 10.9.8.7/24 and zz1 without an address.
// Every IPv4 datagram that leaves zz0 arrives at zz1, where a packet socket
// reads it; nothing reaches the host's interfaces. A directed broadcast of
// our own to port 9 closes each round: the veth pair keeps the order, so
// what came before it is all that was sent.

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "discovery/vavo_discovery.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "lan_discovery/lan_discovery.h"
#include "net/network_thread.h"
#include "net/vavo_packet.h"
#include "netconfig/network_state.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/global_settings_defaults.h"
#include "support/net_namespace.h"

namespace zuza {
namespace vavo_discovery_ping_send_test {

constexpr char kSetup[] =
    "ip link set lo up && ip link add zz0 type veth peer name zz1 && ip addr add 10.9.8.7/24 dev zz0 && "
    "ip link set zz0 up && ip link set zz1 up";
constexpr uint16_t kMarkerPort = 9;
constexpr size_t kFolders = 45;

// One folder of this device with its discovery. Only the ping path is
// used: no trackers, no relays, no peers.
struct Folder {
  explicit Folder(const std::shared_ptr<RunContext>& global) {
    settings = std::make_shared<TransferSettings>(global->settings());
    settings->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    settings->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
    context = MakeRunContext(*global);
    context->set_settings(settings);
    key = UnmanagedFolderKey::Create(VavoSecret::GenerateReadWrite().value_or(""));
    discovery_settings = std::make_unique<DiscoverySettings>(settings, nullptr, global->main_settings());
    discovery = std::make_unique<VavoDiscovery>(context, key, nullptr, discovery_settings.get());
  }
  std::shared_ptr<TransferSettings> settings;
  std::shared_ptr<RunContext> context;
  std::shared_ptr<FolderKey> key;
  std::unique_ptr<DiscoverySettings> discovery_settings;
  std::unique_ptr<VavoDiscovery> discovery;
};

// One ping read off the wire.
struct Caught {
  bool multicast = false;  // else broadcast
  std::vector<std::string> shares;
  bool well_formed = false;  // "m", "peer" and "port" as this device sends them
};

// A byte string's whole bytes (ids hold zero bytes); "" when missing.
std::string Bytes(const BencodedDict& dict, const char* key) {
  size_t length = 0;
  const char* bytes = dict.GetStringPtr(key, &length);
  return bytes ? std::string(bytes, length) : std::string();
}

// The ping datagrams that left zz0 before our marker; nullopt when the
// marker did not come within 10 s.
std::optional<std::vector<Caught>> ReadUntilMarker(int packets) {
  std::vector<Caught> caught;
  for (;;) {
    pollfd entry{packets, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1) return std::nullopt;
    uint8_t frame[2048];
    sockaddr_ll from{};
    socklen_t from_length = sizeof from;
    const ssize_t got =
        recvfrom(packets, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 28 || from.sll_pkttype == PACKET_OUTGOING) continue;
    const size_t header = static_cast<size_t>(frame[0] & 0x0F) * 4;
    if ((frame[0] >> 4) != 4 || frame[9] != IPPROTO_UDP || static_cast<size_t>(got) < header + 8) continue;
    const uint16_t port = static_cast<uint16_t>(frame[header + 2] << 8 | frame[header + 3]);
    if (port == kMarkerPort) return caught;
    const std::span<const uint8_t> payload(frame + header + 8, static_cast<size_t>(got) - header - 8);
    Caught ping;
    ping.multicast = frame[16] == 239;
    BencEntity parsed;
    const BencodedDict* dict = ParseVavoPacket(payload, parsed) ? parsed.AsDict() : nullptr;
    if (dict && GetVavoPacketKind(payload) == VavoPacketKind::kDrumo) {
      const PeerID own = GetLocalPeerId();
      ping.well_formed = Bytes(*dict, "m") == "ping" &&
                         Bytes(*dict, "peer") == std::string(own.bytes().begin(), own.bytes().end()) &&
                         dict->GetInt("port", -1) == g_main_settings.actual_bind_port.load();
      if (const BencodedList* shares = dict->GetListConst("shares")) {
        for (size_t i = 0; i < shares->Size(); ++i) {
          size_t length = 0;
          const char* bytes = shares->GetStringPtr(i, &length);
          ping.shares.push_back(bytes ? std::string(bytes, length) : std::string());
        }
      }
    }
    caught.push_back(std::move(ping));
  }
}

bool SendMarker() {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM, 0));
  const int on = 1;
  if (!socket || setsockopt(socket.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kMarkerPort);
  inet_pton(AF_INET, "10.9.8.255", &to.sin_addr);
  return sendto(socket.Get(), "end", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 3;
}

// A round: the first modes.size() folders, each with its LAN discovery
// mode, announce themselves; what goes out is summed up as
// "<kind>:<shares> ..." per datagram, then whether every datagram was a
// well-formed ping, how many distinct shares went out, whether each was one
// of the queued ones and whether the queue was left empty.
std::string Round(std::vector<std::unique_ptr<Folder>>& folders, const std::vector<int>& modes, int packets) {
  VavoDiscovery::ResetPingCounters();
  std::set<std::string> queued;
  for (size_t i = 0; i < modes.size(); ++i) {
    folders[i]->settings->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, modes[i]);
    folders[i]->discovery->OnSecondsTick();
    const ByteVector& id = folders[i]->key->GetKeyId();
    queued.insert(std::string(id.begin(), id.end()));
  }
  const size_t waiting = VavoDiscovery::QueuedPingCount();
  VavoDiscovery::SendLanPings(SettingsView(g_main_settings));
  if (!SendMarker()) return "marker not sent";
  const std::optional<std::vector<Caught>> caught = ReadUntilMarker(packets);
  if (!caught) return "marker not seen";
  std::string out = FormatString("queued=%d", static_cast<int>(waiting));
  bool well_formed = true;
  bool known = true;
  std::set<std::string> distinct;
  for (const Caught& ping : *caught) {
    out += FormatString(" %s:%d", ping.multicast ? "multicast" : "broadcast", static_cast<int>(ping.shares.size()));
    well_formed = well_formed && ping.well_formed;
    for (const std::string& share : ping.shares) {
      distinct.insert(share);
      known = known && queued.count(share) == 1;
    }
  }
  out += FormatString(" well_formed=%d distinct=%d known=%d left=%d", well_formed, static_cast<int>(distinct.size()),
                      known, static_cast<int>(VavoDiscovery::QueuedPingCount()));
  return out;
}

std::string PingFindings() {
  const unsigned index = if_nametoindex("zz1");
  UniqueFd packets(socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP)));
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(index);
  if (index == 0 || !packets || bind(packets.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    return "no packet socket on zz1";
  }
  ThreadRecord record;
  Network_Initialize(&record, nullptr);
  NetworkState::GetCurrent().type = NetworkState::ConnectionType::WIRED_NETWORK;
  auto global = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::string out;
  {
    // The discoveries are the core message thread's: this thread stands in
    // for it while they live.
    CoreLock core_lock;
    std::vector<std::unique_ptr<Folder>> folders;
    for (size_t i = 0; i < kFolders; ++i) folders.push_back(std::make_unique<Folder>(global));
    // Both kinds: one datagram of each, 39 shares in both, the other 6 not
    // carried over.
    out += Round(folders, std::vector<int>(kFolders, 3), packets.Get());
    // Broadcast only.
    out += " | " + Round(folders, std::vector<int>(kFolders, 2), packets.Get());
    // Multicast only for one folder, nothing for the other.
    out += " | " + Round(folders, {1, 0}, packets.Get());
  }
  LANDiscovery::Instance().Stop();
  Network_Stop(&record);
  return out;
}

TEST(VavoDiscoveryPingSend, OneDatagramPerKindAnnouncesAtMost39Shares) {
  ResetGlobalSettingsToDefaults();
  // Whatever an earlier test built stands in the host's namespace.
  LANDiscovery::Instance().Stop();
  const std::optional<std::string> findings = RunInNetworkNamespace(&PingFindings, kSetup);
  if (!findings) GTEST_SKIP() << "no network namespace with a veth pair here";
  EXPECT_EQ(*findings,
            "queued=45 multicast:39 broadcast:39 well_formed=1 distinct=39 known=1 left=0"
            " | queued=45 broadcast:39 well_formed=1 distinct=39 known=1 left=0"
            " | queued=2 multicast:1 well_formed=1 distinct=1 known=1 left=0");
}

}  // namespace vavo_discovery_ping_send_test
}  // namespace zuza
