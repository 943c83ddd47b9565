#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <streambuf>
#include <vector>

#include "engine/clock.hpp"
#include "engine/pieces.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// Lets toml++'s formatter, which writes to a stream, append to a text without a copy.
class AppendBuffer : public std::streambuf {
 public:
  explicit AppendBuffer(std::string& out) : out_(out) {}

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize size) override {
    out_.append(bytes, static_cast<std::size_t>(size));
    return size;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) out_.push_back(static_cast<char>(c));
    return c;
  }

 private:
  std::string& out_;
};

// Multi-line strings as toml++ writes them lose a line feed at their start (TOML drops the
// first line feed after the opening quotes) and break at a ''' inside; a record holding such a
// text is written with one-line basic strings instead (without multi-line strings toml++ would
// put the line feeds raw into one-line literal strings, so literal strings go too).
bool unsafe_as_multi_line(std::string_view text) {
  return text.starts_with('\n') || text.find("'''") != std::string_view::npos;
}

bool is_bare_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_bare_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_character);
}

std::string json_text(std::string_view text) {
  std::string json;
  append_json_string(json, text);
  return json;
}

// toml++ takes a key of bare characters with a line feed, a tab or a single quote among them
// for a bare key and writes it unquoted, which no reader can read; such a key is refused.
bool written_bare_and_broken(std::string_view key) {
  bool odd = false;
  for (char c : key) {
    if (c == '\n' || c == '\t' || c == '\'')
      odd = true;
    else if (!is_bare_key_character(c))
      return false;
  }
  return odd;
}

// ".key", or ".\"a key\"" for a key that is not bare.
std::string member_place(std::string_view key) {
  std::string place(1, '.');
  place.append(is_bare_key(key) ? std::string(key) : json_text(key));
  return place;
}

std::string item_place(std::size_t index) {
  std::string place(1, '[');
  place.append(std::to_string(index));
  place.push_back(']');
  return place;
}

// What cannot be converted and where: the steps to it, from the inside out.
struct Refusal {
  std::string what;
  std::vector<std::string> steps;
};

struct Conversion {
  const KeyTable& keys;
  bool single_line_strings = false;

  // Converts `value` and hands the TOML node to `put`; a null member of an object is left out
  // by the caller.
  template <class Put>
  std::optional<Refusal> convert(const Value& value, Put&& put) {
    switch (value.kind()) {
      case Kind::Null: return Refusal{"null", {}};
      case Kind::Bool: put(value.as_bool()); break;
      case Kind::Int: put(value.as_int64()); break;
      case Kind::Uint:
        if (value.as_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return Refusal{"the integer " + std::to_string(value.as_uint64()), {}};
        put(static_cast<std::int64_t>(value.as_uint64()));
        break;
      case Kind::Double: put(value.as_double()); break;
      case Kind::String:
        single_line_strings = single_line_strings || unsafe_as_multi_line(value.as_string());
        put(std::string(value.as_string()));
        break;
      case Kind::Array: {
        toml::array array;
        if (auto refused = add_items(array, value.items())) return refused;
        put(std::move(array));
        break;
      }
      case Kind::Object: {
        toml::table table;
        if (auto refused = add_members(table, value.members())) return refused;
        put(std::move(table));
        break;
      }
    }
    return std::nullopt;
  }

  std::optional<Refusal> add_items(toml::array& array, std::span<const Value> items) {
    array.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      if (auto refused = convert(items[i], [&](auto&& node) { array.push_back(std::move(node)); })) {
        refused->steps.push_back(item_place(i));
        return refused;
      }
    return std::nullopt;
  }

  template <class Fields>
  std::optional<Refusal> add_members(toml::table& table, const Fields& fields) {
    for (const Value& field : fields) {
      if (field.is_null()) continue;  // absence is TOML's way of saying nothing
      std::string_view key = keys.text(field.key());
      if (written_bare_and_broken(key)) return Refusal{"the key " + json_text(key), {}};
      // toml++ writes a key holding a line feed as a literal string with the line feed raw.
      single_line_strings = single_line_strings || key.find('\n') != std::string_view::npos;
      if (auto refused = convert(field, [&](auto&& node) { table.insert(key, std::move(node)); })) {
        refused->steps.push_back(member_place(key));
        return refused;
      }
    }
    return std::nullopt;
  }
};

struct TomlRecord {
  toml::table table;
  bool single_line_strings = false;
};

// One record as a TOML table (its keys ordered by their bytes), or what refused conversion.
std::expected<TomlRecord, Refusal> json_to_toml_value(const ChatRecord& record) {
  Conversion conversion{record.keys()};
  TomlRecord converted;
  if (auto refused = conversion.add_members(converted.table, record.fields())) return std::unexpected(*refused);
  converted.single_line_strings = conversion.single_line_strings;
  return converted;
}

std::string refusal_text(const Refusal& refusal, std::size_t record) {
  std::string text = "TOML cannot represent " + refusal.what + " at records" + item_place(record);
  for (auto step = refusal.steps.rbegin(); step != refusal.steps.rend(); ++step) text.append(*step);
  return text;
}

void append_formatted(std::string& out, const toml::table& root, toml::format_flags flags) {
  AppendBuffer buffer(out);
  std::ostream stream(&buffer);
  stream << toml::toml_formatter(root, flags);
}

toml::table metadata_table(std::size_t count) {
  return toml::table{{"generator", std::string(ENGINE_VERSION_LINE)},
                     {"generated", utc_now_rfc3339()},
                     {"total_records", static_cast<std::int64_t>(count)}};
}

// Record r as the formatter writes an element of the records array of tables: each element is
// written the same whatever stands before it, after a blank line, so a piece is the formatted
// documents of its records, one record each.
std::expected<void, std::string> append_record(std::string& out, const RecordList& records, std::size_t r) {
  auto record = json_to_toml_value(records[r]);
  if (!record) return std::unexpected(refusal_text(record.error(), r));
  toml::array array;
  array.push_back(std::move(record->table));
  toml::table root{{"records", std::move(array)}};
  toml::format_flags flags = toml::toml_formatter::default_flags;
  if (record->single_line_strings)
    flags &= ~(toml::format_flags::allow_multi_line_strings | toml::format_flags::allow_literal_strings);
  out.append("\n\n");
  append_formatted(out, root, flags);
  return {};
}

}  // namespace

std::expected<void, std::string> write_toml(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  if (records.empty()) {
    toml::table root{{"metadata", metadata_table(0)}, {"records", toml::array{}}};
    append_formatted(out.text(), root, toml::toml_formatter::default_flags);
    return {};
  }
  append_formatted(out.text(), toml::table{{"metadata", metadata_table(records.size())}},
                   toml::toml_formatter::default_flags);
  return append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return range.each(piece, [&](std::size_t r) { return append_record(piece, records, r); });
  });
}

}  // namespace parlevo
