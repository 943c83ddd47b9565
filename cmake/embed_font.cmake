# cmake -DIN=<font.ttf> -DOUT=<file.cpp> -P embed_font.cmake
# Writes a C++ source holding the font the XPS pages embed, as bytes.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.new" "// Generated from ${IN}; do not edit.
#include <string_view>

namespace parlevo {
namespace {
const unsigned char FONT[] = {
${bytes}0};
}  // namespace

std::string_view xps_font_bytes() { return {reinterpret_cast<const char*>(FONT), ${size}}; }

}  // namespace parlevo
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
