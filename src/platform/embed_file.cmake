# Writes OUTPUT, a C++ source holding the bytes of INPUT as the array SYMBOL (with
# SYMBOL "Size" its length) in namespace zolmo::platform.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
"// Generated at build time from ${name}; edit the picture, not this file.
#include <cstddef>

namespace zolmo::platform {

extern const unsigned char ${SYMBOL}[] = {
    ${bytes}};
extern const std::size_t ${SYMBOL}Size = ${size};

}  // namespace zolmo::platform
")
