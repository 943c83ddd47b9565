// parlevo-invoke COMMAND [ARGS.json | -]: runs one named command with a JSON object of
// arguments and prints {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/commands.hpp"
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
  std::string line;
  if (answer) {
    line = "{\"ok\":true,\"value\":" + *answer + "}";
  } else {
    line = "{\"ok\":false,\"error\":";
    parlevo::append_json_string(line, answer.error());
    line += "}";
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
