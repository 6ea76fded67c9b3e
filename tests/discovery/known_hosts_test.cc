#include "discovery/known_hosts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/std_regex.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "discovery/drained_resolver.h"
#include "net/dns_request.h"
#include "net/dns_resolver.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/net_namespace.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

// "a.b.c.d:port" or "[v6]:port".
std::string AddressText(const SockAddr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.IsIPv4Form()) {
    inet_ntop(AF_INET, address.address + 12, text, sizeof text);
    return std::string(text) + ":" + std::to_string(address.port);
  }
  inet_ntop(AF_INET6, address.address, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(address.port);
}

// What the system resolver gives for a name of /etc/hosts, as the list
// hands it over.
Strings SystemAnswer(const std::string& host, uint16_t port) {
  SockAddrSet found;
  EXPECT_EQ(ResolveHost(host, port, &found), 0) << host;
  Strings texts;
  for (const SockAddr& address : found) texts.push_back(AddressText(address));
  return texts;
}

// Holds the resolver's worker inside its lookup until opened: requests
// queued behind it wait untouched.
class GateRequest : public BaseDnsRequest {
 public:
  void Resolve() override { opened_.wait(); }
  void Complete() override {}
  void Open() {
    std::call_once(once_, [this] { open_.set_value(); });
  }

 private:
  std::once_flag once_;
  std::promise<void> open_;
  std::shared_future<void> opened_ = open_.get_future().share();
};

// Opens the gate when the test leaves the scope, also on a failed
// assertion: a worker held inside it could never be joined.
struct OpenOnExit {
  ~OpenOnExit() { gate->Open(); }
  std::shared_ptr<GateRequest> gate;
};

// One application; the addresses handed over, as text.
Strings Apply(KnownHosts& hosts) {
  Strings handed;
  hosts.ApplyTo([&](const SockAddr& address) { handed.push_back(AddressText(address)); });
  return handed;
}

// Applies, lets the resolutions finish, applies again: what a resolved list
// hands over.
Strings ApplyAndSettle(KnownHosts& hosts, DrainedResolver& dns) {
  Apply(hosts);
  if (!dns.Drain()) return {"resolver stalled"};
  return Apply(hosts);
}

// A list over a drained resolver, on a fake clock.
class KnownHostsTest : public ::testing::Test {
 protected:
  void Drain() { ASSERT_TRUE(dns_.Drain()) << "resolver stalled"; }
  Strings Apply() { return zuza::Apply(hosts_); }
  Strings ApplyAndSettle() { return zuza::ApplyAndSettle(hosts_, dns_); }

  // The test body stands in for the core message thread, the list's owner:
  // it holds the core lock, as that thread does for each pass. First, so it
  // is held until the list has gone.
  CoreLock core_lock_;
  FakeClock clock_;
  DrainedResolver dns_;
  std::shared_ptr<DnsResolver> resolver_ = dns_.resolver();
  KnownHosts hosts_{resolver_};
};

TEST_F(KnownHostsTest, TextGivesPairsInOrderOnceEach) {
  struct Case {
    const char* text;
    Strings list;
  };
  const Case cases[] = {
      {"alpha:3000, beta:3001", {"alpha:3000", "beta:3001"}},
      {"alpha:3000 alpha:3000", {"alpha:3000"}},
      {"alpha:3000 alpha:3001", {"alpha:3000", "alpha:3001"}},
      {"Alpha:3000 alpha:3000", {"Alpha:3000", "alpha:3000"}},
      {"a:1,b:2;c:3 d:4|e:5", {"a:1", "b:2", "c:3", "d:4", "e:5"}},
      {"a:1 junk b:2", {"a:1", "b:2"}},
      {"node:123456", {"node:12345"}},
      {"x:1:2", {"x:1:2"}},
      {"host:0", {"host:0"}},
      {"host:007", {"host:7"}},
      {"192.0.2.1:3838/[::1]:80", {"192.0.2.1:3838", "[::1]:80"}},
      {"back\\slash:9!bang:8%pct:7", {"back\\slash:9", "bang:8", "pct:7"}},
      {"host:port other:12", {"other:12"}},
      {"host:80x more:1", {"host:80", "more:1"}},
      {":80", {}},
      {"a:", {}},
      {"no pairs here", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    hosts_.SetFromText(c.text);
    EXPECT_EQ(hosts_.GetList(), c.list) << c.text;
  }
}

// What the search for the host:port pattern finds, match after match, each
// pair once: the reference for the scanner.
Strings RegexPairs(const std::string& text) {
  static const std::regex pattern(R"(([^,;/\|!%\s]+):(\d{1,5})(?:[,;/\|!%\s])?)", std::regex::ECMAScript);
  Strings pairs;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    std::string pair = (*it)[1].str() + ":" + std::to_string(strtol((*it)[2].str().c_str(), nullptr, 10));
    bool seen = false;
    for (const std::string& p : pairs) seen = seen || p == pair;
    if (!seen) pairs.push_back(pair);
  }
  return pairs;
}

