#include <yaml.h>

#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <new>

#include "engine/clock.hpp"
#include "engine/failures.hpp"
#include "engine/pieces.hpp"
#include "engine/unicode.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// Where libyaml writes. What appending throws (memory running out) is kept and thrown again
// once libyaml has returned: it cannot pass through the C library.
struct TextOutput {
  std::string* text = nullptr;
  std::exception_ptr failure;
};

int append_to_text(void* output, unsigned char* bytes, std::size_t size) {
  auto& out = *static_cast<TextOutput*>(output);
  return keep_failure(out.failure, 0, [&] {
    out.text->append(reinterpret_cast<const char*>(bytes), size);
    return 1;
  });
}

// Texts that a YAML reader would take for something else when written plain: null, booleans
// (YAML 1.1's yes, no, on, off included), numbers, times, the merge and value keys, and the
// empty text. Texts that start like a number are all quoted; that is more than needed, never
// less.
bool reads_as_other_than_text(std::string_view text) {
  if (text.empty()) return true;
  char first = text.front();
  if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') return true;
  if (text.size() > 5) return false;
  static constexpr std::array<std::string_view, 11> WORDS = {"null", "true", "false", "yes", "no", "on",
                                                             "off",  "y",    "n",     "~",   "<<"};
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  for (std::string_view word : WORDS)
    if (lower == word) return true;
  return text == "=";
}

// A double as a YAML float that every reader takes for one: a point in the mantissa and a
// sign in the exponent ("3" is "3.0", "1e-07" is "1.0e-07").
std::string float_text(double value) {
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), end);
  std::size_t exponent = text.find('e');
  std::string mantissa = text.substr(0, exponent);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (exponent == std::string::npos) return mantissa;
  std::string power = text.substr(exponent + 1);
  bool signed_power = text[exponent + 1] == '-' || text[exponent + 1] == '+';
  return mantissa + (signed_power ? "e" : "e+") + power;
}

