#pragma once
// Language packs for the localisation tests: ZIP archives written from
// named texts, and the fixture pack of tests/fixtures/lang/pack.

#include <string>
#include <vector>

namespace zuza {

struct PackEntry {
  std::string name;
  std::string contents;
};

// The fixture pack's files, in this archive order: "english.txt",
// "German!de.txt", "French!fr.txt". German translates every English line
// (one with other conversions than the English text); French stops after
// the line "en".
std::vector<PackEntry> FixturePackEntries();

// Writes the entries as a ZIP archive at path, in their order; fails the
// test when it cannot.
void WritePack(const std::string& path, const std::vector<PackEntry>& entries);

}  // namespace zuza