TEST_F(KnownHostsTest, TextScanAgreesWithThePatternOnEveryShortText) {
  const std::string alphabet = "a:1,\\ 9";
  std::string text;
  int checked = 0;
  // Every text of up to six characters from the alphabet.
  std::function<void(size_t)> walk = [&](size_t depth) {
    hosts_.SetFromText(text);
    ASSERT_EQ(hosts_.GetList(), RegexPairs(text)) << "\"" << text << "\"";
    ++checked;
    if (depth == 6) return;
    for (char c : alphabet) {
      text.push_back(c);
      walk(depth + 1);
      text.pop_back();
      if (HasFatalFailure()) return;
    }
  };
  walk(0);
  EXPECT_GT(checked, 100000);
}

TEST_F(KnownHostsTest, LongTextIsScannedWithoutExhaustingTheStack) {
  std::string text(2000000, 'h');
  text += ":1 " + std::string(2000000, ':') + " tail:2";
  hosts_.SetFromText(text);
  ASSERT_EQ(hosts_.Count(), 2u);
  EXPECT_EQ(hosts_.GetList()[1], "tail:2");
  EXPECT_EQ(hosts_.EntryAt(0)->host.size(), 2000000u);
}

TEST_F(KnownHostsTest, AddLogsEachHost) {
  ScopedLogMask mask(0x1);
  CaptureLog log;
  hosts_.SetFromText("a:1 a:1 b:2");
  EXPECT_EQ(log.Lines(), (Strings{"Added known host: a:1", "Added known host: b:2"}));
}

TEST_F(KnownHostsTest, SettingTextChangesTheListAndTheSwitch) {
  hosts_.OnSettingTextChanged("no pairs", "");
  EXPECT_TRUE(hosts_.GetUseKnownHosts());
  EXPECT_EQ(hosts_.Count(), 0u);

  hosts_.OnSettingTextChanged("a:1", "no pairs");
  EXPECT_EQ(hosts_.GetList(), Strings{"a:1"});
  hosts_.SetUseKnownHosts(false);
  hosts_.Add("manual", 5);
  hosts_.OnSettingTextChanged("a:1", "a:1");  // unchanged: nothing happens
  EXPECT_EQ(hosts_.GetList(), (Strings{"a:1", "manual:5"}));
  EXPECT_FALSE(hosts_.GetUseKnownHosts());

  hosts_.OnSettingTextChanged("", "a:1");
  EXPECT_EQ(hosts_.Count(), 0u);
  EXPECT_FALSE(hosts_.GetUseKnownHosts());
  hosts_.SetUseKnownHosts(true);
  hosts_.OnSettingTextChanged("b:2", "");
  hosts_.OnSettingTextChanged("", "b:2");
  EXPECT_TRUE(hosts_.GetUseKnownHosts());
}

TEST_F(KnownHostsTest, ConfigListSplitsAtTheFirstColonAndKeepsDuplicates) {
  struct Case {
    Strings list;
    Strings entries;
    bool use;
  };
  const Case cases[] = {
      {{"192.0.2.1:3838", "peer.example.net:3838"}, {"192.0.2.1:3838", "peer.example.net:3838"}, true},
      {{"a:1", "a:1"}, {"a:1", "a:1"}, true},
      {{"", "nocolon", "x:1:2", "p:", "q:12abc", "r: 7"}, {"x:1", "p:0", "q:12", "r:7"}, true},
      {{"nocolon"}, {}, true},
      // A bracketed host keeps its colons; the port follows "]:".
      {{"[::1]:80", "[2001:db8::7]:3838", "[::1]", "[]:5", "[::1]:x"}, {"::1:80", "2001:db8::7:3838", ":5", "::1:0"},
       true},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    hosts_.SetUseKnownHosts(!c.use);
    hosts_.Add("stale", 1);
    hosts_.SetFromConfigList(c.list);
    EXPECT_EQ(hosts_.GetList(), c.entries) << ::testing::PrintToString(c.list);
    EXPECT_EQ(hosts_.GetUseKnownHosts(), c.use) << ::testing::PrintToString(c.list);
  }
}

