# Writes INPUT as a byte array so that any content (quotes, NUL, non-ASCII) survives unchanged.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE "${OUTPUT}" "#include <string_view>\nnamespace kelto::embedded {\nnamespace {\nconstexpr char k_data[] = {${_bytes} '\\0'};\n}\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL}{k_data, ${_size}};\n}  // namespace kelto::embedded\n")
