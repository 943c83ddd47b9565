#pragma once
// Reads the arguments of one call by key; every failure is the full argument error text
// ("invalid args `key` for command `name`: " and the reader's message).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"

namespace parlevo {

struct ArgumentReader {
  std::string_view command;
  const JsonDocument& args;

  // The value under the key, or null when the key is absent.
  const Value* find(std::string_view key) const;
  std::string error(std::string_view key, const std::string& message) const;
  std::string missing(std::string_view key) const;

  [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
  // Absent or null gives no text.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // A string that names a file: one holding a NUL is refused, as the system would cut it short.
  [[nodiscard]] std::expected<std::string, std::string> path(std::string_view key) const;
  // Absent or null gives no path.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_path(std::string_view key) const;
  // Absent or null gives `fallback`.
  [[nodiscard]] std::expected<bool, std::string> flag(std::string_view key, bool fallback) const;
  // A whole number from 0 up.
  [[nodiscard]] std::expected<std::uint64_t, std::string> count(std::string_view key) const;
  // A JSON array of strings; absent or null gives none.
  [[nodiscard]] std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
};

}  // namespace parlevo
