#pragma once
// C strings held as values: owned slots, per-thread temporaries, and lists
// packed into one C string.
//
// An owned slot is a char* member holding null or a malloc'd string that
// belongs to its object; the setters free what the slot held. Slots are not
// locked: the owning object's rules decide which thread may set them.
//
// Per-thread temporaries live in the calling thread's scratch record
// (util/tls.h): each helper has its own slot, and a result stays valid until
// the same thread asks the same helper again. Never free them.
//
// A multi-string list is a run of NUL-terminated entries ended by an empty
// entry. A wildcard list is alternatives separated by "|", where "*" matches
// any run of characters and "?" one character, A-Z folded to a-z.

// Owned C-string slots.

// Stores a copy of value ("" for null). Giving the slot's own pointer is
// reported and stores "".
void SetOwnedCString(char** slot, const char* value);
// Stores a copy of value, or null for a null or empty value.
void SetOwnedCStringOrNull(char** slot, const char* value);
// Takes the malloc'd value without copying; an empty value is freed and null
// stored. Giving the slot's own pointer is reported and stores null.
void SetOwnedCStringTake(char** slot, char* value);
void FreeOwnedCString(char** slot);

// An object whose first field is an owned slot.
struct OwnedCString {
  char* text = nullptr;

  OwnedCString() = default;
  OwnedCString(const OwnedCString&) = delete;
  OwnedCString& operator=(const OwnedCString&) = delete;
  ~OwnedCString() { FreeOwnedCString(&text); }

  void Set(const char* value) { SetOwnedCString(&text, value); }
};

// Per-thread temporaries.

// Take the malloc'd text into the thread's first (second) slot; return it.
char* KeepThreadTemp(char* text);
char* KeepThreadTemp2(char* text);
// NativeToWide and WideToNative (util/string/wide.h) kept in their own slots.
const wchar_t* ToWideTemp(const char* text);
const char* ToNativeTemp(const wchar_t* text);

// Multi-string and wildcard lists.

// Index of the entry equal to text, or -1. A null list is reported.
int MultiStringFind(const char* list, const char* text, bool case_sensitive);
int MultiStringCount(const char* list);
// Entry n, or null past the last entry. A negative n is reported and gives
// the list's start.
const char* MultiStringAt(const char* list, int n);
// True when some alternative matches the whole text.
bool WildcardListMatch(const char* list, const char* text);
// One pattern ("*" any run, "?" one character) against the whole text, byte
// for byte: case matters and "|" is an ordinary character.
bool MatchWildcard(const char* pattern, const char* text);
