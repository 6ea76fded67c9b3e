#include "identity/secret_derivations.h"

#include <gtest/gtest.h>

#include <sstream>

#include "crypto/test_hex.h"
#include "support/fixtures.h"

namespace zuza {

namespace {

std::string Field(std::istringstream& fields) {
  std::string field;
  std::getline(fields, field, '\t');
  return field == "-" ? std::string() : field;
}

std::vector<SecretDerivation> ReadDerivations() {
  std::vector<SecretDerivation> rows;
  std::istringstream lines(ReadFixture("secrets/derivations.tsv"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    SecretDerivation row;
    row.name = Field(fields);
    row.text = Field(fields);
    row.type = Field(fields);
    row.readOnlyText = Field(fields);
    row.encryptionText = Field(fields);
    row.shareKey = FromHex(Field(fields).c_str());
    row.shareId = FromHex(Field(fields).c_str());
    row.publicKey = FromHex(Field(fields).c_str());
    row.contentKey = FromHex(Field(fields).c_str());
    row.signature = FromHex(Field(fields).c_str());
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

const std::vector<SecretDerivation>& SecretDerivations() {
  static const std::vector<SecretDerivation> rows = ReadDerivations();
  return rows;
}

const SecretDerivation& FindDerivation(const std::string& name) {
  for (const SecretDerivation& row : SecretDerivations()) {
    if (row.name == name) return row;
  }
  ADD_FAILURE() << "no secret " << name << " in the fixture";
  static const SecretDerivation kNone;
  return kNone;
}

}  // namespace zuza
