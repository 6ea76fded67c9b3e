#pragma once
// The entry tree of tests/fixtures/availability/vectors.txt with the golden
// streams written for it by tools/make_availability_vectors.py.

#include <map>
#include <memory>
#include <string>

#include "core/settings/transfer_settings.h"
#include "fs/tree/vavo_file_entry_tree.h"
#include "util/bytevector.h"

struct AvailabilityFixture {
  AvailabilityFixture();

  std::shared_ptr<TransferSettings> settings;
  std::unique_ptr<VavoFileEntryTree> tree;
  // By generation ("1" to "4", "4-noseed").
  std::map<std::string, ByteVector> streams;
};
