#pragma once
// The PDF writer's typesetting adapter. A document is described in a small block language of
// our own (the markup): one `page` block, the page head of every page, then `bubble` blocks,
// one line each, whose texts are quoted string literals. The adapter compiles it with Pango
// (shaping, bidi, line breaking, font fallback through fontconfig) and Cairo (PDF pages).
//
//   page title="Chat Export" author="TollMarch Parlevo" logo="/icon.png" generated="..."
//   bubble align=right fill=#e7f3ff status=#31a24c sender="..." id="..." time="..." text="..."
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/sink.hpp"

namespace parlevo {

// Files the markup names by root-relative path ("/icon.png" finds the entry "icon.png").
using VirtualFiles = std::map<std::string, std::string, std::less<>>;

// The fontconfig family of the body text. Liberation Sans answers for it; emoji, scripts it
// lacks and CJK come by fallback (naming the emoji family would take digits and spaces from it).
inline constexpr std::string_view TYPESET_FONT_FAMILY = "Arial";
// The document's language, whatever the process locale: Pango picks fallback fonts by the
// language of each script only when the text's language names its scripts (the C locale's does
// not, and a Tamil letter could then come from a Grantha font and break its word).
inline constexpr std::string_view TYPESET_LANGUAGE = "en";
// The size of message text, in points.
inline constexpr double TYPESET_BODY_SIZE = 10;

// Every failure of the adapter starts with this.
inline constexpr std::string_view TYPESET_ERROR_PREFIX = "Pango/Cairo compilation error: ";

// What one compilation sees: the main source (the page head, with any blocks written into it)
// and the in-memory files.
struct TypesetWorld {
  std::string main_source;
  VirtualFiles files;
};

// Text made safe inside a quoted literal: backslashes doubled, then double quotes escaped.
std::string escape_typeset_text(std::string_view text);
void append_typeset_escaped(std::string& out, std::string_view text);

TypesetWorld build_typeset_world(std::string markup, VirtualFiles files);
// The bytes of the file at a virtual path, or a not-found text naming it without its leading "/".
[[nodiscard]] std::expected<std::string_view, std::string> world_file(const TypesetWorld& world, std::string_view path);

// Appends the markup of block `index` to `markup`. Called in order, once a block, so that a long
// document is never held whole.
using TypesetBlocks = std::function<void(std::size_t index, std::string& markup)>;

// How many characters of the text no font has (Pango's unknown glyphs), set as a bubble's text.
[[nodiscard]] int typeset_unknown_glyphs(std::string_view text);

// Compiles the world's main source followed by `count` blocks from `blocks` into a PDF whose
// bytes go to `out` page by page. Gives the compilation error text on failure; what reached
// `out` is then to be discarded.
[[nodiscard]] std::expected<void, std::string> compile_typeset_pdf(const TypesetWorld& world, std::size_t count,
                                                                   const TypesetBlocks& blocks, TextSink& out);

}  // namespace parlevo
