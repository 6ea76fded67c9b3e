#include "support/srp_reference.h"

#include <sstream>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace zuza {

namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

ByteVector FromHexText(const std::string& text) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  ByteVector bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
  return bytes;
}

}  // namespace

std::map<std::string, ByteVector> RunSrpReference(const SrpReferenceInput& input, std::string* error) {
  std::string modulus = ReadFixture("srp/modulus.hex");
  while (!modulus.empty() && (modulus.back() == '\n' || modulus.back() == '\r')) modulus.pop_back();
  std::vector<std::string> arguments = {ZUZA_SRP_REFERENCE_SCRIPT,
                                        "N=" + modulus,
                                        "I=" + Hex(input.user),
                                        "P=" + Hex(input.password),
                                        "s=" + Hex(input.salt),
                                        "a=" + Hex(input.client_secret),
                                        "b=" + Hex(input.server_secret)};
  if (!input.client_nonce.empty()) arguments.push_back("nc=" + Hex(input.client_nonce));
  if (!input.server_nonce.empty()) arguments.push_back("ns=" + Hex(input.server_nonce));
  ProgramRun run = RunProgram(ZUZA_PYTHON3, arguments, ".");
  std::map<std::string, ByteVector> values;
  if (run.status != 0) {
    *error = "status " + std::to_string(run.status) + ": " + run.output + run.errors;
    return values;
  }
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    values[line.substr(0, equals)] = FromHexText(line.substr(equals + 1));
  }
  if (values.count("K") == 0) {
    *error = "no key in: " + run.output;
    values.clear();
  }
  return values;
}

}  // namespace zuza
