#include "engine/options.hpp"

#include <array>
#include <type_traits>
#include <variant>

namespace parlevo {

namespace {

// Where a field's value goes; the member's type gives the field's JSON type and whether it
// may be left out.
using FieldTarget = std::variant<std::string ConvertOptions::*, bool ConvertOptions::*,
                                 std::optional<std::string> ConvertOptions::*, std::optional<bool> ConvertOptions::*>;

struct FieldSpec {
  std::string_view name;
  FieldTarget target;
};

// Declaration order: the order of an array's elements and of the missing-field checks.
constexpr std::array<FieldSpec, 13> FIELDS{{
    {"format", &ConvertOptions::format},
    {"icon", &ConvertOptions::icon},
    {"minify", &ConvertOptions::minify},
    {"PIIMasking", &ConvertOptions::PIIMasking},
    {"deduplicate", &ConvertOptions::deduplicate},
    {"utcNormalized", &ConvertOptions::utcNormalized},
    {"filter", &ConvertOptions::filter},
    {"startDate", &ConvertOptions::startDate},
    {"endDate", &ConvertOptions::endDate},
    {"hashing", &ConvertOptions::hashing},
    {"auditLogging", &ConvertOptions::auditLogging},
    {"exifExtraction", &ConvertOptions::exifExtraction},
    {"highlightDeleted", &ConvertOptions::highlightDeleted},
}};

constexpr bool is_text(const FieldTarget& target) {
  return std::holds_alternative<std::string ConvertOptions::*>(target) ||
         std::holds_alternative<std::optional<std::string> ConvertOptions::*>(target);
}

constexpr bool is_optional(const FieldTarget& target) {
  return std::holds_alternative<std::optional<std::string> ConvertOptions::*>(target) ||
         std::holds_alternative<std::optional<bool> ConvertOptions::*>(target);
}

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
std::optional<std::string> store_field(ConvertOptions& options, const FieldSpec& field, const Value& v) {
  bool text = is_text(field.target);
  if (is_optional(field.target) && v.is_null()) return std::nullopt;
  if (text ? !v.is_string() : !v.is_bool()) return invalid_type(v, text ? "a string" : "a boolean");
  std::visit(
      [&](auto member) {
        if constexpr (std::is_same_v<decltype(member), bool ConvertOptions::*> ||
                      std::is_same_v<decltype(member), std::optional<bool> ConvertOptions::*>)
          options.*member = v.as_bool();
        else
          options.*member = std::string(v.as_string());
      },
      field.target);
  return std::nullopt;
}

std::expected<ConvertOptions, std::string> visit_convert_options_map(const Value& object, const KeyTable& keys) {
  ConvertOptions options;
  std::array<bool, FIELDS.size()> seen{};
  for (const Value& member : object.members()) {
    auto field = match_convert_options_field(keys.text(member.key()));
    if (!field) continue;
    if (seen[*field]) return std::unexpected("duplicate field `" + std::string(FIELDS[*field].name) + "`");
    seen[*field] = true;
    if (auto error = store_field(options, FIELDS[*field], member)) return std::unexpected(std::move(*error));
  }
  for (std::size_t i = 0; i < FIELDS.size(); ++i)
    if (!seen[i] && !is_optional(FIELDS[i].target))
      return std::unexpected("missing field `" + std::string(FIELDS[i].name) + "`");
  return options;
}

std::expected<ConvertOptions, std::string> visit_convert_options_seq(const Value& array) {
  ConvertOptions options;
  auto items = array.items();
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    if (i >= items.size())
      return std::unexpected("invalid length " + std::to_string(items.size()) +
                             ", expected struct ConvertOptions with 13 elements");
    if (auto error = store_field(options, FIELDS[i], items[i])) return std::unexpected(std::move(*error));
  }
  if (items.size() > FIELDS.size())
    return std::unexpected("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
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

std::expected<ConvertOptions, std::string> deserialize_convert_options(const Value& value, const KeyTable& keys) {
  if (value.is_object()) return visit_convert_options_map(value, keys);
  if (value.is_array()) return visit_convert_options_seq(value);
  return std::unexpected(invalid_type(value, expecting_convert_options));
}

}  // namespace parlevo
