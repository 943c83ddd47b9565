// parlevo-invoke COMMAND [ARGS.json | -]: runs one named command with a JSON object of
// arguments and prints {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "engine/failures.hpp"
#include "engine/json.hpp"

namespace {

int usage() {
  std::cerr << "usage: parlevo-invoke COMMAND [ARGS.json | -]\n";
  return 2;
}

bool read_all(const std::string& source, std::string& text) {
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream file(source, std::ios::binary);
  if (!file) return false;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  text = buffer.str();
  return true;
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  std::string text = "{}";
  if (argc == 3 && !read_all(argv[2], text)) {
    std::cerr << "parlevo-invoke: cannot read " << argv[2] << "\n";
    return 2;
  }
  auto args = parlevo::parse_json_document(text);
  if (!args || !args->root.is_object()) {
    std::cerr << "parlevo-invoke: the arguments must be a JSON object" << (args ? std::string() : ": " + args.error())
              << "\n";
    return 2;
  }
  // close_app has nothing to end here: the tool exits after printing its answer.
  auto answer = parlevo::invoke_command(argv[1], *args, parlevo::CommandHost{});
  // A success is printed in pieces: its output is in place, and joining them could run out of memory.
  if (answer) {
    print("{\"ok\":true,\"value\":");
    print(*answer);
    print("}\n");
    return 0;
  }
  try {
    std::string line = "{\"ok\":false,\"error\":";
    parlevo::append_json_string(line, answer.error());
    print(line);
  } catch (const std::bad_alloc&) {  // a failure all the same, whose text needs no quoting
    print("{\"ok\":false,\"error\":\"");
    print(parlevo::OUT_OF_MEMORY_TEXT);
    print("\"");
  }
  print("}\n");
  return 0;
}
