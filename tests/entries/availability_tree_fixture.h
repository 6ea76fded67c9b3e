#pragma once
// The entry tree of tests/fixtures/availability/vectors.txt with the golden
// streams written for it by tools/make_availability_vectors.py.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "base/bytevector.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry_tree.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/fixtures.h"

namespace zuza {

namespace availability_fixture {

inline ByteVector FromHex(const std::string& hex) {
  ByteVector bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

inline EntryType TypeNamed(const std::string& name) {
  if (name == "file") return EntryType::kFile;
  if (name == "folder") return EntryType::kFolder;
  if (name == "stream") return EntryType::kStream;
  EXPECT_EQ(name, "empty");
  return EntryType::kEmpty;
}

}  // namespace availability_fixture

struct AvailabilityFixture {
  AvailabilityFixture();

  std::shared_ptr<TransferSettings> settings;
  std::unique_ptr<VavoFileEntryTree> tree;
  // By generation ("1" to "4", "4-noseed").
  std::map<std::string, ByteVector> streams;
};

inline AvailabilityFixture::AvailabilityFixture()
    : settings(std::make_shared<TransferSettings>(nullptr)),
      tree(std::make_unique<VavoFileEntryTree>(TestHashProvider(), '/', settings)) {
  RegisterSettings(settings.get());
  tree->CreateRoot("/data");
  std::ifstream in(FixturePath("availability/vectors.txt"));
  EXPECT_TRUE(in.good());
  const ByteVector content_hash(20, 0xAB);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "stream") {
      std::string generation, hex;
      fields >> generation >> hex;
      streams[generation] = availability_fixture::FromHex(hex);
    } else if (kind == "entry") {
      std::string path, type, flags, bitfield;
      int64_t size;
      uint32_t total, have;
      int hashed;
      fields >> path >> type >> size >> total >> have >> flags >> hashed >> bitfield;
      VavoFileEntry entry;
      entry.GetOrCreateLocation().path = PathVector(path);
      entry.state = EntryState::kCreated;
      entry.type = availability_fixture::TypeNamed(type);
      entry.size = size;
      entry.total_pieces = total;
      entry.have_pieces = have;
      entry.flags = uint32_t(std::stoul(flags, nullptr, 16));
      if (hashed) entry.file_hash.Assign(content_hash);
      entry.GetOrCreateExtra().have_bitfield = availability_fixture::FromHex(bitfield);
      EXPECT_NE(tree->AddEntry(entry), nullptr) << path;
    }
  }
}

}  // namespace zuza
