#include "app/commands.hpp"

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "app/arguments.hpp"
#include "convert/audit.hpp"
#include "convert/conversion.hpp"
#include "convert/formats.hpp"
#include "engine/options.hpp"

namespace parlevo {

namespace {

std::expected<ConvertOptions, std::string> read_options(const ArgumentReader& in, std::string_view key) {
  const Value* v = in.find(key);
  if (!v) return std::unexpected(in.missing(key));
  auto options = deserialize_convert_options(*v, in.args.keys());
  if (!options) return std::unexpected(in.error(key, options.error()));
  return options;
}

const std::string JSON_NULL = "null";

std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Room for a conversion's answer, quoted, taken before it runs: once its output is in place,
// running out of memory must not turn the answer into a failure.
std::string conversion_answer_room(const std::string& destPath, const ConvertOptions& options) {
  constexpr std::size_t OWN_WORDS_BYTES = 256;  // the count, the digest line and the audit note
  constexpr std::size_t QUOTED_BYTES = 6;       // a control character is quoted as \u00XX
  std::string room;
  room.reserve(QUOTED_BYTES * (destPath.size() + options.format.size() + OWN_WORDS_BYTES) + 2);
  return room;
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The host's check of every file the conversion will touch, the audit log beside the output
// included, before it starts.
std::expected<void, std::string> check_conversion_paths(const CommandHost& host,
                                                        const std::optional<std::string>& filePath,
                                                        const std::string& destPath, const ConvertOptions& options) {
  if (!host.check_path) return {};
  if (filePath)
    if (auto checked = host.check_path(*filePath, PathUse::read); !checked) return checked;
  if (auto checked = host.check_path(destPath, PathUse::write); !checked) return checked;
  if (options.auditLogging.value_or(false))
    return host.check_path(destPath + std::string(AUDIT_FILE_SUFFIX), PathUse::write);
  return {};
}

CommandAnswer convert_chat_data(const ArgumentReader& in, const CommandHost& host) {
  auto filePath = in.optional_path("filePath");
  if (!filePath) return std::unexpected(filePath.error());
  std::optional<JsonDocument> data;
  if (const Value* v = in.find("data"); v && !v->is_null()) data = JsonDocument{in.args.storage, *v};
  auto options = read_options(in, "options");
  if (!options) return std::unexpected(options.error());
  auto destPath = in.path("destPath");
  if (!destPath) return std::unexpected(destPath.error());
  if (auto checked = check_conversion_paths(host, *filePath, *destPath, *options); !checked)
    return std::unexpected(std::move(checked.error()));
  ConversionEvent event{ConversionEvent::Stage::waiting, filePath->value_or(""), *destPath};
  auto tell = [&host, &event](ConversionEvent::Stage stage) {
    event.stage = stage;
    if (host.on_conversion) host.on_conversion(event);
  };
  // Two conversions at once would share the typesetter's fonts across threads and race for
  // the same outputs.
  static std::mutex one_at_a_time;
  std::unique_lock turn(one_at_a_time, std::try_to_lock);
  if (!turn.owns_lock()) {
    tell(ConversionEvent::Stage::waiting);
    event.waited = true;
    turn.lock();
  }
  tell(ConversionEvent::Stage::started);
  if (host.before_conversion && *filePath) host.before_conversion(**filePath);
  std::string answer = conversion_answer_room(*destPath, *options);
  auto result = [&]() -> std::expected<std::string, std::string> {
    try {
      return run_conversion(*filePath, data, *options, *destPath);
    } catch (...) {  // still told as ended
      return std::unexpected(current_failure_text());
    }
  }();
  if (result) append_json_string(answer, *result);
  CommandAnswer outcome = result ? CommandAnswer(std::move(answer)) : std::unexpected(std::move(result.error()));
  // The output may be in place by now: keeping a copy for the pages must not change the answer.
  try {
    event.outcome = outcome;
  } catch (...) {
    event.outcome = std::unexpected(std::string());
  }
  tell(ConversionEvent::Stage::ended);
  return outcome;
}

CommandAnswer get_file_extension(const ArgumentReader& in, const CommandHost&) {
  auto format = in.text("format");
  if (!format) return std::unexpected(format.error());
  return json_text(file_extension_for(*format));
}

// True when the registry tool finds the provider's class key; a tool that is missing or
// fails counts as "not registered".
bool provider_registered(std::string_view provider) {
  std::string key = "HKCR\\" + std::string(provider);
  GSubprocess* process = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), nullptr,
      "reg", "query", key.c_str(), nullptr);
  if (!process) return false;
  bool found = g_subprocess_wait_check(process, nullptr, nullptr);
  g_object_unref(process);
  return found;
}

CommandAnswer check_access_engine(const ArgumentReader&, const CommandHost&) {
  for (std::string_view provider : ACCESS_ENGINE_PROVIDERS)
    if (provider_registered(provider)) return std::string("true");
  return std::string("false");
}

CommandAnswer open_url(const ArgumentReader& in, const CommandHost&) {
  auto url = in.text("url");
  if (!url) return std::unexpected(url.error());
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) return std::unexpected(error_text(error));
  return JSON_NULL;
}

