#pragma once
// The language pack the program carries: a ZIP archive of the files in
// src/lang/pack/, made at build time. Start-up writes it as "vavo.lng" into
// the storage folder before localisation reads that file. Constant data: any
// thread may read it.

#include <cstdint>
#include <span>
#include <string>

namespace zuza {

// The archive's bytes (defined in the build's generated sources).
std::span<const uint8_t> BuiltInLanguagePack();

// Replaces the file at path with the built-in pack. False when it cannot be
// written; start-up goes on without it (English only).
bool WriteLanguagePack(const std::string& path);

}  // namespace zuza
