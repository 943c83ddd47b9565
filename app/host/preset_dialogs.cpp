#include "app/host/preset_dialogs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/json.hpp"

namespace parlevo {

namespace {

template <typename T>
std::optional<T> pop(std::deque<T>& answers) {
  if (answers.empty()) return std::nullopt;
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

std::vector<std::string> strings_of(const Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Value& item : list.items())
    if (item.is_string()) out.emplace_back(item.as_string());
  return out;
}

std::unique_ptr<PresetDialogs> read_presets(const char* text) {
  auto document = parse_json_document(text);
  if (!document || !document->root.is_object()) {
    std::fprintf(stderr, "PARLEVO_DIALOG_ANSWERS is not a JSON object; ignored\n");
    return nullptr;
  }
  auto presets = std::make_unique<PresetDialogs>();
  for (const Value& member : document->root.members()) {
    std::string_view kind = document->keys().text(member.key());
    if (kind == "think_ms" && member.is_number())
      presets->think_ms = static_cast<unsigned>(std::max(0.0, member.as_double()));
    if (!member.is_array()) continue;
    for (const Value& answer : member.items()) {
      if (kind == "open")
        presets->open.push_back(strings_of(answer));
      else if (kind == "folder" && answer.is_string())
        presets->folder.emplace_back(answer.as_string());
      else if (kind == "save" && answer.is_string())
        presets->save.emplace_back(answer.as_string());
      else if (kind == "ask" && answer.is_bool())
        presets->ask.push_back(answer.as_bool());
      else if (kind == "shown" && answer.is_string())
        presets->shown.emplace_back(answer.as_string());
    }
  }
  return presets;
}

}  // namespace

std::vector<std::string> PresetDialogs::next_open() { return pop(open).value_or(std::vector<std::string>{}); }
std::optional<std::string> PresetDialogs::next_folder() { return pop(folder); }
std::optional<std::string> PresetDialogs::next_save() { return pop(save); }
bool PresetDialogs::next_ask() { return pop(ask).value_or(false); }
bool PresetDialogs::shows(std::string_view kind) const {
  return std::find(shown.begin(), shown.end(), kind) != shown.end();
}

PresetDialogs* preset_dialogs() {
  static std::unique_ptr<PresetDialogs> presets = [] {
    const char* text = std::getenv("PARLEVO_DIALOG_ANSWERS");
    return text ? read_presets(text) : nullptr;
  }();
  return presets.get();
}

}  // namespace parlevo
