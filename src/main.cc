#include <cstdio>

#include "util/system_helpers.h"
#include "version.h"

// Start-up arrives with the program-entry step; until then the daemon names itself.
int main() {
  MarkEntryPointRunning();
  printf("%s %s (build %d)\n", ZUZA_PROGRAM_NAME, ZUZA_VERSION_TEXT, ZUZA_BUILD_NUMBER);
  return 0;
}