// Starts the desktop's file manager with the path as its only argument; the path need not
// exist (what the file manager then shows is its own affair).
CommandAnswer open_folder(const ArgumentReader& in, const CommandHost&) {
  auto path = in.path("path");
  if (!path) return std::unexpected(path.error());
  GAppInfo* manager = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (!manager) return std::unexpected(std::string("No file manager is installed to open folders"));
  GFile* folder = g_file_new_for_path(path->c_str());
  GList files{folder, nullptr, nullptr};
  GError* error = nullptr;
  bool started = g_app_info_launch(manager, &files, nullptr, &error);
  g_object_unref(folder);
  g_object_unref(manager);
  if (!started) return std::unexpected(error_text(error));
  return JSON_NULL;
}

CommandAnswer close_app(const ArgumentReader&, const CommandHost& host) {
  if (host.exit_app) host.exit_app();
  return JSON_NULL;
}

enum class RunsOn { main_thread, worker };

struct Command {
  std::string_view name;
  RunsOn runs_on;
  CommandAnswer (*body)(const ArgumentReader&, const CommandHost&);
};

constexpr Command COMMANDS[] = {
    {"convert_chat_data", RunsOn::worker, convert_chat_data},
    {"get_file_extension", RunsOn::main_thread, get_file_extension},
    {"check_access_engine", RunsOn::main_thread, check_access_engine},
    {"open_url", RunsOn::main_thread, open_url},
    {"open_folder", RunsOn::main_thread, open_folder},
    {"close_app", RunsOn::main_thread, close_app},
};

// A command that runs out of memory answers so rather than ending the application.
CommandAnswer run_body(const Command& command, const JsonDocument& args, const CommandHost& host) {
  try {
    return command.body(ArgumentReader{command.name, args}, host);
  } catch (...) {
    return std::unexpected(current_failure_text());
  }
}

// Runs the command off the main thread; a thread the system refuses is answered as such.
void spawn_command(const Command& command, const JsonDocument& args, Responder respond, const CommandHost& host) {
  auto answer = std::make_shared<Responder>(std::move(respond));
  try {
    host.spawn([&command, args, answer, host] { (*answer)(run_body(command, args, host)); });
  } catch (...) {
    (*answer)(std::unexpected(current_failure_text()));
  }
}

}  // namespace

bool dispatch_command(std::string_view name, const JsonDocument& args, Responder respond, const CommandHost& host) {
  for (const Command& command : COMMANDS) {
    if (command.name != name) continue;
    if (command.runs_on == RunsOn::main_thread) {
      respond(run_body(command, args, host));
    } else {
      spawn_command(command, args, std::move(respond), host);
    }
    return true;
  }
  return false;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandAnswer invoke_command(std::string_view name, const JsonDocument& args, const CommandHost& host) {
  CommandAnswer answer = std::unexpected(std::string());
  CommandHost inline_host = host;
  inline_host.spawn = [](std::function<void()> task) { task(); };
  if (!dispatch_command(
          name, args, [&answer](CommandAnswer a) { answer = std::move(a); }, inline_host))
    return std::unexpected(command_not_found(name));
  return answer;
}

}  // namespace parlevo
