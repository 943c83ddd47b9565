#include "writers/documents/typeset_markup.hpp"

#include <algorithm>

#include "writers/documents/typeset.hpp"

namespace parlevo {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

void skip_spaces(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_space(text[at])) ++at;
}

std::string_view read_word(std::string_view text, std::size_t& at) {
  std::size_t start = at;
  while (at < text.size() && is_word(text[at])) ++at;
  return text.substr(start, at - start);
}

std::expected<std::string, std::string> read_literal(std::string_view text, std::size_t& at) {
  std::string value;
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      ++at;
      return value;
    }
    if (c == '\\') {
      if (++at == text.size() || (text[at] != '\\' && text[at] != '"')) return std::unexpected("unknown escape");
      c = text[at];
    }
    value.push_back(c);
  }
  return std::unexpected("unterminated string");
}

std::string_view read_bare(std::string_view text, std::size_t& at) {
  std::size_t start = at;
  while (at < text.size() && !is_space(text[at]) && text[at] != '\n') ++at;
  return text.substr(start, at - start);
}

std::expected<Rgb, std::string> read_colour(const Block& block, std::string_view name, Rgb fallback) {
  const std::string* text = block.find(name);
  if (!text) return fallback;
  if (*text == "white") return Rgb{255, 255, 255};
  if (*text == "black") return Rgb{0, 0, 0};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text->size() == 7 && (*text)[0] == '#') {
    int v[6];
    for (int i = 0; i < 6; ++i) v[i] = hex((*text)[i + 1]);
    if (std::all_of(v, v + 6, [](int d) { return d >= 0; }))
      return Rgb{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
  }
  return std::unexpected("\"" + *text + "\" is no colour (attribute \"" + std::string(name) + "\")");
}

}  // namespace

std::expected<std::optional<Block>, std::string> read_block(std::string_view text, std::size_t& at) {
  while (at < text.size() && (is_space(text[at]) || text[at] == '\n')) ++at;
  if (at == text.size()) return std::nullopt;
  Block block;
  block.kind = read_word(text, at);
  if (block.kind.empty()) return std::unexpected("expected a block name at byte " + std::to_string(at));
  while (true) {
    skip_spaces(text, at);
    if (at == text.size() || text[at] == '\n') return block;
    std::string name(read_word(text, at));
    if (name.empty() || at == text.size() || text[at] != '=')
      return std::unexpected("expected name=value in block \"" + block.kind + "\"");
    ++at;
    if (at < text.size() && text[at] == '"') {
      auto value = read_literal(text, at);
      if (!value) return std::unexpected(value.error() + " in attribute \"" + name + "\"");
      block.attributes.emplace_back(std::move(name), std::move(*value));
    } else {
      block.attributes.emplace_back(std::move(name), std::string(read_bare(text, at)));
    }
  }
}

std::expected<PageHead, std::string> page_head_of(const Block& block) {
  if (block.kind != "page")
    return std::unexpected("the document must start with a page block, not \"" + block.kind + "\"");
  return PageHead{block.get("title"), block.get("author"), block.get("generated"), block.get("logo")};
}

std::expected<Bubble, std::string> bubble_of(Block& block) {
  if (block.kind != "bubble") return std::unexpected("unknown block \"" + block.kind + "\"");
  Bubble bubble;
  std::string align = block.get("align");
  if (align != "left" && align != "right" && !align.empty())
    return std::unexpected("\"" + align + "\" is no alignment");
  bubble.right = align == "right";
  auto fill = read_colour(block, "fill", Rgb{255, 255, 255});
  auto status = read_colour(block, "status", Rgb{0, 0, 0});
  if (!fill) return std::unexpected(fill.error());
  if (!status) return std::unexpected(status.error());
  bubble.fill = *fill;
  bubble.status = *status;
  for (auto& [name, value] : block.attributes) {
    if (name == "sender")
      bubble.sender = std::move(value);
    else if (name == "id")
      bubble.id = std::move(value);
    else if (name == "time")
      bubble.time = std::move(value);
    else if (name == "text")
      bubble.text = std::move(value);
  }
  return bubble;
}

void append_typeset_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
}

std::string escape_typeset_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_typeset_escaped(out, text);
  return out;
}

}  // namespace parlevo
