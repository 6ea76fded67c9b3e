#pragma once
// Helpers of the hashing tests: folder keys of the three kinds, file bytes,
// digests computed here, and the "info" dictionary read back.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/run_context.h"
#include "crypto/hash.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/settings_view.h"

namespace zuza {

namespace hashing_test {

enum class Folder { kSha1, kSha256, kEncrypted };

inline std::shared_ptr<FolderKey> MakeKey(Folder folder) {
  const std::optional<std::string> text = folder == Folder::kSha1     ? VavoSecret::GenerateReadWrite()
                                          : folder == Folder::kSha256 ? VavoSecret::GenerateWithPrefixG()
                                                                      : VavoSecret::GenerateWithPrefixD();
  return text ? UnmanagedFolderKey::Create(*text) : nullptr;
}

inline std::shared_ptr<TransferSettings> DefaultSettings() {
  return MakeDefaultRunContext(SettingsView(g_main_settings)).settings();
}

inline ByteVector FileBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  ByteVector bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

inline ByteVector Sha1Of(const uint8_t* data, size_t size) {
  Sha1 hash;
  hash.Update(data, size);
  return hash.Final();
}

// The "info" dictionary of an encoded piece dictionary (empty when it does
// not read as one).
inline BencodedDict InfoOf(const ByteVector& dictionary) {
  BencEntity root;
  if (!ParseBencodedWhole(dictionary.data(), dictionary.size(), &root) || !root.AsDict()) return {};
  const BencodedDict* info = root.AsDict()->GetDictConst("info");
  return info ? *info : BencodedDict();
}

}  // namespace hashing_test

}  // namespace zuza
