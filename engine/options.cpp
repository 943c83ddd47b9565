#include "engine/options.hpp"

#include <array>

namespace parlevo {

namespace {

enum class FieldType { Text, OptionalText, Boolean, OptionalBoolean };

struct FieldSpec {
  std::string_view name;
  FieldType type;
};

constexpr std::array<FieldSpec, 13> FIELDS{{
    {"format", FieldType::Text},
    {"icon", FieldType::Text},
    {"minify", FieldType::Boolean},
    {"PIIMasking", FieldType::Boolean},
    {"deduplicate", FieldType::Boolean},
    {"utcNormalized", FieldType::Boolean},
    {"filter", FieldType::Text},
    {"startDate", FieldType::OptionalText},
    {"endDate", FieldType::OptionalText},
    {"hashing", FieldType::OptionalBoolean},
    {"auditLogging", FieldType::OptionalBoolean},
    {"exifExtraction", FieldType::OptionalBoolean},
    {"highlightDeleted", FieldType::OptionalBoolean},
}};
constexpr std::size_t REQUIRED_COUNT = 7;  // the first seven fields

constexpr std::string_view expecting_convert_options = "struct ConvertOptions";

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::optional<std::size_t> match_convert_options_field(std::string_view key) {
  for (std::size_t i = 0; i < FIELDS.size(); ++i)
    if (FIELDS[i].name == key) return i;
  return std::nullopt;
}

// Stores one field's value, or gives the invalid-type message.
std::optional<std::string> store_field(ConvertOptions& options, std::size_t field, const Value& v) {
  FieldType type = FIELDS[field].type;
  bool text = type == FieldType::Text || type == FieldType::OptionalText;
  bool optional = type == FieldType::OptionalText || type == FieldType::OptionalBoolean;
  if (optional && v.is_null()) return std::nullopt;
  if (text ? !v.is_string() : !v.is_bool()) return invalid_type(v, text ? "a string" : "a boolean");
  std::string s(v.as_string());
  bool b = v.as_bool();
  switch (field) {
    case 0: options.format = std::move(s); break;
    case 1: options.icon = std::move(s); break;
    case 2: options.minify = b; break;
    case 3: options.PIIMasking = b; break;
    case 4: options.deduplicate = b; break;
    case 5: options.utcNormalized = b; break;
    case 6: options.filter = std::move(s); break;
    case 7: options.startDate = std::move(s); break;
    case 8: options.endDate = std::move(s); break;
    case 9: options.hashing = b; break;
    case 10: options.auditLogging = b; break;
    case 11: options.exifExtraction = b; break;
    case 12: options.highlightDeleted = b; break;
  }
  return std::nullopt;
}

std::expected<ConvertOptions, std::string> visit_convert_options_map(const Value& object,
                                                                      const KeyTable& keys) {
  ConvertOptions options;
  std::array<bool, FIELDS.size()> seen{};
  for (const Value& member : object.members()) {
    auto field = match_convert_options_field(keys.text(member.key()));
    if (!field) continue;
    if (seen[*field]) return std::unexpected("duplicate field `" + std::string(FIELDS[*field].name) + "`");
    seen[*field] = true;
    if (auto error = store_field(options, *field, member)) return std::unexpected(std::move(*error));
  }
  for (std::size_t i = 0; i < REQUIRED_COUNT; ++i)
    if (!seen[i]) return std::unexpected("missing field `" + std::string(FIELDS[i].name) + "`");
  return options;
}

std::expected<ConvertOptions, std::string> visit_convert_options_seq(const Value& array) {
  ConvertOptions options;
  auto items = array.items();
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    if (i >= items.size())
      return std::unexpected("invalid length " + std::to_string(items.size()) +
                             ", expected struct ConvertOptions with 13 elements");
    if (auto error = store_field(options, i, items[i])) return std::unexpected(std::move(*error));
  }
  if (items.size() > FIELDS.size())
    return std::unexpected("invalid length " + std::to_string(items.size()) +
                           ", expected fewer elements in array");
  return options;
}

}  // namespace

std::string describe_unexpected(const Value& value) {
  std::string out;
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
    case Kind::Uint:
      out = "integer `";
      append_number(out, value);
      return out + "`";
    case Kind::Double:
      out = "floating point `";
      append_number(out, value);
      return out + "`";
    case Kind::String:
      out = "string ";
      append_json_string(out, value.as_string());
      return out;
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return out;
}

std::expected<ConvertOptions, std::string> deserialize_convert_options(const Value& value,
                                                                       const KeyTable& keys) {
  if (value.is_object()) return visit_convert_options_map(value, keys);
  if (value.is_array()) return visit_convert_options_seq(value);
  return std::unexpected(invalid_type(value, expecting_convert_options));
}

}  // namespace parlevo
