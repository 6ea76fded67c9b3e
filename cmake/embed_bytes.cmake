# cmake -DINPUT=file -DOUTPUT=source.cc -DHEADER=include -DFUNCTION=name -P embed_bytes.cmake
# Writes a C++ source whose function FUNCTION (declared in HEADER as
# std::span<const uint8_t> FUNCTION()) answers the bytes of INPUT, which must
# not be empty. OUTPUT is only touched when its text changes.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
math(EXPR last "${digits} - 1")
set(lines "")
# Twenty bytes a line.
foreach(offset RANGE 0 ${last} 40)
  string(SUBSTRING "${hex}" ${offset} 40 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," chunk "${chunk}")
  string(APPEND lines "    ${chunk}\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT} by cmake/embed_bytes.cmake.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace zuza {\nnamespace {\n\nconst uint8_t kBytes[${size}] = {\n${lines}};\n\n}  // namespace\n\n"
  "std::span<const uint8_t> ${FUNCTION}() {\n  return kBytes;\n}\n\n}  // namespace zuza\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
