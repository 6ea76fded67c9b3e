// The decryptor reads entry records and metadata records from a copy it does
// not trust: any bytes must decipher or be refused without reading past
// them, without an allocation sized by a field, and a path it accepts holds
// only names that stay inside the output folder.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "base/log.h"
#include "base/quiet_log_writer.h"
#include "codec/benc_dict.h"
#include "entries/entry_hash.h"
#include "entries/vavo_file_entry.h"
#include "files/file_names.h"
#include "files/path_vector.h"
#include "folder_decryptor/content_decryption.h"
#include "folder_decryptor/folder_decryptor.h"
#include "identity/vavo_secret.h"
#include "permissions/fs_acl_base.h"
#include "settings/settings_view.h"

using namespace zuza;

namespace {

// The read-write secret "D" of tests/fixtures/secrets/derivations.tsv.
constexpr char kSecret[] = "DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W";

// One decryptor for the whole run, never destroyed. Its databases do not
// exist and are not created (they are opened read-only), and it is never
// run, so it writes nothing.
FolderDecryptor& Decryptor() {
  static FolderDecryptor* decryptor =
      new FolderDecryptor(kSecret, "/nonexistent/decrypt_fuzz.db", "/nonexistent/copy", "/nonexistent/out",
                          SettingsView(g_main_settings));
  return *decryptor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietLogWriter quiet;
  InstallLogWriter(&quiet);
  static const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(kSecret);
  const std::span<const uint8_t> bytes(data, size);

  // The same bytes as a file's metadata record.
  PieceDigestsFromMeta(bytes, *secret);

  VavoFileEntry entry;
  EntryHash node_hash;
  EntryHash encrypted_node_hash;
  if (!entry.Construct(bytes, &node_hash, &encrypted_node_hash, PosixAclMode::kOff)) return 0;
  const PathVector plain = Decryptor().DecryptPath(entry.GetPathVector());
  if (!plain.tokens.empty() && plain.tokens.size() != entry.GetPathVector().tokens.size()) abort();
  for (const std::string& name : plain.tokens) {
    if (!IsSafePathComponent(name)) abort();
  }
  BencodedDict hidden;
  Decryptor().DecryptEntryPart(entry, &hidden);
  ContentPieceSize(entry.size, entry.total_pieces);
  return 0;
}
