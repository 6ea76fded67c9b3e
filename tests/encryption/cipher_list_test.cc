#include "encryption/cipher_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuza {

namespace {

TEST(CipherList, SplitsAndTranslatesTheSetting) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    bool has_srp;
    const char* openssl_list;
  };
  const Case cases[] = {
      {"", {}, false, "PSK-AES128-GCM-SHA256"},
      {"VAVO-SRP", {"VAVO-SRP"}, true, "PSK-AES128-GCM-SHA256"},
      {"VAVO-SRP;DHE-PSK-AES128-GCM-SHA256;DHE-PSK-AES256-GCM-SHA384",
       {"VAVO-SRP", "DHE-PSK-AES128-GCM-SHA256", "DHE-PSK-AES256-GCM-SHA384"},
       true,
       "DHE-PSK-AES128-GCM-SHA256:DHE-PSK-AES256-GCM-SHA384"},
      {";;A;;B;", {"A", "B"}, false, "A:B"},
      // Only the exact name stands for the SRP handshake.
      {"vavo-srp", {"vavo-srp"}, false, "vavo-srp"},
      {"B;VAVO-SRP;A", {"B", "VAVO-SRP", "A"}, true, "B:A"},
      // Pieces are kept as written, spaces included.
      {" A ;VAVO-SRP ", {" A ", "VAVO-SRP "}, false, " A :VAVO-SRP "},
      {";;;", {}, false, "PSK-AES128-GCM-SHA256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CipherList list(c.text);
    EXPECT_EQ(list.tokens, c.names);
    EXPECT_EQ(list.HasSrp(), c.has_srp);
    EXPECT_EQ(list.ToOpenSslList(), c.openssl_list);
  }
}

}  // namespace

}  // namespace zuza
