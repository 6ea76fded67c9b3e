#include "core/availability_tree_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/settings/settings_registry.h"
#include "fs/entry_extra.h"
#include "fs/entry_test_keys.h"
#include "support/fixtures.h"

namespace {

ByteVector FromHex(const std::string& hex) {
  ByteVector bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

EntryType TypeNamed(const std::string& name) {
  if (name == "file") return EntryType::kFile;
  if (name == "folder") return EntryType::kFolder;
  if (name == "stream") return EntryType::kStream;
  EXPECT_EQ(name, "empty");
  return EntryType::kEmpty;
}

}  // namespace

AvailabilityFixture::AvailabilityFixture()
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
      streams[generation] = FromHex(hex);
    } else if (kind == "entry") {
      std::string path, type, flags, bitfield;
      int64_t size;
      uint32_t total, have;
      int hashed;
      fields >> path >> type >> size >> total >> have >> flags >> hashed >> bitfield;
      VavoFileEntry entry;
      entry.GetOrCreateExtra().path = PathVector(path);
      entry.state = EntryState::kCreated;
      entry.type = TypeNamed(type);
      entry.size = size;
      entry.total_pieces = total;
      entry.have_pieces = have;
      entry.flags = uint32_t(std::stoul(flags, nullptr, 16));
      if (hashed) entry.file_hash.Assign(content_hash);
      entry.GetExtra()->have_bitfield = FromHex(bitfield);
      EXPECT_NE(tree->AddEntry(entry), nullptr) << path;
    }
  }
}
