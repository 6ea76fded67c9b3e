#include "discovery/known_hosts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/std_regex.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "discovery/dns_resolver.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

SockAddr HostAddress(const char* text) {
  bool ok = false;
  SockAddr address = SockAddr::Parse(text, &ok);
  EXPECT_TRUE(ok) << text;
  return address;
}

// Answers from a table (an unknown host fails), records every lookup, and
// can hold lookups until the test opens it.
class FakeLookup {
 public:
  int Resolve(const std::string& host, uint16_t port, DnsRequest::AddressSet* out) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(host + ":" + std::to_string(port));
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    auto it = table_.find(host);
    if (it == table_.end()) return -2;
    for (const std::string& text : it->second) {
      SockAddr address = HostAddress(text.c_str());
      address.port = port;
      out->insert(address);
    }
    return 0;
  }

  void Set(const std::string& host, Strings addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_[host] = std::move(addresses);
  }
  void Remove(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.erase(host);
  }
  void SetOpen(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // Waits until count lookups have started; false after 20 s.
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
  }
  Strings Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Strings> table_;
  Strings calls_;
  bool open_ = true;
};

// A list over a resolver that uses the fake lookup, on a fake clock.
class KnownHostsTest : public ::testing::Test {
 protected:
  // Returns once every request queued before it has completed: the resolver
  // works in order on one thread.
  void Drain() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    resolver_->AddRequest(std::make_shared<DnsRequest>("drain", 0, [done](DnsRequest&) { done->set_value(); }));
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  // One application; the addresses handed over, as text.
  Strings Apply() {
    Strings handed;
    hosts_.ApplyTo([&](const SockAddr& address) {
      handed.push_back(std::to_string(address.GetIPv4() >> 24) + "." + std::to_string(address.GetIPv4() & 0xff) +
                       ":" + std::to_string(address.port));
    });
    return handed;
  }

  // Applies, lets the resolutions finish, applies again: what a resolved
  // list hands over.
  Strings ApplyAndSettle() {
    Apply();
    Drain();
    return Apply();
  }

  FakeClock clock_;
  FakeLookup lookup_;
  std::shared_ptr<DnsResolver> resolver_ = std::make_shared<DnsResolver>(
      [this](const std::string& host, uint16_t port, DnsRequest::AddressSet* out) {
        return host == "drain" ? 0 : lookup_.Resolve(host, port, out);
      });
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
  lookup_.Set("a", {"192.0.2.1"});
  hosts_.SetFromText("a:1");
  EXPECT_TRUE(ApplyAndSettle().empty());
  EXPECT_TRUE(lookup_.Calls().empty());
}

TEST_F(KnownHostsTest, ResolvedAddressesAreHandedOverOnEveryApplication) {
  lookup_.Set("a", {"192.0.2.1", "198.51.100.2"});
  lookup_.Set("b", {"203.0.113.3"});
  hosts_.SetFromText("a:10 unknown:11 b:12");
  hosts_.SetUseKnownHosts(true);
  EXPECT_TRUE(Apply().empty());  // nothing resolved yet
  Drain();
  const Strings expected = {"192.1:10", "198.2:10", "203.3:12"};
  EXPECT_EQ(Apply(), expected);
  clock_.AdvanceSeconds(1);
  EXPECT_EQ(Apply(), expected);
  EXPECT_EQ(lookup_.Calls(), (Strings{"a:10", "unknown:11", "b:12"}));
  EXPECT_TRUE(hosts_.EntryAt(0)->resolved);
  EXPECT_FALSE(hosts_.EntryAt(1)->resolved);
}

TEST_F(KnownHostsTest, EachEntryIsResolvedAtMostOnceIn61Seconds) {
  lookup_.Set("a", {"192.0.2.1"});
  hosts_.SetFromText("a:1");
  hosts_.SetUseKnownHosts(true);
  std::vector<int> request_seconds;
  for (int second = 0; second <= 130; ++second) {
    size_t before = lookup_.Calls().size();
    Apply();
    Drain();
    if (lookup_.Calls().size() != before) request_seconds.push_back(second);
    clock_.AdvanceSeconds(1);
  }
  EXPECT_EQ(request_seconds, (std::vector<int>{0, 61, 122}));
}

TEST_F(KnownHostsTest, FailureAfterSuccessStopsTheAddressesUntilTheNextSuccess) {
  lookup_.Set("a", {"192.0.2.1"});
  hosts_.SetFromText("a:1");
  hosts_.SetUseKnownHosts(true);
  EXPECT_EQ(ApplyAndSettle(), Strings{"192.1:1"});
  lookup_.Remove("a");
  clock_.AdvanceSeconds(61);
  EXPECT_TRUE(ApplyAndSettle().empty());
  EXPECT_EQ(hosts_.EntryAt(0)->addresses.size(), 1u);  // kept, unused
  lookup_.Set("a", {"198.51.100.2"});
  clock_.AdvanceSeconds(61);
  EXPECT_EQ(ApplyAndSettle(), Strings{"198.2:1"});
}

TEST_F(KnownHostsTest, PortsOutsideTheSixteenBitRangeAreNeverResolved) {
  lookup_.Set("a", {"192.0.2.1"});
  hosts_.SetFromText("a:70000 a:65535");
  hosts_.Add("a", -1);
  hosts_.SetUseKnownHosts(true);
  EXPECT_EQ(ApplyAndSettle(), Strings{"192.1:65535"});
  EXPECT_EQ(lookup_.Calls(), Strings{"a:65535"});
}

TEST_F(KnownHostsTest, RemovedEntryNeverSeesItsResolution) {
  lookup_.Set("a", {"192.0.2.1"});
  lookup_.Set("b", {"198.51.100.2"});
  hosts_.SetFromText("a:1 b:2");
  hosts_.SetUseKnownHosts(true);
  lookup_.SetOpen(false);
  Apply();
  ASSERT_TRUE(lookup_.WaitForCalls(1));  // a's lookup is running
  ASSERT_TRUE(hosts_.RemoveAt(0));
  lookup_.SetOpen(true);
  Drain();
  // b, queued behind a, still gets its own result; a's completion would
  // have written freed memory.
  EXPECT_EQ(Apply(), Strings{"198.2:2"});
  EXPECT_EQ(lookup_.Calls(), (Strings{"a:1", "b:2"}));
}

TEST_F(KnownHostsTest, ListDestroyedWhileResolving) {
  lookup_.Set("a", {"192.0.2.1"});
  auto hosts = std::make_unique<KnownHosts>(resolver_);
  hosts->SetFromText("a:1 a:2");
  hosts->SetUseKnownHosts(true);
  lookup_.SetOpen(false);
  hosts->ApplyTo(nullptr);
  ASSERT_TRUE(lookup_.WaitForCalls(1));
  hosts.reset();
  lookup_.SetOpen(true);
  Drain();
  EXPECT_EQ(lookup_.Calls(), Strings{"a:1"});  // the queued one was cancelled
}

TEST(DnsResolver, SystemLookupResolvesLiteralAddresses) {
  DnsRequest::AddressSet found;
  ASSERT_EQ(DnsResolver::SystemLookup("127.0.0.1", 3838, &found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found.begin()->Equals(HostAddress("127.0.0.1:3838")));
  found.clear();
  EXPECT_NE(DnsResolver::SystemLookup("[::1]", 80, &found), 0);
  EXPECT_TRUE(found.empty());
}

}  // namespace

}  // namespace zuza
