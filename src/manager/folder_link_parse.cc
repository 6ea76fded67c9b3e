// FolderLink::Parse: needs the settings and the file system for the proposed
// path, which the identity library may not use, so it lives here.

#include <limits>
#include <optional>
#include <string>

#include "base/cloud_path.h"
#include "base/localized_text_table.h"
#include "base/string_parse.h"
#include "codec/base64.h"
#include "codec/parsed_url.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "identity/folder_link.h"
#include "identity/vavo_secret.h"
#include "platform/vavo_error.h"
#include "settings/global_setting_helpers.h"

namespace zuza {

namespace {

constexpr int kNewFolderText = 82;
constexpr int64_t kPlainFolderLink = 6;
constexpr int64_t kNewestLinkType = 6;

// The first value of the key, decoded; a bare key counts with an empty value.
std::optional<std::string> Param(const parsed_url& url, const char* key) {
  std::string value;
  if (!url.GetQueryParam(key, &value, true)) return std::nullopt;
  return value;
}

bool HasUnsafeChars(std::string text) { return !FolderLink::SanitizeName(&text); }

// mantissa "E" exponent; 0 for any other form, an exponent below 3, a zero
// mantissa or a product beyond 64 bits.
uint64_t SizeBytes(const std::string& size) {
  const size_t e = size.find('E');
  if (e == std::string::npos || e == 0 || e + 1 >= size.size()) return 0;
  uint64_t mantissa = 0;
  uint64_t exponent = 0;
  if (StrToUInt64(size.substr(0, e).c_str(), &mantissa) != 0) return 0;
  if (StrToUInt64(size.substr(e + 1).c_str(), &exponent) != 0) return 0;
  if (mantissa == 0 || exponent < 3) return 0;
  uint64_t bytes = mantissa;
  for (uint64_t i = 0; i < exponent; ++i) {
    if (bytes > std::numeric_limits<uint64_t>::max() / 10) return 0;
    bytes *= 10;
  }
  return bytes;
}

// The storage path joined with the name, or the first free "%s (%d)" of it.
// Every cloud path counts as existing, so there the base itself is proposed.
std::string ProposeStoragePath(const std::string& name) {
  const std::string base = GetFoldersStoragePathOrDefault() + "/" + name;
  if (IsCloudPath(base)) return base;
  std::string path = base;
  for (int n = 1; DirectoryExists(path.c_str()); ++n) path = base + " (" + std::to_string(n) + ")";
  return path;
}

}  // namespace

FolderLink FolderLink::Parse(std::string_view text) {
  FolderLink out;
  out.link.assign(text);
  out.error = static_cast<int32_t>(VAVO_ERROR::SE_SL_INVALID_LINK);

  const parsed_url url(text);
  if (!url.valid) return out;

  const std::optional<std::string> t = Param(url, "t");
  const int64_t type = t ? StrToInt64Base10(t->c_str()) : 1;
  const std::optional<std::string> f = Param(url, "f");
  const std::optional<std::string> s = Param(url, "s");
  const std::optional<std::string> i = Param(url, "i");
  const std::optional<std::string> sz = Param(url, "sz");
  const std::optional<std::string> e = Param(url, "e");
  const std::optional<std::string> p = Param(url, "p");
  const std::optional<std::string> v = Param(url, "v");
  const std::optional<std::string> c = Param(url, "c");
  const std::optional<std::string> a = Param(url, "a");

  if ((!s && type != kPlainFolderLink) || !i) return out;
  if (s) {
    if (HasUnsafeChars(*s)) return out;
    // A value the decoder refuses leaves no key id; the key comes from
    // the secret either way.
    if (std::optional<ByteVector> key_id = Base32Decode(*s)) out.key_id = std::move(*key_id);
  }
  out.secret = *i;
  if (!SanitizeName(&out.secret)) return out;
  if (!VavoSecret::Create(out.secret)) return out;

  if (p) {
    if (HasUnsafeChars(*p)) return out;
    const std::optional<ByteVector> peer = Base32Decode(*p);
    if (!peer || peer->size() != PeerID::kSize) return out;
    out.peer_id = PeerID::FromBytes(std::span<const uint8_t>(peer->data(), peer->size()));
  }
  if (e) {
    int64_t ttl = 0;
    if (StrToInt64(e->c_str(), &ttl) != 0) ttl = 0;
    if (ttl < 0) return out;
    out.ttl = ttl;
  }
  if (sz) {
    out.size = *sz;
    SanitizeName(&out.size);
    out.size_bytes = SizeBytes(out.size);
  }
  if (c) out.c = static_cast<int32_t>(StrToInt64Base10(c->c_str()));
  if (f) {
    out.name = *f;
    SanitizeName(&out.name);
    if (out.name.empty()) out.name = LocalizedTextTable::Get(kNewFolderText);
    if (!IsValidFileName(out.name)) return out;
    if (!IsFileNameAllowed(out.name)) out.name = ShortenFileName(out.name);
    out.default_path = type == kPlainFolderLink ? GetFilesDefaultPathOrDefault() : ProposeStoragePath(out.name);
  }
  if (v) out.version.Parse(v->c_str());
  if (a) {
    uint64_t permissions = 0;
    if (StrToUInt64(a->c_str(), &permissions) == 0) out.permissions = static_cast<uint32_t>(permissions);
  }

  if ((type == 1 || type == 2) && !f) return out;
  if (type > kNewestLinkType) {
    out.error = static_cast<int32_t>(VAVO_ERROR::SE_SL_UNSUPPORTED_VERSION);
    out.type = 0;
    return out;
  }
  out.type = static_cast<int32_t>(type);
  out.error = static_cast<int32_t>(VAVO_ERROR::SE_NO_ERROR);
  return out;
}

}  // namespace zuza