TEST_F(KnownHostsTest, LookupRemoveAndClear) {
  hosts_.SetFromText("a:1 b:2 c:3");
  EXPECT_TRUE(hosts_.Contains("b", 2));
  EXPECT_FALSE(hosts_.Contains("b", 3));
  EXPECT_FALSE(hosts_.Contains("B", 2));
  EXPECT_EQ(hosts_.IndexOf("c", 3), 2);
  EXPECT_EQ(hosts_.IndexOf("d", 4), -1);

  EXPECT_FALSE(hosts_.RemoveAt(-1));
  EXPECT_FALSE(hosts_.RemoveAt(3));
  EXPECT_EQ(hosts_.Count(), 3u);
  EXPECT_TRUE(hosts_.RemoveAt(1));
  EXPECT_EQ(hosts_.GetList(), (Strings{"a:1", "c:3"}));
  EXPECT_EQ(hosts_.IndexOf("c", 3), 1);

  hosts_.SetUseKnownHosts(true);
  hosts_.Clear();
  EXPECT_EQ(hosts_.Count(), 0u);
  EXPECT_TRUE(hosts_.GetUseKnownHosts());
}

TEST_F(KnownHostsTest, SwitchIsSavedAndLoadedAsAnInteger) {
  for (bool on : {true, false}) {
    hosts_.SetUseKnownHosts(on);
    VavoSerializer out;
    out.AppendRaw("d");
    hosts_.SaveState(&out);
    out.AppendRaw("e");
    ByteVector bytes;
    ASSERT_EQ(out.CopyTo(&bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), on ? "d15:use_known_hostsi1ee" : "d15:use_known_hostsi0ee");
  }
  BencodedDict state;
  state.SetInt("use_known_hosts", 7);
  hosts_.LoadState(state);
  EXPECT_TRUE(hosts_.GetUseKnownHosts());
  hosts_.LoadState(BencodedDict());
  EXPECT_FALSE(hosts_.GetUseKnownHosts());
}

TEST_F(KnownHostsTest, NothingIsResolvedOrHandedOverWhileSwitchedOff) {
  hosts_.SetFromText("127.0.0.1:1");
  EXPECT_TRUE(ApplyAndSettle().empty());
  EXPECT_EQ(hosts_.EntryAt(0)->request, nullptr);
  EXPECT_EQ(hosts_.EntryAt(0)->last_request, 0);
}

TEST_F(KnownHostsTest, ResolvedAddressesAreHandedOverOnEveryApplication) {
  hosts_.SetFromText("127.0.0.1:10 localhost:11 192.0.2.7:12");
  hosts_.SetUseKnownHosts(true);
  EXPECT_TRUE(Apply().empty());  // nothing resolved yet
  Drain();
  Strings expected = {"127.0.0.1:10"};
  for (const std::string& address : SystemAnswer("localhost", 11)) expected.push_back(address);
  expected.push_back("192.0.2.7:12");
  ASSERT_EQ(expected[1], "127.0.0.1:11");
  EXPECT_EQ(Apply(), expected);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(Apply(), expected);
  for (size_t i = 0; i < hosts_.Count(); ++i) EXPECT_TRUE(hosts_.EntryAt(i)->resolved) << i;
}

TEST_F(KnownHostsTest, EachEntryIsResolvedAtMostOnceIn61Seconds) {
  hosts_.SetFromText("127.0.0.1:1");
  hosts_.SetUseKnownHosts(true);
  std::vector<int> request_seconds;
  std::shared_ptr<DnsRequest> last;
  for (int second = 0; second <= 130; ++second) {
    EXPECT_EQ(Apply().size(), second == 0 ? 0u : 1u) << second;
    Drain();
    if (hosts_.EntryAt(0)->request != last) {
      last = hosts_.EntryAt(0)->request;
      request_seconds.push_back(second);
    }
    clock_.AdvanceSeconds(1);
  }
  EXPECT_EQ(request_seconds, (std::vector<int>{0, 61, 122}));
}

TEST_F(KnownHostsTest, PortsOutsideTheSixteenBitRangeAreNeverResolved) {
  hosts_.SetFromText("127.0.0.1:70000 127.0.0.1:65535");
  hosts_.Add("127.0.0.1", -1);
  hosts_.SetUseKnownHosts(true);
  EXPECT_EQ(ApplyAndSettle(), Strings{"127.0.0.1:65535"});
  EXPECT_EQ(hosts_.EntryAt(0)->request, nullptr);
  EXPECT_NE(hosts_.EntryAt(1)->request, nullptr);
  EXPECT_EQ(hosts_.EntryAt(2)->request, nullptr);
}

