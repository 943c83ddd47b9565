#include "tools/invoke/commands.hpp"

#include <optional>

#include "engine/conversion.hpp"
#include "engine/formats.hpp"
#include "engine/options.hpp"

namespace parlevo {

namespace {

struct ArgumentReader {
  std::string_view command;
  const JsonDocument& args;

  const Value* find(std::string_view key) const {
    KeyId id = args.keys().find(key);
    for (const Value& member : args.root.members())
      if (member.key() == id) return &member;
    return nullptr;
  }
  std::string error(std::string_view key, const std::string& message) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + message;
  }
  std::expected<std::string, std::string> text(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return std::unexpected(error(key, "command " + std::string(command) + " missing required key " + std::string(key)));
    if (!v->is_string()) return std::unexpected(error(key, "invalid type: " + describe_unexpected(*v) + ", expected a string"));
    return std::string(v->as_string());
  }
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(error(key, "invalid type: " + describe_unexpected(*v) + ", expected a string"));
    return std::optional<std::string>(std::string(v->as_string()));
  }
};

std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::expected<std::string, std::string> convert_chat_data(const ArgumentReader& in) {
  auto filePath = in.optional_text("filePath");
  if (!filePath) return std::unexpected(filePath.error());
  std::optional<JsonDocument> data;
  if (const Value* v = in.find("data"); v && !v->is_null()) data = JsonDocument{in.args.storage, *v};
  const Value* options_value = in.find("options");
  if (!options_value)
    return std::unexpected(in.error("options", "command convert_chat_data missing required key options"));
  auto options = deserialize_convert_options(*options_value, in.args.keys());
  if (!options) return std::unexpected(in.error("options", options.error()));
  auto destPath = in.text("destPath");
  if (!destPath) return std::unexpected(destPath.error());
  auto result = run_conversion(*filePath, data, *options, *destPath);
  if (!result) return std::unexpected(std::move(result.error()));
  return json_text(*result);
}

}  // namespace

std::expected<std::string, std::string> invoke_command(std::string_view name, const JsonDocument& args) {
  ArgumentReader in{name, args};
  if (name == "convert_chat_data") return convert_chat_data(in);
  if (name == "get_file_extension") {
    auto format = in.text("format");
    if (!format) return std::unexpected(format.error());
    return json_text(file_extension_for(*format));
  }
  return std::unexpected("Command " + std::string(name) + " not found");
}

}  // namespace parlevo
