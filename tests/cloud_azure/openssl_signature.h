#pragma once
// The service's side of a Shared Key signature, computed by openssl rather
// than by the code under test, and the account key the tests sign with.

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace zuza::shared_key_test {

// 64 key bytes 01 to 40, and 11 bytes with a zero and high bits, each as the
// account key text and as hexadecimal for openssl.
inline constexpr char kKey[] = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QA==";
inline constexpr char kKeyHex[] =
    "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"
    "2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40";
inline constexpr char kShortKey[] = "/wCAenV6YSBrZXk=";
inline constexpr char kShortKeyHex[] = "ff00807a757a61206b6579";

// openssl's Base64 HMAC-SHA256 of the text under the key.
inline std::string OpenSslSignature(const std::string& text, const std::string& key_hex) {
  const ProgramRun run =
      RunProgram("/bin/sh",
                 {"-c", "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + key_hex + " -binary | base64"}, "/",
                 FeedStandardInput, const_cast<std::string*>(&text));
  EXPECT_EQ(run.status, 0) << run.errors;
  std::string signature = run.output;
  while (!signature.empty() && signature.back() == '\n') signature.pop_back();
  return signature;
}

}  // namespace zuza::shared_key_test
