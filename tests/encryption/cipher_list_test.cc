#include "encryption/cipher_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

namespace {

TEST(CipherList, SplitsTheSettingAndFindsTheSrpName) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    bool has_srp;
  };
  const Case cases[] = {
      {"", {}, false},
      {"VAVO-SRP", {"VAVO-SRP"}, true},
      {"VAVO-SRP;DHE-PSK-AES128-GCM-SHA256;DHE-PSK-AES256-GCM-SHA384",
       {"VAVO-SRP", "DHE-PSK-AES128-GCM-SHA256", "DHE-PSK-AES256-GCM-SHA384"},
       true},
      {";;A;;B;", {"A", "B"}, false},
      // Only the exact name stands for the SRP handshake.
      {"vavo-srp", {"vavo-srp"}, false},
      {"B;VAVO-SRP;A", {"B", "VAVO-SRP", "A"}, true},
      // Pieces are kept as written, spaces included.
      {" A ;VAVO-SRP ", {" A ", "VAVO-SRP "}, false},
      {";;;", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CipherList list(c.text);
    EXPECT_EQ(list.tokens, c.names);
    EXPECT_EQ(list.HasSrp(), c.has_srp);
  }
}

// A library that has exactly the given names.
CipherList::LibraryHas LibraryWith(std::set<std::string, std::less<>> names) {
  return [names = std::move(names)](std::string_view name) { return names.count(name) != 0; };
}

TEST(CipherList, OffersWhatTheLibraryHasThenTheFallbacks) {
  const std::string kFallbacks = "ECDHE-PSK-CHACHA20-POLY1305:PSK-AES256-GCM-SHA384:PSK-AES128-GCM-SHA256";
  const auto everything = LibraryWith({"DHE-PSK-AES128-GCM-SHA256", "DHE-PSK-AES256-GCM-SHA384", "A", "B",
                                       "vavo-srp", " A ", "VAVO-SRP ", "ECDHE-PSK-CHACHA20-POLY1305",
                                       "PSK-AES256-GCM-SHA384", "PSK-AES128-GCM-SHA256"});
  const auto without_dhe = LibraryWith({"ECDHE-PSK-CHACHA20-POLY1305", "PSK-AES256-GCM-SHA384",
                                        "PSK-AES128-GCM-SHA256"});
  const auto aes_only = LibraryWith({"PSK-AES128-GCM-SHA256", "B"});
  struct Case {
    const char* text;
    const CipherList::LibraryHas* library;
    std::string offered;
  };
  const Case cases[] = {
      {"", &everything, kFallbacks},
      {"VAVO-SRP", &everything, kFallbacks},
      {"VAVO-SRP;DHE-PSK-AES128-GCM-SHA256;DHE-PSK-AES256-GCM-SHA384", &everything,
       "DHE-PSK-AES128-GCM-SHA256:DHE-PSK-AES256-GCM-SHA384:" + kFallbacks},
      // The default setting where the system removed finite-field DHE.
      {"VAVO-SRP;DHE-PSK-AES128-GCM-SHA256;DHE-PSK-AES256-GCM-SHA384", &without_dhe, kFallbacks},
      {";;A;;B;", &everything, "A:B:" + kFallbacks},
      {"vavo-srp", &everything, "vavo-srp:" + kFallbacks},
      {"B;VAVO-SRP;A", &everything, "B:A:" + kFallbacks},
      {" A ;VAVO-SRP ", &everything, " A :VAVO-SRP :" + kFallbacks},
      // A fall-back the list names keeps its place and is not offered twice.
      {"PSK-AES128-GCM-SHA256;A;A", &everything,
       "PSK-AES128-GCM-SHA256:A:ECDHE-PSK-CHACHA20-POLY1305:PSK-AES256-GCM-SHA384"},
      {"A;B;NO-SUCH", &aes_only, "B:PSK-AES128-GCM-SHA256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CipherList(c.text).ToOpenSslList(*c.library), c.offered);
  }
  // A library with none of them leaves nothing to offer.
  EXPECT_EQ(CipherList("VAVO-SRP;A").ToOpenSslList(LibraryWith({})), "");
}

}  // namespace

}  // namespace zuza