// One libyaml emitter writing block style into a text; failures other than running out of
// memory cannot happen once the texts are known to be valid UTF-8.
class Emitter {
 public:
  explicit Emitter(std::string& out) : output_{&out, nullptr} {
    if (!yaml_emitter_initialize(&emitter_)) throw std::bad_alloc();
    yaml_emitter_set_output(&emitter_, append_to_text, &output_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);  // long texts stay on one line
    yaml_stream_start_event_initialize(&event_, YAML_UTF8_ENCODING);
    emit();
    yaml_document_start_event_initialize(&event_, nullptr, nullptr, nullptr, 1);
    emit();
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  ~Emitter() { yaml_emitter_delete(&emitter_); }

  void finish() {
    yaml_document_end_event_initialize(&event_, 1);
    emit();
    yaml_stream_end_event_initialize(&event_);
    emit();
  }
  void begin_mapping() {
    yaml_mapping_start_event_initialize(&event_, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    emit();
  }
  void end_mapping() {
    yaml_mapping_end_event_initialize(&event_);
    emit();
  }
  void begin_sequence() {
    yaml_sequence_start_event_initialize(&event_, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    emit();
  }
  void end_sequence() {
    yaml_sequence_end_event_initialize(&event_);
    emit();
  }
  // A scalar that reads back as what it says (null, a boolean, a number).
  void plain(std::string_view text) { scalar(text, true); }
  // A scalar that reads back as a text: plain where nothing else could be meant, else quoted.
  void text(std::string_view text) { scalar(text, !reads_as_other_than_text(text)); }

  void value(const Value& value, const KeyTable& keys) {
    switch (value.kind()) {
      case Kind::Null: plain("null"); break;
      case Kind::Bool: plain(value.as_bool() ? "true" : "false"); break;
      case Kind::Int:
      case Kind::Uint:
        number_.clear();
        append_number(number_, value);
        plain(number_);
        break;
      case Kind::Double: plain(float_text(value.as_double())); break;
      case Kind::String: text(value.as_string()); break;
      case Kind::Array:
        begin_sequence();
        for (const Value& item : value.items()) this->value(item, keys);
        end_sequence();
        break;
      case Kind::Object:
        begin_mapping();
        for (const Value& member : value.members()) {
          text(keys.text(member.key()));
          this->value(member, keys);
        }
        end_mapping();
        break;
    }
  }

  void record(const ChatRecord& record) {
    begin_mapping();
    for (const Value& field : record.fields()) {
      text(record.key_text(field));
      value(field, record.keys());
    }
    end_mapping();
  }

 private:
  void scalar(std::string_view text, bool plain_implicit) {
    auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.empty() ? "" : text.data()));
    if (!yaml_scalar_event_initialize(&event_, nullptr, nullptr, bytes, static_cast<int>(text.size()), plain_implicit,
                                      1, YAML_ANY_SCALAR_STYLE))
      throw std::bad_alloc();
    emit();
  }
  void emit() {
    if (yaml_emitter_emit(&emitter_, &event_)) return;
    if (output_.failure) std::rethrow_exception(output_.failure);
    throw std::bad_alloc();
  }

  TextOutput output_;
  yaml_emitter_t emitter_{};
  yaml_event_t event_{};
  std::string number_;
};

bool valid_utf8_value(const Value& value, const KeyTable& keys) {
  switch (value.kind()) {
    case Kind::String: return is_valid_utf8(value.as_string());
    case Kind::Array:
      for (const Value& item : value.items())
        if (!valid_utf8_value(item, keys)) return false;
      return true;
    case Kind::Object:
      for (const Value& member : value.members())
        if (!is_valid_utf8(keys.text(member.key())) || !valid_utf8_value(member, keys)) return false;
      return true;
    default: return true;
  }
}

// Texts the engine added (camera data, say) may hold bytes that are not UTF-8, which YAML cannot
// carry.
bool record_is_valid_utf8(const ChatRecord& record) {
  for (const Value& field : record.fields())
    if (!is_valid_utf8(record.key_text(field)) || !valid_utf8_value(field, record.keys())) return false;
  return true;
}

void emit_metadata(Emitter& emitter, std::size_t count) {
  emitter.text("metadata");
  emitter.begin_mapping();
  emitter.text("generator");
  emitter.text(ENGINE_VERSION_LINE);
  emitter.text("generated");
  emitter.text(utc_now_rfc3339());
  emitter.text("total_records");
  emitter.plain(std::to_string(count));
  emitter.end_mapping();
}

constexpr std::string_view RECORDS_KEY_LINE = "records:\n";

// The records of the range as the items of the records sequence. An emitter gives an item the
// same bytes whatever came before it in the sequence, so each piece is a document of its own
// ("records:" and the items) whose first line is dropped. A record YAML cannot carry refuses the
// records and sets `cannot_carry`.
PieceResult append_record_items(std::string& out, const RecordList& records, const PieceRange& range,
                                std::atomic<bool>& cannot_carry) {
  const std::size_t begin = range.begin, end = range.end;
  for (std::size_t r = begin; r < end; ++r)
    if (!record_is_valid_utf8(records[r])) {
      cannot_carry = true;
      return std::unexpected(std::string(YAML_FAILURE_TEXT));
    }
  std::size_t start = out.size();
  {
    Emitter emitter(out);
    emitter.begin_mapping();
    emitter.text("records");
    emitter.begin_sequence();
    for (std::size_t r = begin; r < end; ++r) emitter.record(records[r]);
    emitter.end_sequence();
    emitter.end_mapping();
    emitter.finish();
  }
  out.erase(start, RECORDS_KEY_LINE.size());
  return end;
}

}  // namespace

std::expected<void, std::string> write_yaml(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  {
    Emitter emitter(out.text());
    emitter.begin_mapping();
    emit_metadata(emitter, records.size());
    if (records.empty()) {
      emitter.text("records");
      emitter.begin_sequence();
      emitter.end_sequence();
    }
    emitter.end_mapping();
    emitter.finish();
  }
  if (records.empty()) return {};
  out.text().append(RECORDS_KEY_LINE);
  std::atomic<bool> cannot_carry = false;
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_record_items(piece, records, range, cannot_carry);
  });
  // A text YAML cannot carry makes the failure text the whole output.
  if (!formatted && cannot_carry) return output.replace_stream(YAML_FAILURE_TEXT);
  return formatted;
}

}  // namespace parlevo
