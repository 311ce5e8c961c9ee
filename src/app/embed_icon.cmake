# Writes OUTPUT, a C++ file whose IconPng() returns the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp
  "#include \"app/icon.h\"\nnamespace velmora::app {\nnamespace {\nconstexpr char kIcon[] = {${bytes}};\n}\n"
  "std::string_view IconPng() { return {kIcon, sizeof kIcon}; }\n}  // namespace velmora::app\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
