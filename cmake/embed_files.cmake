# cmake -DIN=<folder> -DOUT=<file.cpp> -DVERSION=<x.y.z> -P embed_files.cmake
# Writes a C++ source holding every file below IN as bytes, for the shell to serve from memory.
# "@PARLEVO_VERSION@" in the SVG images becomes the build's version.
file(GLOB_RECURSE files RELATIVE "${IN}" "${IN}/*")
list(SORT files)
set(arrays "")
set(rows "")
set(index 0)
foreach(name IN LISTS files)
  if(name MATCHES "\\.svg$")
    file(READ "${IN}/${name}" svg)
    string(REPLACE "@PARLEVO_VERSION@" "${VERSION}" svg "${svg}")
    file(WRITE "${IN}/${name}" "${svg}")
  endif()
  file(READ "${IN}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char FILE_${index}[] = {\n${bytes}0};\n")
  string(APPEND rows "    {\"/${name}\", FILE_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.new" "// Generated from the built interface; do not edit.
#include \"app/host/assets.hpp\"

namespace parlevo {
namespace {
${arrays}
constexpr EmbeddedFile FILES[] = {
${rows}};
}  // namespace

std::span<const EmbeddedFile> embedded_files() { return FILES; }

}  // namespace parlevo
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
