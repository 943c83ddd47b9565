#pragma once
// The commands the pages reach by name, with a JSON object of arguments.
#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "engine/json.hpp"

namespace parlevo {

// The JSON text of an answer, or the error text that rejects the call.
using CommandAnswer = std::expected<std::string, std::string>;
// Takes the one answer of a call; may be called from a worker thread.
using Responder = std::function<void(CommandAnswer)>;

enum class PathUse { read, write };
// Clears a path a command was given for its use, or gives the error text that refuses it.
using PathCheck = std::function<std::expected<void, std::string>(std::string_view path, PathUse use)>;

// A conversion's way through the application, told from the thread that runs it: one runs at
// a time, and one asked for while another runs waits for it.
struct ConversionEvent {
  enum class Stage { waiting, started, ended } stage;
  std::string filePath;  // empty when the page sent the data itself
  std::string destPath;
  CommandAnswer outcome{};  // once ended: the result's JSON text or the error text
  bool waited = false;      // it had to wait for another
};

// What the commands need from the application that runs them.
struct CommandHost {
  std::function<void(std::function<void()>)> spawn;  // runs a task off the main thread
  std::function<void()> exit_app;                    // ends the application with exit code 0
  PathCheck check_path{};                            // the files convert_chat_data may read and write; empty: any file
  // Runs before a file is converted or read for its preview (an automated test may hold it there).
  std::function<void(std::string_view filePath)> before_conversion{};
  std::function<void(const ConversionEvent&)> on_conversion{};
};

// The OLE DB providers that count as an installed Access engine, in query order.
inline constexpr std::array<std::string_view, 4> ACCESS_ENGINE_PROVIDERS{
    "Microsoft.ACE.OLEDB.16.0", "Microsoft.ACE.OLEDB.15.0", "Microsoft.ACE.OLEDB.14.0", "Microsoft.ACE.OLEDB.12.0"};

// Runs the command `name` (compared byte for byte) and answers through `respond` exactly once:
// at once, or from the spawned task for convert_chat_data. Declines an unknown name by returning
// false without answering.
bool dispatch_command(std::string_view name, const JsonDocument& args, Responder respond, const CommandHost& host);

// The text that rejects a call to a command that does not exist.
std::string command_not_found(std::string_view name);

// Runs one command to its answer, the not-found text included (for tools and tests).
[[nodiscard]] CommandAnswer invoke_command(std::string_view name, const JsonDocument& args, const CommandHost& host);

}  // namespace parlevo
