#include "engine/fields.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/unicode.hpp"

namespace parlevo {

namespace {

template <std::size_t N>
bool equals_any(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

enum class Side { Own, Other, Undecided };

Side side_of_flag(const Value& flag) {
  switch (flag.kind()) {
    case Kind::Bool: return flag.as_bool() ? Side::Own : Side::Other;
    case Kind::Int:
    case Kind::Uint:
      if (flag.kind() == Kind::Int && flag.as_int64() == 1) return Side::Own;
      if (flag.kind() == Kind::Int && flag.as_int64() == 0) return Side::Other;
      return Side::Undecided;
    case Kind::String: {
      std::string lower = to_lower(flag.as_string());
      if (equals_any(lower, OWN_WORDS)) return Side::Own;
      if (equals_any(lower, OTHER_WORDS)) return Side::Other;
      return Side::Undecided;
    }
    default: return Side::Undecided;
  }
}

std::string text_in_object(const Value& object, const KeyTable& keys) {
  for (KeyId key : TEXT_KEYS.ids)
    for (const Value& member : object.members())
      if (member.key() == key) {
        std::string text = value_to_display(member, keys);
        if (!text.empty()) return text;
        break;
      }
  return {};
}

bool skipped_in_summary(std::string_view key) {
  std::string lower = to_lower(key);
  for (std::string_view entry : SUMMARY_SKIP_KEYS)
    if (lower.find(entry) != std::string::npos || entry.find(lower) != std::string_view::npos) return true;
  return false;
}

std::string summary_of(const ChatRecord& record) {
  std::string out;
  FieldScratch scratch;
  for (const Value& field : record.fields()) {
    if (field.is_container()) continue;
    std::string_view key = record.key_text(field);
    if (skipped_in_summary(key)) continue;
    scratch.clear();
    std::string_view text = value_to_display(field, record.keys(), scratch);
    if (text.empty() || text.size() >= 500) continue;
    if (!out.empty()) out += " | ";
    out.append(key);
    out += ": ";
    out.append(text);
  }
  return out;
}

}  // namespace

namespace {

// Appends the keys of records [begin, end) not seen yet, in the order first met.
void add_new_keys(const RecordList& records, std::size_t begin, std::size_t end, std::vector<bool>& seen,
                  std::vector<KeyId>& keys) {
  for (std::size_t r = begin; r < end; ++r)
    for (const Value& field : records[r].fields())
      if (!seen[field.key()]) {
        seen[field.key()] = true;
        keys.push_back(field.key());
      }
}

}  // namespace

std::vector<KeyId> union_columns(const RecordList& records) {
  // Each part of the list finds its keys in first-met order on its own worker; joining the
  // parts' lists in list order keeps each key where the whole list first meets it.
  constexpr std::size_t PARTS = 64;
  const std::size_t key_count = records.empty() ? 0 : records.keys().size();
  const std::size_t part_size = std::max<std::size_t>(4096, (records.size() + PARTS - 1) / PARTS);
  std::vector<std::vector<KeyId>> found((records.size() + part_size - 1) / part_size);
  tbb::parallel_for(std::size_t{0}, found.size(), [&](std::size_t p) {
    std::vector<bool> seen(key_count, false);
    add_new_keys(records, p * part_size, std::min(records.size(), (p + 1) * part_size), seen, found[p]);
  });
  std::vector<KeyId> columns;
  std::vector<bool> seen(key_count, false);
  for (const std::vector<KeyId>& keys : found)
    for (KeyId key : keys)
      if (!seen[key]) {
        seen[key] = true;
        columns.push_back(key);
      }
  return columns;
}

void append_record_json(std::string& out, const ChatRecord& record) {
  out.push_back('{');
  bool first = true;
  for (const Value& field : record.fields()) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, record.key_text(field));
    out.push_back(':');
    append_json(out, field, record.keys(), false);
  }
  out.push_back('}');
}

void append_display(std::string& out, const Value& value, const KeyTable& keys) {
  switch (value.kind()) {
    case Kind::Null: return;
    case Kind::String: out.append(value.as_string()); return;
    default: append_json(out, value, keys, false);
  }
}

std::string_view value_to_display(const Value& value, const KeyTable& keys, FieldScratch& scratch) {
  if (value.is_string()) return value.as_string();
  std::string& text = scratch.next();
  append_display(text, value, keys);
  return text;
}

std::string value_to_display(const Value& value, const KeyTable& keys) {
  std::string out;
  append_display(out, value, keys);
  return out;
}

std::string_view first_field(const ChatRecord& record, std::span<const KeyId> keys, FieldScratch& scratch) {
  for (KeyId key : keys) {
    const Value* value = record.find(key);
    if (!value) continue;
    std::string_view text = value_to_display(*value, record.keys(), scratch);
    if (!text.empty()) return text;
  }
  return {};
}

