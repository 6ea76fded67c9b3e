#pragma once
// HashProvider: where a folder's subsystems get their digest objects. A
// folder secret (identity/vavo_secret.h) is one; which digest each use gets is
// the implementer's choice, and callers must not assume a digest length:
// entry and tree hashes are as long as the provider's digests.
//
// Every call returns a new digest object that the caller owns. Providers are
// immutable in what they hand out, so any thread may ask.

#include <memory>

#include "crypto/hash.h"

namespace zuza {

class HashProvider {
 public:
  virtual ~HashProvider() = default;

  // File-entry records and the folder's "tree_hash".
  virtual std::unique_ptr<BaseHash> NewTreeHasher() const = 0;
  // The "have_pieces_hash" of the folder state.
  virtual std::unique_ptr<BaseHash> NewHavePiecesHasher() const = 0;
  // File pieces.
  virtual std::unique_ptr<BaseHash> NewPieceHasher() const = 0;
  // A file's piece metadata.
  virtual std::unique_ptr<BaseHash> NewMetadataHasher() const = 0;
  // Per-entry info hashes.
  virtual std::unique_ptr<BaseHash> NewInfoHasher() const = 0;
  // The check of a public key received from a peer.
  virtual std::unique_ptr<BaseHash> NewKeyHasher() const = 0;
  // Always SHA-1, whatever the folder's own digest (file path hashes).
  virtual std::unique_ptr<BaseHash> NewSha1Hasher() const = 0;
};

}  // namespace zuza
