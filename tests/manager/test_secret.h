#pragma once
// A read-write folder secret for the manager tests' folders, the "v1" line
// of tests/fixtures/secrets/derivations.tsv.

namespace zuza {

inline constexpr char kSecretA[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

}  // namespace zuza
