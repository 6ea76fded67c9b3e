#pragma once
// Language ids: a language code ("en", "de", "zhCN") packed into a 32-bit
// number, as the "language" setting, the web UI and the API keep it. A
// negative id stands for the system's language, 0 for the built-in English.
// No state: any thread may call these.

#include <cstdint>
#include <string>
#include <string_view>

namespace zuza {

// The bytes up to the first "." (or the end), byte i shifted left by 8 x i
// bits modulo 32 and added: "en" gives 28261, "de.txt" the id of "de". An
// empty code gives -1, one that starts with "." gives 0.
int32_t LanguageCodeToId(std::string_view code);

// The code back from an id: "" for a negative id, "en" for 0; otherwise the
// low 7 bits of each byte from the lowest, up to the first byte whose
// remaining value is at most 255.
std::string LanguageIdToCode(int32_t id);

}  // namespace zuza
