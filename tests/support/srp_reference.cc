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

std::vector<SrpReferenceValues> RunSrpReferences(const std::vector<SrpReferenceInput>& inputs, std::string* error) {
  std::string modulus = ReadFixture("srp/modulus.hex");
  while (!modulus.empty() && (modulus.back() == '\n' || modulus.back() == '\r')) modulus.pop_back();
  std::vector<std::string> arguments = {ZUZA_SRP_REFERENCE_SCRIPT};
  for (const SrpReferenceInput& input : inputs) {
    if (arguments.size() > 1) arguments.push_back("--");
    arguments.push_back("N=" + modulus);
    arguments.push_back("I=" + Hex(input.user));
    arguments.push_back("P=" + Hex(input.password));
    arguments.push_back("s=" + Hex(input.salt));
    arguments.push_back("a=" + Hex(input.client_secret));
    arguments.push_back("b=" + Hex(input.server_secret));
    if (!input.client_nonce.empty()) arguments.push_back("nc=" + Hex(input.client_nonce));
    if (!input.server_nonce.empty()) arguments.push_back("ns=" + Hex(input.server_nonce));
  }
  ProgramRun run = RunProgram(ZUZA_PYTHON3, arguments, ".");
  std::vector<SrpReferenceValues> results;
  if (run.status != 0) {
    *error = "status " + std::to_string(run.status) + ": " + run.output + run.errors;
    return results;
  }
  std::istringstream lines(run.output);
  std::string line;
  SrpReferenceValues values;
  while (std::getline(lines, line)) {
    if (line == "--") {
      results.push_back(std::move(values));
      values.clear();
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    values[line.substr(0, equals)] = FromHexText(line.substr(equals + 1));
  }
  bool complete = results.size() == inputs.size();
  for (const SrpReferenceValues& result : results) complete = complete && result.count("K") != 0;
  if (!complete) {
    *error = "incomplete output: " + run.output;
    results.clear();
  }
  return results;
}

SrpReferenceValues RunSrpReference(const SrpReferenceInput& input, std::string* error) {
  std::vector<SrpReferenceValues> results = RunSrpReferences({input}, error);
  return results.empty() ? SrpReferenceValues() : std::move(results.front());
}

}  // namespace zuza
