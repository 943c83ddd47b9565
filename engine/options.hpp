#pragma once
// ConvertOptions, the choices that travel with every conversion, and its reader.
#include <expected>
#include <optional>
#include <string>

#include "engine/json.hpp"

namespace parlevo {

struct ConvertOptions {
  std::string format;
  std::string icon;
  bool minify = false;
  bool PIIMasking = false;
  bool deduplicate = false;
  bool utcNormalized = false;
  std::string filter;
  std::optional<std::string> startDate;
  std::optional<std::string> endDate;
  std::optional<bool> hashing;
  std::optional<bool> auditLogging;
  std::optional<bool> exifExtraction;
  std::optional<bool> highlightDeleted;
};

// Reads the record from a JSON object (unknown keys ignored) or an array of the 13 values in
// declaration order; fails with the reader's message (missing field, invalid type, ...).
[[nodiscard]] std::expected<ConvertOptions, std::string> deserialize_convert_options(const Value& value,
                                                                                     const KeyTable& keys);

// How the JSON reader names a value that has the wrong type ("string \"x\"", "map", ...).
std::string describe_unexpected(const Value& value);

}  // namespace parlevo
