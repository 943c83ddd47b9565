#pragma once
// Answers for the native dialogs, preset for unattended test runs through the environment
// variable PARLEVO_DIALOG_ANSWERS, for example
//   {"open": [["/a.json", "/b.json"]], "folder": ["/exports"], "save": ["/tmp/log.txt"], "ask": [true]}
// Each dialog takes the next answer of its kind; when none is left it counts as cancelled.
// Message boxes are not shown: their text goes to standard error. "think_ms": 11000 makes
// every dialog answer that long after it was opened, as a user taking their time. "shown":
// ["ask", "message"] shows those kinds for real instead (for pictures of them).
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo {

struct PresetDialogs {
  std::deque<std::vector<std::string>> open;
  std::deque<std::string> folder;
  std::deque<std::string> save;
  std::deque<bool> ask;
  std::vector<std::string> shown;  // kinds shown for real
  unsigned think_ms = 0;

  std::vector<std::string> next_open();
  std::optional<std::string> next_folder();
  std::optional<std::string> next_save();
  bool next_ask();
  [[nodiscard]] bool shows(std::string_view kind) const;
};

// The presets of this process, or null when the variable is not set. A value that cannot be
// read is reported on standard error and ignored.
PresetDialogs* preset_dialogs();

}  // namespace parlevo
