#pragma once
// The line form of language files (the files of a language pack and the
// developer's language file): a line ends at a line feed, a carriage return or
// the end of the text, and the run of line breaks after it is skipped, so
// empty lines vanish. Within a line "\n" and "\r" stand for a line feed and a
// carriage return, a backslash before any other character for that
// character, "||" for a NUL byte (a single "|" is itself), and a "*" at the
// end marks a text that ends in white space. No state: any thread may call
// these.

#include <string>
#include <string_view>

namespace zuza {

// The line at the start of *cursor, without its line breaks; the cursor moves
// past it and past every line break that follows.
std::string_view TakeLanguageLine(std::string_view* cursor);

// The escapes undone; the result may hold NUL bytes.
std::string UnescapeLanguageLine(std::string_view line);

// The text of the next line of a pack file: one trailing "*" removed, then
// unescaped.
std::string ReadLanguageLine(std::string_view* cursor);

}  // namespace zuza
