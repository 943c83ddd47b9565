#include "app/arguments.hpp"

#include "engine/options.hpp"

namespace parlevo {

namespace {

const std::string NUL_IN_PATH = "a path must not hold a NUL character";

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

}  // namespace

const Value* ArgumentReader::find(std::string_view key) const {
  if (!args.root.is_object()) return nullptr;
  KeyId id = args.keys().find(key);
  for (const Value& member : args.root.members())
    if (member.key() == id) return &member;
  return nullptr;
}

std::string ArgumentReader::error(std::string_view key, const std::string& message) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + message;
}

std::string ArgumentReader::missing(std::string_view key) const {
  return error(key, "command " + std::string(command) + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> ArgumentReader::text(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(error(key, invalid_type(*v, "a string")));
  return std::string(v->as_string());
}

std::expected<std::optional<std::string>, std::string> ArgumentReader::optional_text(std::string_view key) const {
  const Value* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(error(key, invalid_type(*v, "a string")));
  return std::optional<std::string>(std::string(v->as_string()));
}

std::expected<std::string, std::string> ArgumentReader::path(std::string_view key) const {
  auto found = text(key);
  if (found && found->find('\0') != std::string::npos) return std::unexpected(error(key, NUL_IN_PATH));
  return found;
}

std::expected<std::optional<std::string>, std::string> ArgumentReader::optional_path(std::string_view key) const {
  auto found = optional_text(key);
  if (found && *found && (*found)->find('\0') != std::string::npos) return std::unexpected(error(key, NUL_IN_PATH));
  return found;
}

std::expected<bool, std::string> ArgumentReader::flag(std::string_view key, bool fallback) const {
  const Value* v = find(key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_bool()) return std::unexpected(error(key, invalid_type(*v, "a boolean")));
  return v->as_bool();
}

std::expected<std::uint64_t, std::string> ArgumentReader::count(std::string_view key) const {
  const Value* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (v->kind() == Kind::Uint || (v->kind() == Kind::Int && v->as_int64() >= 0)) return v->as_uint64();
  return std::unexpected(error(key, invalid_type(*v, "a non-negative integer")));
}

std::expected<std::vector<std::string>, std::string> ArgumentReader::texts(std::string_view key) const {
  std::vector<std::string> out;
  const Value* v = find(key);
  if (!v || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(error(key, invalid_type(*v, "a sequence")));
  for (const Value& item : v->items()) {
    if (!item.is_string()) return std::unexpected(error(key, invalid_type(item, "a string")));
    out.emplace_back(item.as_string());
  }
  return out;
}

}  // namespace parlevo
