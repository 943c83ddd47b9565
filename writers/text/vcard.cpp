#include <fmt/format.h>

#include <unordered_set>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::string_view CONTACT_EMAIL_KEYS[] = {"email", "mail", "e_mail"};
constexpr std::string_view CONTACT_PHONE_KEYS[] = {"phone", "tel", "phone_number", "mobile"};

// The ids of the listed keys that occur in the list's documents, in list order.
template <std::size_t N>
std::vector<KeyId> ids_of(const RecordList& records, const std::string_view (&names)[N]) {
  std::vector<KeyId> ids;
  if (records.empty()) return ids;
  for (std::string_view name : names)
    if (KeyId id = records.keys().find(name); id != KeyTable::NONE) ids.push_back(id);
  return ids;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

void append_contact(std::string& out, const ChatRecord& record, std::string_view sender,
                    std::span<const KeyId> email_keys, std::span<const KeyId> phone_keys, FieldScratch& scratch) {
  fmt::format_to(std::back_inserter(out), "\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:{0}\r\nN:{0};;\r\n", sender);
  if (std::string_view email = first_field(record, email_keys, scratch); !email.empty())
    fmt::format_to(std::back_inserter(out), "EMAIL:{}\r\n", email);
  if (std::string_view phone = first_field(record, phone_keys, scratch); !phone.empty())
    fmt::format_to(std::back_inserter(out), "TEL;TYPE=CELL:{}\r\n", phone);
  fmt::format_to(std::back_inserter(out), "NOTE:Extracted by {} from chat data\r\nREV:", ENGINE_NAME);
  append_utc_compact(out, clock_now());
  out.append("\r\nEND:VCARD\r\n");
}

}  // namespace

std::expected<void, std::string> write_vcard(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  fmt::format_to(std::back_inserter(out.text()),
                 "// {} \u2014 vCard Export\r\n// Generated: {}\r\n// Total Records Scanned: {}\r\n", ENGINE_NAME,
                 utc_now_rfc3339(), records.size());
  std::vector<KeyId> email_keys = ids_of(records, CONTACT_EMAIL_KEYS);
  std::vector<KeyId> phone_keys = ids_of(records, CONTACT_PHONE_KEYS);
  // One contact per distinct sender (compared byte for byte), from its first record.
  std::unordered_set<std::string, StringHash, std::equal_to<>> seen;
  FieldScratch scratch;
  for (const ChatRecord& record : records) {
    scratch.clear();
    std::string_view sender = sender_name(record, scratch);
    if (sender == "Unknown" || seen.contains(sender)) continue;
    seen.emplace(sender);
    append_contact(out.text(), record, sender, email_keys, phone_keys, scratch);
    out.commit();
  }
  return {};
}

}  // namespace parlevo
