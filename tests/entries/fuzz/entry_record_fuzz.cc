// Entry records are read back from the folder database after crashes and
// disk faults: any bytes must load or be refused without reading past them,
// and an entry that loads writes a record that loads to the same entry.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/quiet_log_writer.h"
#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietLogWriter quiet;
  InstallLogWriter(&quiet);

  VavoFileEntry entry;
  EntryHash node_hash;
  EntryHash encrypted_node_hash;
  if (!entry.Construct(std::span(data, size), &node_hash, &encrypted_node_hash, PosixAclMode::kNames))
    return 0;

  // Set when the reader repaired the record, and cleared by the reader.
  entry.SetFlag(VavoFileEntry::kChanged, false);
  ByteVector record;
  entry.Serialize(&record);
  VavoFileEntry again;
  if (!again.Construct(record, &node_hash, &encrypted_node_hash, PosixAclMode::kNames)) abort();
  ByteVector rewritten;
  again.Serialize(&rewritten);
  if (rewritten != record) abort();
  return 0;
}
