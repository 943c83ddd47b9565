#pragma once
// The typesetting adapter's block language: reading one block, and what a page or bubble block says.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "writers/documents/typeset_draw.hpp"

namespace parlevo {

// A block as written: its name and its attributes in order, literals unescaped.
struct Block {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> attributes;

  const std::string* find(std::string_view name) const {
    for (const auto& [key, value] : attributes)
      if (key == name) return &value;
    return nullptr;
  }
  std::string get(std::string_view name) const {
    const std::string* value = find(name);
    return value ? *value : std::string();
  }
};

struct PageHead {
  std::string title, author, generated, logo;
};

struct Bubble {
  bool right = false;
  Rgb fill{255, 255, 255}, status{0, 0, 0};
  std::string sender, id, time, text;
};

// Reads the block that starts at `at` (blank lines before it are skipped) and moves past it;
// nothing at the end of the text. The error text says what is wrong.
[[nodiscard]] std::expected<std::optional<Block>, std::string> read_block(std::string_view text, std::size_t& at);
[[nodiscard]] std::expected<PageHead, std::string> page_head_of(const Block& block);
// Takes the block's texts.
[[nodiscard]] std::expected<Bubble, std::string> bubble_of(Block& block);

}  // namespace parlevo