std::string first_field(const ChatRecord& record, std::span<const KeyId> keys) {
  FieldScratch scratch;
  return std::string(first_field(record, keys, scratch));
}

std::string_view sender_name(const ChatRecord& record, FieldScratch& scratch) {
  std::string_view name = first_field(record, SENDER_KEYS, scratch);
  return name.empty() ? "Unknown" : name;
}

std::string_view sender_id(const ChatRecord& record, FieldScratch& scratch) {
  std::string_view id = first_field(record, ID_KEYS, scratch);
  return id.empty() ? "N/A" : id;
}

std::string_view sender_status(const ChatRecord& record, FieldScratch& scratch) {
  std::string_view status = first_field(record, STATUS_KEYS, scratch);
  if (status.empty()) return "offline";
  if (is_lower_already(status)) return status;
  return scratch.next() = to_lower(status);
}

std::string_view message_text(const ChatRecord& record, FieldScratch& scratch) {
  std::string_view found = first_field(record, TEXT_KEYS, scratch);
  if (!found.empty()) return found;
  std::string text;
  for (const Value& field : record.fields())
    if (field.is_object())
      if (text = text_in_object(field, record.keys()); !text.empty()) return scratch.next() = std::move(text);
  for (const Value& field : record.fields())
    if (field.is_array())
      for (const Value& item : field.items())
        if (item.is_object())
          if (text = text_in_object(item, record.keys()); !text.empty()) return scratch.next() = std::move(text);
  text = summary_of(record);
  if (text.empty()) return NO_CONTENT_TEXT;
  return scratch.next() = std::move(text);
}

std::string sender_name(const ChatRecord& record) {
  FieldScratch scratch;
  return std::string(sender_name(record, scratch));
}

std::string sender_id(const ChatRecord& record) {
  FieldScratch scratch;
  return std::string(sender_id(record, scratch));
}

std::string sender_status(const ChatRecord& record) {
  FieldScratch scratch;
  return std::string(sender_status(record, scratch));
}

std::string message_text(const ChatRecord& record) {
  FieldScratch scratch;
  return std::string(message_text(record, scratch));
}

bool is_received(const ChatRecord& record) {
  for (KeyId key : OWN_FLAG_KEYS.ids) {
    const Value* flag = record.find(key);
    if (!flag) continue;
    Side side = side_of_flag(*flag);
    if (side != Side::Undecided) return side == Side::Other;
  }
  FieldScratch scratch;
  std::string name = to_lower(sender_name(record, scratch));
  bool own = equals_any(name, OWN_SENDER_NAMES) || name.find(" (me)") != std::string::npos;
  return !own;
}

void append_xml_escaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      default: continue;
    }
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_xml_escaped(out, text);
  return out;
}

namespace {

bool needs_csv_quotes(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
#ifdef __SSE2__
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, comma), _mm_cmpeq_epi8(x, quote)),
                               _mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
    if (_mm_movemask_epi8(hit)) return true;
  }
#endif
  for (; p < end; ++p)
    if (*p == ',' || *p == '"' || *p == '\n' || *p == '\r') return true;
  return false;
}

}  // namespace

void append_csv_cell(std::string& out, std::string_view text) {
  // A bare carriage return also ends a row for common readers, so it is quoted too.
  if (!needs_csv_quotes(text)) {
    out.append(text);
    return;
  }
  append_quoted(out, text, '"');
}

void append_quoted(std::string& out, std::string_view text, char quote) {
  out.push_back(quote);
  std::size_t run = 0;
  for (std::size_t i = text.find(quote); i != std::string_view::npos; i = text.find(quote, i + 1)) {
    out.append(text.substr(run, i + 1 - run));
    out.push_back(quote);
    run = i + 1;
  }
  out.append(text.substr(run));
  out.push_back(quote);
}

std::string csv_quote(std::string_view text) {
  std::string out;
  append_csv_cell(out, text);
  return out;
}

std::string sanitize_identifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = next_code_point(text, pos);
    if (is_alphanumeric(c))
      out.append(text.substr(start, pos - start));
    else
      out.push_back('_');
  }
  return out;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F)
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(byte));
        else
          out.push_back(c);
    }
  }
  return out + "\"";
}

namespace {

bool marks_deleted(const Value* value) {
  if (!value) return false;
  if (value->is_bool()) return value->as_bool();
  if (!value->is_string()) return false;
  std::string lower = to_lower(value->as_string());
  return lower == "deleted" || lower == "true";
}

}  // namespace

bool is_deleted_record(const ChatRecord& record) {
  return marks_deleted(record.find(std::string_view("deleted"))) ||
         marks_deleted(record.find(std::string_view("is_deleted"))) || marks_deleted(record.find(KEY_STATUS));
}

}  // namespace parlevo
