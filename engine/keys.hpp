#pragma once
// Fixed key tables by which the engine recognises the parts of a message.
// Tables looked up exactly in a record carry compile-time key ids: every KeyTable is
// seeded with WELL_KNOWN_KEYS first, so such a key has the same id in every document.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace parlevo {

using KeyId = std::uint32_t;

// Every key that the engine or a writer looks up exactly, plus the keys the engine adds.
inline constexpr std::string_view WELL_KNOWN_KEYS[] = {
    // SENDER_KEYS
    "sender", "from", "author", "user", "name", "display_name", "email",
    // ID_KEYS
    "uid", "id", "user_id", "sender_id", "author_id", "identifier",
    // STATUS_KEYS
    "status", "presence", "online_status", "state", "user_status",
    // TIMESTAMP_KEYS
    "timestamp", "date", "time", "created_at", "sent_at", "datetime",
    // TYPE_KEYS
    "type", "message_type",
    // TEXT_KEYS
    "message", "text", "content", "body", "msg", "payload", "chat", "sms", "chat_message", "message_text", "caption",
    "description", "note", "comment", "reply", "subject", "snippet", "preview", "summary", "value", "html_body",
    "plain_body",
    // OWN_FLAG_KEYS
    "from_me", "is_sent", "sent", "direction", "side",
    // ATTACHMENT_KEYS
    "file", "attachment", "image_path", "media", "content_uri", "path",
    // added by the engine
    "_resolved_sender_name"};

inline constexpr std::size_t WELL_KNOWN_KEY_COUNT = std::size(WELL_KNOWN_KEYS);

consteval KeyId known_key(std::string_view text) {
  for (std::size_t i = 0; i < WELL_KNOWN_KEY_COUNT; ++i)
    if (WELL_KNOWN_KEYS[i] == text) return static_cast<KeyId>(i);
  throw "key is not in WELL_KNOWN_KEYS";
}

// An ordered list of exact keys: their texts and their fixed ids.
template <std::size_t N>
struct KeyList {
  std::array<std::string_view, N> names;
  std::array<KeyId, N> ids;
  consteval KeyList(const char* const (&list)[N]) : names{}, ids{} {
    for (std::size_t i = 0; i < N; ++i) {
      names[i] = list[i];
      ids[i] = known_key(names[i]);
    }
  }
};

inline constexpr KeyList<7> SENDER_KEYS{{"sender", "from", "author", "user", "name", "display_name", "email"}};
inline constexpr KeyList<6> ID_KEYS{{"uid", "id", "user_id", "sender_id", "author_id", "identifier"}};
inline constexpr KeyList<5> STATUS_KEYS{{"status", "presence", "online_status", "state", "user_status"}};
inline constexpr KeyList<6> TIMESTAMP_KEYS{{"timestamp", "date", "time", "created_at", "sent_at", "datetime"}};
inline constexpr KeyList<2> TYPE_KEYS{{"type", "message_type"}};
inline constexpr KeyList<22> TEXT_KEYS{{"message", "text",    "content",      "body",         "msg",     "payload",
                                        "chat",    "sms",     "chat_message", "message_text", "caption", "description",
                                        "note",    "comment", "reply",        "subject",      "snippet", "preview",
                                        "summary", "value",   "html_body",    "plain_body"}};
inline constexpr KeyList<5> OWN_FLAG_KEYS{{"from_me", "is_sent", "sent", "direction", "side"}};
inline constexpr KeyList<4> RESOLVE_SENDER_KEYS{{"sender", "from", "author", "user"}};
inline constexpr KeyList<5> UTC_KEYS{{"timestamp", "date", "created_at", "time", "sent_at"}};
inline constexpr KeyList<6> ATTACHMENT_KEYS{{"file", "attachment", "image_path", "media", "content_uri", "path"}};

inline constexpr KeyId KEY_DIRECTION = known_key("direction");
inline constexpr KeyId KEY_UID = known_key("uid");
inline constexpr KeyId KEY_STATUS = known_key("status");
inline constexpr KeyId KEY_MESSAGE = known_key("message");
inline constexpr KeyId KEY_RESOLVED_SENDER_NAME = known_key("_resolved_sender_name");

// Word lists compared with lower-cased texts.
inline constexpr std::string_view SUMMARY_SKIP_KEYS[] = {
    "direction", "sender",        "timestamp", "uid",           "status",      "date",        "created_at",
    "type",      "message_type",  "id",        "name",          "first_name",  "last_name",   "full_name",
    "username",  "avatar",        "profile",   "sid",           "participant", "author",      "from",
    "phone",     "email",         "mobile",    "online_status", "presence",    "user_status", "state",
    "messages",  "conversations", "chats",     "chat_messages"};
inline constexpr std::string_view OWN_WORDS[] = {"me", "out", "sent", "true", "self", "outgoing"};
inline constexpr std::string_view OTHER_WORDS[] = {"in", "them", "false", "other", "received", "incoming"};
inline constexpr std::string_view OWN_SENDER_NAMES[] = {"me", "my", "you", "self", "assistant"};

// Record discovery; keys compared after lower-casing.
inline constexpr std::string_view MESSAGE_HINT_KEYS[] = {
    "msg",     "text",    "body",    "note",    "reply",       "message",      "content",     "payload",
    "caption", "snippet", "comment", "subject", "description", "chat_message", "message_text"};
inline constexpr std::string_view IDENTITY_KEYS[] = {
    "name",       "sender",          "from",      "author",     "user",          "display_name", "username",
    "first_name", "last_name",       "full_name", "email",      "phone",         "uid",          "id",
    "user_id",    "sender_id",       "author_id", "identifier", "sid",           "participant",  "avatar",
    "profile",    "profile_picture", "status",    "presence",   "online_status", "state",        "user_status"};
inline constexpr std::string_view PARTICIPANT_NAME_KEYS[] = {"name", "username", "full_name", "first_name",
                                                             "display_name"};
inline constexpr std::string_view PARTICIPANT_ID_KEYS[] = {"id",        "uid",       "user_id",
                                                           "sender_id", "author_id", "identifier"};

inline constexpr int MAX_WALK_DEPTH = 20;

}  // namespace parlevo
