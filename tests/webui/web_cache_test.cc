#include "webui/web_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace zuza {
namespace {

SockAddr Address(const char* text) {
  bool ok = false;
  SockAddr address = SockAddr::Parse(text, &ok);
  EXPECT_TRUE(ok) << text;
  return address;
}

bool IsGuidText(std::string_view text) {
  return text.size() == WebUIGuid::kLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

class WebCacheTest : public ::testing::Test {
 protected:
  // A guest session from remote whose cookie has gone out; its id in *id.
  WebUISession* NewSession(WebUIGuid* id, const SockAddr& remote) {
    *id = WebUIGuid();
    WebUISession* session = cache_.GetSession(id, true, &remote);
    EXPECT_NE(session, nullptr);
    if (session) session->clear_cookie_pending();
    return session;
  }
  // A full session: made, its cookie sent and presented again.
  WebUIGuid NewFullSession(const SockAddr& remote) {
    WebUIGuid id;
    NewSession(&id, remote);
    WebUISession* session = cache_.GetSession(&id, false, &remote);
    EXPECT_TRUE(session && !session->guest());
    return id;
  }

  FakeClock clock_;
  WebCache cache_;
  const SockAddr local_ = Address("127.0.0.1:5000");
};

TEST_F(WebCacheTest, ANewBrowserIsAGuestUntilItPresentsTheCookieItWasSent) {
  WebUIGuid id;
  WebUISession* session = cache_.GetSession(&id, true, &local_);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(IsGuidText(id.text())) << id.text();
  EXPECT_TRUE(session->id().Equals(id));
  EXPECT_TRUE(session->guest());
  EXPECT_TRUE(session->cookie_pending());

  // Presented before the cookie went out: still the same guest.
  EXPECT_EQ(cache_.GetSession(&id, false, &local_), session);
  EXPECT_TRUE(session->guest());

  session->clear_cookie_pending();
  EXPECT_EQ(cache_.GetSession(&id, false, &local_), session);
  EXPECT_FALSE(session->guest());
  EXPECT_EQ(cache_.session_count(), 1u);
  EXPECT_EQ(cache_.guest_count(), 0u);
  EXPECT_EQ(cache_.GetSession(&id, false, &local_), session);
}

TEST_F(WebCacheTest, LookupsWithoutWhatTheyNeedFindOrMakeNothing) {
  WebUIGuid id;
  NewSession(&id, local_);
  // An id without the client's address.
  EXPECT_EQ(cache_.GetSession(&id, true, nullptr), nullptr);
  // Unknown id, create off.
  WebUIGuid unknown;
  ASSERT_TRUE(unknown.Parse("abcdefghijABCDEFGHIJ"));
  EXPECT_EQ(cache_.GetSession(&unknown, false, &local_), nullptr);
  EXPECT_EQ(cache_.GetSession(nullptr, false, &local_), nullptr);
  // Unknown id, create on: a new session under a new id, written back.
  WebUISession* made = cache_.GetSession(&unknown, true, &local_);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(unknown.text(), "abcdefghijABCDEFGHIJ");
  EXPECT_TRUE(made->id().Equals(unknown));
  // No id at all, create on.
  WebUISession* anonymous = cache_.GetSession(nullptr, true, &local_);
  ASSERT_NE(anonymous, nullptr);
  EXPECT_TRUE(IsGuidText(anonymous->id().text()));
}

TEST_F(WebCacheTest, ClientsThatNeverReturnTheCookieKeepFiveGuestsPerAddressAndTenAddresses) {
  std::vector<WebUIGuid> ids(7);
  for (WebUIGuid& id : ids) ASSERT_NE(cache_.GetSession(&id, true, &local_), nullptr);
  EXPECT_EQ(cache_.guest_count(), 5u);
  // The two oldest are gone; the port does not make another group.
  const SockAddr other_port = Address("127.0.0.1:6000");
  EXPECT_EQ(cache_.GetSession(&ids[0], false, &other_port), nullptr);
  EXPECT_EQ(cache_.GetSession(&ids[1], false, &local_), nullptr);
  EXPECT_NE(cache_.GetSession(&ids[2], false, &other_port), nullptr);

  // Ten more addresses push the first one's group out.
  for (int i = 2; i <= 11; ++i) {
    const SockAddr remote = Address(("127.0.0." + std::to_string(i)).c_str());
    WebUIGuid id;
    ASSERT_NE(cache_.GetSession(&id, true, &remote), nullptr);
  }
  EXPECT_EQ(cache_.guest_count(), 10u);
  EXPECT_EQ(cache_.GetSession(&ids[6], false, &local_), nullptr);
}

TEST_F(WebCacheTest, AnEleventhFullSessionEvictsTheLeastRecentlyUsed) {
  std::vector<WebUIGuid> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(NewFullSession(local_));
  // The first is used again, so the second is now the least recent.
  ASSERT_NE(cache_.GetSession(&ids[0], false, &local_), nullptr);
  ids.push_back(NewFullSession(local_));
  EXPECT_EQ(cache_.session_count(), 10u);
  EXPECT_EQ(cache_.GetSession(&ids[1], false, &local_), nullptr);
  for (size_t i : {0u, 2u, 10u}) EXPECT_NE(cache_.GetSession(&ids[i], false, &local_), nullptr) << i;
}

TEST_F(WebCacheTest, SessionsEndTheirLifetimeAfterCreationWhateverTheirUse) {
  struct Case {
    bool full;
    int64_t lifetime;
  };
  for (const Case c : {Case{false, 600}, Case{true, 1209600}}) {
    SCOPED_TRACE(c.full);
    WebUIGuid id;
    if (c.full) {
      id = NewFullSession(local_);
    } else {
      // Its cookie never goes out, so every lookup leaves it a guest.
      ASSERT_NE(cache_.GetSession(&id, true, &local_), nullptr);
    }
    clock_.AdvanceSeconds(c.lifetime / 2);
    WebUISession* session = cache_.GetSession(&id, false, &local_);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->guest(), !c.full);
    clock_.AdvanceSeconds(c.lifetime - c.lifetime / 2);
    EXPECT_NE(cache_.GetSession(&id, false, &local_), nullptr);
    clock_.AdvanceSeconds(1);
    EXPECT_EQ(cache_.GetSession(&id, false, &local_), nullptr);
  }
}

TEST_F(WebCacheTest, GuestsOfAnotherAddressAreSweptAfterTheirLifetime) {
  const SockAddr other = Address("10.1.2.3:80");
  WebUIGuid id;
  ASSERT_NE(cache_.GetSession(&id, true, &other), nullptr);
  EXPECT_EQ(cache_.guest_count(), 1u);
  clock_.AdvanceSeconds(601);
  // A lookup of a full session does not reach the guests; the sweep does.
  WebUIGuid full = NewFullSession(local_);
  EXPECT_EQ(cache_.guest_count(), 0u);
  EXPECT_NE(cache_.GetSession(&full, false, &local_), nullptr);
}

TEST_F(WebCacheTest, TokensCarryTheSessionsNonceAndAreValidAtAnyAge) {
  WebUIGuid id;
  WebUISession* session = NewSession(&id, local_);
  ASSERT_NE(session, nullptr);
  // No secret yet: nothing is valid.
  EXPECT_FALSE(WebCache::ValidateToken(*session, std::string(64, 'A')));

  const std::optional<std::string> token = session->MakeToken();
  ASSERT_TRUE(token);
  ASSERT_EQ(token->size(), WebUISession::kTokenLength);
  EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_TRUE(WebCache::ValidateToken(*session, *token));
  clock_.AdvanceSeconds(100000);
  EXPECT_TRUE(WebCache::ValidateToken(*session, *token));

  // Same nonce, a later time: the digest and nonce part match, only the
  // time changes.
  const std::optional<std::string> later = session->MakeToken();
  ASSERT_TRUE(later);
  EXPECT_NE(*later, *token);
  EXPECT_EQ(later->substr(27, 26), token->substr(27, 26));

  // The standard alphabet decodes too.
  std::string standard = *token;
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  EXPECT_TRUE(WebCache::ValidateToken(*session, standard));

  const std::optional<std::string> page = session->MakeTokenPage("<p>", "</p>");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 3 + 64 + 4);
  EXPECT_TRUE(WebCache::ValidateToken(*session, page->substr(3, 64)));
}

TEST_F(WebCacheTest, TokensThatAreCutTamperedOrOfAnotherSessionAreRefused) {
  WebUIGuid id, other_id;
  WebUISession* session = NewSession(&id, local_);
  WebUISession* other = NewSession(&other_id, local_);
  ASSERT_TRUE(session && other);
  const std::string token = session->MakeToken().value();
  const std::string foreign = other->MakeToken().value();
  // The last character changed within the time bytes.
  std::string tampered = token;
  tampered[60] = tampered[60] == 'A' ? 'B' : 'A';
  std::string bad_character = token;
  bad_character[10] = '*';
  const std::string refused[] = {
      token.substr(0, 63), token + "A", tampered, bad_character, foreign, "", std::string(4000, 'A'),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(WebCache::ValidateToken(*session, text));
  }
  EXPECT_TRUE(WebCache::ValidateToken(*other, foreign));
}

TEST(WebUIGuidGenerateTest, IdentifiersAreAlphabetTextsThatDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::optional<WebUIGuid> id = WebUIGuid::Generate();
    ASSERT_TRUE(id);
    ASSERT_TRUE(IsGuidText(id->text())) << id->text();
    seen.emplace(id->text());
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace zuza
