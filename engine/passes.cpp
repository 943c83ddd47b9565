#include "engine/passes.hpp"

#include <optional>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/unicode.hpp"

namespace parlevo {

namespace {

bool displays_empty(const Value& value) { return value.is_null() || (value.is_string() && value.as_string().empty()); }

// The value first_field would display, so a text can be reused without copying it.
std::optional<Value> first_present(const ChatRecord& record, std::span<const KeyId> keys) {
  for (KeyId key : keys)
    if (const Value* value = record.find(key); value && !displays_empty(*value)) return *value;
  return std::nullopt;
}

void set_display(ChatRecord& record, KeyId key, const Value& value, Arena& texts) {
  if (value.is_string())
    record.set(key, value);
  else
    record.set_text(key, value_to_display(value, record.keys()), texts);
}

}  // namespace

void normalize_utc(ChatRecord& record, Arena& texts) {
  for (KeyId key : UTC_KEYS.ids) {
    const Value* value = record.find(key);
    if (!value || !value->is_string()) continue;
    std::string_view text = value->as_string();
    if (auto instant = parse_rfc3339(text))
      record.set_text(key, utc_rfc3339(*instant), texts);
    else if (auto naive = parse_naive_utc(text))
      record.set_text(key, utc_naive_text(*naive), texts);
  }
}

void enrich_record(ChatRecord& record, Arena& texts) {
  bool received = is_received(record);
  std::optional<Value> id = first_present(record, ID_KEYS.ids);
  std::optional<Value> status = first_present(record, STATUS_KEYS.ids);

  record.set(KEY_DIRECTION, Value::string_small(received ? "Received" : "Sent"));
  if (id)
    set_display(record, KEY_UID, *id, texts);
  else
    record.set(KEY_UID, Value::string_small("N/A"));
  if (!status)
    record.set(KEY_STATUS, Value::string_small("offline"));
  else if (status->is_string() && is_lower_already(status->as_string()))
    record.set(KEY_STATUS, *status);
  else
    record.set_text(KEY_STATUS, to_lower(value_to_display(*status, record.keys())), texts);
}

}  // namespace parlevo
