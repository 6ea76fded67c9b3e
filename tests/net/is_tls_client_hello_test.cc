#include "net/is_tls_client_hello.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zuza {
namespace {

struct HelloCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool hello;
};

// A TLS 1.0 record of 200 bytes holding a ClientHello of 196 bytes, padded
// to the 11 bytes the check may read.
std::vector<uint8_t> TlsHello() { return {22, 3, 1, 0, 200, 1, 0, 0, 196, 3, 1}; }

std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// An SSL 2.0 CLIENT-HELLO: record length 46 with the top bit set, version
// 0x0002, cipher specs 21, session id 0, challenge 16.
std::vector<uint8_t> Ssl2Hello() { return {0x80, 46, 1, 0, 2, 0, 21, 0, 0, 0, 16}; }

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

TEST(IsTlsClientHelloTest, RecordTable) {
  const HelloCase cases[] = {
      {"tls 1.0 client hello", TlsHello(), true},
      {"server hello", With(TlsHello(), 5, 2), false},
      {"minor version 5", With(TlsHello(), 2, 5), false},
      {"minor version 4", With(TlsHello(), 2, 4), true},
      {"major version 2", With(TlsHello(), 1, 2), false},
      {"length 16384", {22, 3, 3, 0x40, 0x00, 1, 0, 0, 196, 3, 3}, true},
      {"length 16385", {22, 3, 3, 0x40, 0x01, 1, 0, 0, 196, 3, 3}, false},
      // The handshake length's top bytes must stay below the record length
      // minus 2.
      {"handshake fills the record", {22, 3, 1, 0x01, 0x02, 1, 0x01, 0x00, 0, 3, 1}, false},
      {"handshake just fits", {22, 3, 1, 0x01, 0x03, 1, 0x01, 0x00, 0, 3, 1}, true},
      {"record of 2 bytes", {22, 3, 1, 0, 2, 1, 0, 0, 0, 0, 0}, false},
      {"record of 3 bytes", {22, 3, 1, 0, 3, 1, 0, 0, 0, 0, 0}, true},
      {"ssl 2.0 client hello", Ssl2Hello(), true},
      {"ssl 2.0 challenge 15", With(Ssl2Hello(), 10, 15), false},
      {"ssl 2.0 with a tls version", With(With(Ssl2Hello(), 3, 3), 4, 1), false},
      {"ssl 2.0 server hello", With(Ssl2Hello(), 2, 4), false},
      // 0xC0 0x01: the length without the top bit is 16385.
      {"ssl 2.0 length 16385", {0xC0, 0x01, 1, 0, 2, 0x3F, 0xF8, 0, 0, 0, 0}, false},
      {"ssl 2.0 length 16384", {0xC0, 0x00, 1, 0, 2, 0x3F, 0xF7, 0, 0, 0, 0}, true},
      {"http request", Text("GET / HTTP/1.1\r\n"), false},
      {"http post", Text("POST /gui/ HTTP/1.1"), false},
      {"zero bytes", std::vector<uint8_t>(11, 0), false},
  };
  for (const HelloCase& c : cases) {
    EXPECT_EQ(IsTlsClientHello(c.bytes), c.hello) << c.name;
  }
}

// Only the first 11 bytes decide: what follows never changes the answer, and
// fewer bytes are never taken for a hello.
TEST(IsTlsClientHelloTest, ReadsOnlyTheFirstElevenBytes) {
  std::vector<uint8_t> longer = TlsHello();
  longer.resize(300, 0xFF);
  EXPECT_TRUE(IsTlsClientHello(longer));

  std::vector<uint8_t> ssl2 = Ssl2Hello();
  ssl2.push_back(0x42);
  EXPECT_TRUE(IsTlsClientHello(ssl2));

  for (size_t size = 0; size < kTlsHelloPeekBytes; ++size) {
    std::vector<uint8_t> shorter = TlsHello();
    shorter.resize(size);
    EXPECT_FALSE(IsTlsClientHello(shorter)) << size;
  }
}

}  // namespace
}  // namespace zuza