// An entry removed (or the whole list destroyed) while its request is out:
// before the worker reaches the lookup, or after the lookup but before the
// completion runs. Its completion must never touch the freed entry (the
// address sanitizer sees a write to it); the other entries are unharmed.
TEST_F(KnownHostsTest, RemovedEntryNeverSeesItsResolution) {
  enum class When { kBeforeLookup, kBeforeCompletion };
  for (When when : {When::kBeforeLookup, When::kBeforeCompletion}) {
    SCOPED_TRACE(when == When::kBeforeLookup ? "before lookup" : "before completion");
    hosts_.SetFromText("127.0.0.1:1 127.0.0.2:2");
    hosts_.SetUseKnownHosts(true);
    auto gate = std::make_shared<GateRequest>();
    OpenOnExit open_on_exit{gate};
    if (when == When::kBeforeLookup) resolver_->AddRequest(gate);
    const int finished_before = dns_.Finished();
    Apply();
    const std::shared_ptr<DnsRequest> removed = hosts_.EntryAt(0)->request;
    ASSERT_NE(removed, nullptr);
    if (when == When::kBeforeCompletion) {
      ASSERT_TRUE(dns_.WaitForFinished(finished_before + 2));
    }
    ASSERT_TRUE(hosts_.RemoveAt(0));
    EXPECT_TRUE(removed->IsCancelled());
    gate->Open();
    Drain();
    // A request cancelled before its lookup is never looked up.
    EXPECT_EQ(removed->results().empty(), when == When::kBeforeLookup);
    EXPECT_EQ(Apply(), Strings{"127.0.0.2:2"});
    clock_.AdvanceSeconds(61);
  }
}

TEST_F(KnownHostsTest, ListDestroyedWhileResolving) {
  for (bool before_lookup : {true, false}) {
    SCOPED_TRACE(before_lookup ? "before lookup" : "before completion");
    auto hosts = std::make_unique<KnownHosts>(resolver_);
    hosts->SetFromText("127.0.0.1:1 127.0.0.1:2");
    hosts->SetUseKnownHosts(true);
    auto gate = std::make_shared<GateRequest>();
    OpenOnExit open_on_exit{gate};
    if (before_lookup) resolver_->AddRequest(gate);
    const int finished_before = dns_.Finished();
    hosts->ApplyTo(nullptr);
    std::vector<std::shared_ptr<DnsRequest>> requests = {hosts->EntryAt(0)->request, hosts->EntryAt(1)->request};
    if (!before_lookup) {
      ASSERT_TRUE(dns_.WaitForFinished(finished_before + 2));
    }
    hosts.reset();
    gate->Open();
    Drain();
    for (const std::shared_ptr<DnsRequest>& request : requests) {
      EXPECT_TRUE(request->IsCancelled());
      EXPECT_EQ(request->results().empty(), before_lookup);
    }
  }
}

// Lookups that fail, in a network namespace of its own where a name outside
// /etc/hosts reaches no name server, with a private /etc/hosts (a mount
// namespace of the child's own) rewritten between lookups.
std::string FailureFindings() {
  TempDir dir;
  const std::string hosts_file = dir.path() + "/hosts";
  auto write_hosts = [&](const char* text) {
    FILE* file = fopen(hosts_file.c_str(), "w");
    if (!file) return false;
    const bool written = fputs(text, file) >= 0;
    return fclose(file) == 0 && written;
  };
  if (!write_hosts("127.0.0.9 flip\n") || unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    return "no private /etc/hosts";
  }
  // The list is the core message thread's; this thread stands in for it.
  CoreLock core_lock;
  FakeClock clock;
  DrainedResolver dns;
  KnownHosts hosts(dns.resolver());
  hosts.SetFromText("flip:1 no-such-host.invalid:2 127.0.0.1:3");
  hosts.SetUseKnownHosts(true);
  auto record = [&](std::string* out) {
    const Strings handed = ApplyAndSettle(hosts, dns);
    *out += " [";
    for (const std::string& address : handed) *out += " " + address;
    *out += " ] resolved=";
    for (size_t i = 0; i < hosts.Count(); ++i) *out += hosts.EntryAt(i)->resolved ? "1" : "0";
    *out += " kept=" + std::to_string(hosts.EntryAt(0)->addresses.size());
  };
  std::string out = "success:";
  record(&out);
  // The name is gone: its lookup fails.
  if (!write_hosts("")) return "cannot rewrite the hosts file";
  clock.AdvanceSeconds(61);
  out += " failure:";
  record(&out);
  if (!write_hosts("127.0.0.10 flip\n")) return "cannot rewrite the hosts file";
  clock.AdvanceSeconds(61);
  out += " success again:";
  record(&out);
  return out;
}

// A failure after a success stops the entry's addresses (kept, unused) until
// the next success; a name that never resolves stays unresolved beside
// entries that do.
TEST(KnownHostsLookup, FailureAfterSuccessStopsTheAddressesUntilTheNextSuccess) {
  std::optional<std::string> findings = RunInNetworkNamespace(&FailureFindings, "ip link set lo up");
  if (!findings || *findings == "no private /etc/hosts") GTEST_SKIP() << "no private namespaces here";
  EXPECT_EQ(*findings,
            "success: [ 127.0.0.9:1 127.0.0.1:3 ] resolved=101 kept=1"
            " failure: [ 127.0.0.1:3 ] resolved=001 kept=1"
            " success again: [ 127.0.0.10:1 127.0.0.1:3 ] resolved=101 kept=1");
}

}  // namespace

}  // namespace zuza
