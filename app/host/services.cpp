// The "host." services the pages use: native dialogs, file and path services, window
// operations. Each answers exactly once, with JSON text or an error text.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "app/arguments.hpp"
#include "app/export_preview.hpp"
#include "app/host/answer_once.hpp"
#include "app/host/file_services.hpp"
#include "app/host/preset_dialogs.hpp"
#include "app/host/shell.hpp"

namespace parlevo {

namespace {

const std::string JSON_NULL = "null";

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string json_strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out += ",";
    append_json_string(out, text);
  }
  return out + "]";
}

CommandAnswer done(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return JSON_NULL;
}

// ---------------------------------------------------------------- dialogs

// A pattern that matches the extension in any case ("json" gives "*.[jJ][sS][oO][nN]"): GTK's
// patterns are case-sensitive, and "Chat.JSON" is a JSON file all the same.
std::string any_case_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper)
      pattern += c;
    else
      pattern += std::string("[") + lower + upper + "]";
  }
  return pattern;
}

std::expected<void, std::string> add_filters(GtkFileChooser* chooser, const ArgumentReader& in) {
  const Value* filters = in.find("filters");
  if (!filters || filters->is_null()) return {};
  if (!filters->is_array()) return std::unexpected(in.error("filters", "invalid type, expected a sequence"));
  for (const Value& item : filters->items()) {
    JsonDocument filter_args{in.args.storage, item};
    ArgumentReader filter{in.command, filter_args};
    auto name = filter.text("name");
    auto extensions = filter.texts("extensions");
    if (!name) return std::unexpected(name.error());
    if (!extensions) return std::unexpected(extensions.error());
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, name->c_str());
    for (const std::string& extension : *extensions)
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  return {};
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
  g_slist_free_full(names, g_free);
  return paths;
}

// What the user picks joins the pages' file scope for the rest of the run.
void answer_file_dialog(ShellWindow& window, const Responder& respond, GtkFileChooserAction action,
                        const std::vector<std::string>& paths) {
  FileScope& scope = window.shell->context.scope;
  for (const std::string& path : paths) {
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
      scope.allow_folder(path);
    else
      scope.allow_file(path);
  }
  if (paths.empty())
    respond(JSON_NULL);
  else if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
    respond(json_string(paths.front()));
  else
    respond(json_strings(paths));
}

// `data` is the ShellWindow, which lives as long as the shell.
void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (Responder respond = take_responder(G_OBJECT(dialog))) {
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(chooser);
    answer_file_dialog(*static_cast<ShellWindow*>(data), respond, gtk_file_chooser_get_action(chooser), paths);
  }
  g_object_unref(dialog);
}

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// A preset dialog answers after the preset thinking time, from the main loop, as a user would.
void answer_preset(const PresetDialogs& presets, Task answer) {
  if (presets.think_ms == 0) return answer();
  g_timeout_add_full(G_PRIORITY_DEFAULT, presets.think_ms, run_task, new Task(std::move(answer)), delete_task);
}

std::vector<std::string> preset_paths(PresetDialogs& presets, GtkFileChooserAction action) {
  std::optional<std::string> one;
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN) return presets.next_open();
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
    one = presets.next_folder();
  else
    one = presets.next_save();
  return one ? std::vector<std::string>{*one} : std::vector<std::string>{};
}

void set_start(GtkFileChooser* chooser, GtkFileChooserAction action, const std::string& start) {
  std::filesystem::path path(start);
  std::error_code ignored;
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !std::filesystem::is_directory(path, ignored)) {
    if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (std::filesystem::is_directory(path, ignored)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

void show_file_dialog(ShellWindow& window, const ArgumentReader& in, Responder respond, GtkFileChooserAction action,
                      const char* default_title) {
  auto title = in.optional_text("title");
  auto multiple = in.flag("multiple", false);
  auto start = in.optional_text("defaultPath");
  if (!title) return respond(std::unexpected(title.error()));
  if (!multiple) return respond(std::unexpected(multiple.error()));
  if (!start) return respond(std::unexpected(start.error()));
  if (PresetDialogs* presets = preset_dialogs()) {
    return answer_preset(*presets, [&window, respond, action, paths = preset_paths(*presets, action)] {
      answer_file_dialog(window, respond, action, paths);
    });
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title->value_or(default_title).c_str(), window.window, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (auto filters = add_filters(chooser, in); !filters) {
    g_object_unref(dialog);
    return respond(std::unexpected(filters.error()));
  }
  gtk_file_chooser_set_select_multiple(chooser, *multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (*start && !(*start)->empty()) set_start(chooser, action, **start);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  attach_responder(G_OBJECT(dialog), std::move(respond));
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), &window);
  track_dialog(window, G_OBJECT(dialog));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void dialog_open(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto directory = in.flag("directory", false);
  if (!directory) return respond(std::unexpected(directory.error()));
  if (*directory)
    show_file_dialog(window, in, std::move(respond), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Select Folder");
  else
    show_file_dialog(window, in, std::move(respond), GTK_FILE_CHOOSER_ACTION_OPEN, "Open");
}

void dialog_save(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  show_file_dialog(window, in, std::move(respond), GTK_FILE_CHOOSER_ACTION_SAVE, "Save");
}

GtkMessageType message_type(const std::optional<std::string>& kind, GtkMessageType fallback) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  if (kind == "info") return GTK_MESSAGE_INFO;
  return fallback;
}

void on_message_dialog_response(GtkDialog* dialog, gint response, gpointer) {
  bool question = g_object_get_data(G_OBJECT(dialog), "question") != nullptr;
  if (Responder respond = take_responder(G_OBJECT(dialog)))
    respond(question ? std::string(response == GTK_RESPONSE_YES ? "true" : "false") : JSON_NULL);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message_dialog(ShellWindow& window, const ArgumentReader& in, Responder respond, bool question) {
  auto message = in.text("message");
  auto title = in.optional_text("title");
  auto kind = in.optional_text("kind");
  if (!message) return respond(std::unexpected(message.error()));
  if (!title) return respond(std::unexpected(title.error()));
  if (!kind) return respond(std::unexpected(kind.error()));
  PresetDialogs* presets = preset_dialogs();
  if (presets && !presets->shows(question ? "ask" : "message")) {
    std::fprintf(stderr, "dialog %s: %s\n", question ? "question" : "message", message->c_str());
    std::string answer = question ? std::string(presets->next_ask() ? "true" : "false") : JSON_NULL;
    return answer_preset(*presets, [respond, answer] { respond(answer); });
  }
  GtkWidget* dialog =
      new_message_dialog(window.window, message_type(*kind, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO),
                         question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, *message);
  if (*title) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
  if (question) g_object_set_data(G_OBJECT(dialog), "question", GINT_TO_POINTER(1));
  attach_responder(G_OBJECT(dialog), std::move(respond));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_dialog_response), nullptr);
  track_dialog(window, G_OBJECT(dialog));
  gtk_widget_show(dialog);
}

void dialog_ask(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  show_message_dialog(window, in, std::move(respond), true);
}
void dialog_message(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  show_message_dialog(window, in, std::move(respond), false);
}

// ---------------------------------------------------------------- files and paths

const FileScope& scope_of(const ShellWindow& window) { return window.shell->context.scope; }

void fs_read_text(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  if (!path) return respond(std::unexpected(path.error()));
  auto text = read_text_file(scope_of(window), *path);
  respond(text ? CommandAnswer(json_string(*text)) : std::unexpected(text.error()));
}

void fs_size(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  if (!path) return respond(std::unexpected(path.error()));
  auto size = file_size(scope_of(window), *path);
  respond(size ? CommandAnswer(std::to_string(*size)) : std::unexpected(size.error()));
}

void fs_write_text(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  auto contents = in.text("contents");
  if (!path) return respond(std::unexpected(path.error()));
  if (!contents) return respond(std::unexpected(contents.error()));
  respond(done(write_text_file(scope_of(window), *path, *contents)));
}

void fs_exists(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  if (!path) return respond(std::unexpected(path.error()));
  auto found = path_exists(scope_of(window), *path);
  respond(found ? CommandAnswer(*found ? "true" : "false") : std::unexpected(found.error()));
}

void fs_mkdir(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  if (!path) return respond(std::unexpected(path.error()));
  respond(done(create_folder(scope_of(window), *path)));
}

void fs_read_dir(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  if (!path) return respond(std::unexpected(path.error()));
  auto entries = list_folder(scope_of(window), *path);
  if (!entries) return respond(std::unexpected(entries.error()));
  std::string out = "[";
  for (const FolderEntry& entry : *entries) {
    if (out.size() > 1) out += ",";
    out += "{\"name\":" + json_string(entry.name) + ",\"isDirectory\":" + (entry.is_directory ? "true" : "false") +
           ",\"isFile\":" + (entry.is_file ? "true" : "false") +
           ",\"isSymlink\":" + (entry.is_symlink ? "true" : "false") + "}";
  }
  respond(out + "]");
}

void path_desktop(ShellWindow&, const ArgumentReader&, Responder respond) {
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  respond(json_string(desktop ? std::string(desktop) : std::string(g_get_home_dir()) + "/Desktop"));
}

void path_join(ShellWindow&, const ArgumentReader& in, Responder respond) {
  auto parts = in.texts("parts");
  if (!parts) return respond(std::unexpected(parts.error()));
  std::filesystem::path joined;
  for (const std::string& part : *parts) joined /= part;
  respond(json_string(joined.string()));
}

// ---------------------------------------------------------------- previews of large exports

// The indented text of the previews lies in the application's cache folder, as unnamed files.
std::filesystem::path preview_folder() {
  std::filesystem::path folder = std::filesystem::path(g_get_user_cache_dir()) / "com.tollmarch.parlevo";
  if (g_mkdir_with_parents(folder.c_str(), 0700) == 0) return folder;
  return g_get_tmp_dir();
}

// Gives the result of a preview read to every page that asked for it; on the main thread.
void answer_preview_read(Shell& shell, const std::string& file, const CommandAnswer& answer) {
  auto found = shell.preview_reads.find(file);
  if (found == shell.preview_reads.end()) return;
  std::vector<Responder> waiting = std::move(found->second);
  shell.preview_reads.erase(found);
  for (const Responder& respond : waiting) respond(answer);
}

// Reads and indents the export off the main thread: a large one takes seconds. A page that asks
// for an export already being read (loaded again while it was) joins that read.
void preview_open(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.path("path");
  if (!path) return respond(std::unexpected(path.error()));
  auto canonical = scope_of(window).check(*path, "read");
  if (!canonical) return respond(std::unexpected(canonical.error()));
  Shell& shell = *window.shell;
  std::string file = canonical->string();
  auto [reading, first] = shell.preview_reads.try_emplace(file);
  reading->second.push_back(std::move(respond));
  if (!first) return (void)std::fprintf(stderr, "the preview of %s joins its read already running\n", file.c_str());
  auto finish = [&shell, file](CommandAnswer answer) {
    run_on_main_thread([&shell, file, answer = std::move(answer)] { answer_preview_read(shell, file, answer); });
  };
  const std::string no_memory = "Not enough memory to preview this file";
  try {
    shell.commands.spawn([&shell, path = *path, file, finish, no_memory] {
      try {
        if (shell.commands.before_conversion) shell.commands.before_conversion(path);  // a test may hold it
        auto preview = ExportPreview::open(file, preview_folder());
        if (!preview) return finish(std::unexpected(preview.error()));
        std::string summary = preview_summary_json((*preview)->summary());
        shell.previews.put(path, std::move(*preview));
        finish(summary);
      } catch (const std::bad_alloc&) {
        finish(std::unexpected(no_memory));
      }
    });
  } catch (const std::system_error&) {  // no thread to read it on
    answer_preview_read(shell, file, std::unexpected(no_memory));
  }
}

void preview_lines(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  auto from = in.count("from");
  auto count = in.count("count");
  if (!path) return respond(std::unexpected(path.error()));
  if (!from) return respond(std::unexpected(from.error()));
  if (!count) return respond(std::unexpected(count.error()));
  auto preview = window.shell->previews.find(*path);
  if (!preview) return respond(std::unexpected("No preview is open for " + *path));
  constexpr std::uint64_t MOST_LINES = 4096;  // a page asks for a screenful or a few
  respond(json_strings(preview->lines(*from, static_cast<std::size_t>(std::min(*count, MOST_LINES)))));
}

void preview_close(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto path = in.text("path");
  if (!path) return respond(std::unexpected(path.error()));
  window.shell->previews.remove(*path);
  respond(JSON_NULL);
}

// ---------------------------------------------------------------- the application's conversion

std::string conversion_json(const ConversionEvent& event) {
  std::string out = "{\"filePath\":" + json_string(event.filePath) + ",\"destPath\":" + json_string(event.destPath);
  if (event.stage == ConversionEvent::Stage::ended)
    out += event.outcome ? ",\"result\":" + *event.outcome : ",\"error\":" + json_string(event.outcome.error());
  return out + "}";
}

std::string optional_json(const std::optional<ConversionEvent>& event) {
  return event ? conversion_json(*event) : JSON_NULL;
}

// The conversion running in the application, how many wait for it, and the last one ended: a
// page loaded again during a batch shows what its predecessor started.
void conversion_status(ShellWindow& window, const ArgumentReader&, Responder respond) {
  ConversionBoard& board = window.shell->conversions;
  std::scoped_lock hold(board.lock);
  respond("{\"running\":" + optional_json(board.running) + ",\"waiting\":" + std::to_string(board.waiting) +
          ",\"last\":" + optional_json(board.last) + "}");
}

// ---------------------------------------------------------------- the page's own state

// Keeps one part of the page's state, JSON text, for a page loaded again after its web process
// ended (session_script). Memory only: nothing is stored between runs.
void session_save(ShellWindow& window, const ArgumentReader& in, Responder respond) {
  auto part = in.text("part");
  auto text = in.text("text");
  if (!part) return respond(std::unexpected(part.error()));
  if (!text) return respond(std::unexpected(text.error()));
  window.page_state.insert_or_assign(std::move(*part), std::move(*text));
  respond(JSON_NULL);
}

// ---------------------------------------------------------------- the window

void window_minimize(ShellWindow& window, const ArgumentReader&, Responder respond) {
  gtk_window_iconify(window.window);
  respond(JSON_NULL);
}

void window_toggle_maximize(ShellWindow& window, const ArgumentReader&, Responder respond) {
  if (gtk_window_is_maximized(window.window))
    gtk_window_unmaximize(window.window);
  else
    gtk_window_maximize(window.window);
  respond(JSON_NULL);
}

void window_is_maximized(ShellWindow& window, const ArgumentReader&, Responder respond) {
  respond(std::string(gtk_window_is_maximized(window.window) ? "true" : "false"));
}

// Moves the window with the pointer from the press that started the page's mousedown.
void window_start_dragging(ShellWindow& window, const ArgumentReader&, Responder respond) {
  const PointerPress& press = window.press;
  if (press.button == 0) return respond(std::unexpected(std::string("No pointer press to start dragging from")));
  gtk_window_begin_move_drag(window.window, static_cast<gint>(press.button), press.x_root, press.y_root, press.time);
  respond(JSON_NULL);
}

constexpr guint STAND_IN_OVERLAP_MS = 1000;

gboolean drop_stand_in_later(gpointer data) {
  drop_stand_in(*static_cast<ShellWindow*>(data));
  return G_SOURCE_REMOVE;
}

// The page has drawn since its window was shown. WebKit puts that frame on screen a while
// later, so the stand-in under it stays a little longer. `window` lives as long as the shell.
void page_drawn(ShellWindow& window, const ArgumentReader&, Responder respond) {
  g_timeout_add(STAND_IN_OVERLAP_MS, drop_stand_in_later, &window);
  respond(JSON_NULL);
}

struct HostService {
  std::string_view name;
  void (*run)(ShellWindow&, const ArgumentReader&, Responder);
};

constexpr HostService SERVICES[] = {
    {"host.dialog_open", dialog_open},
    {"host.dialog_save", dialog_save},
    {"host.dialog_ask", dialog_ask},
    {"host.dialog_message", dialog_message},
    {"host.fs_read_text", fs_read_text},
    {"host.fs_size", fs_size},
    {"host.fs_write_text", fs_write_text},
    {"host.fs_exists", fs_exists},
    {"host.fs_mkdir", fs_mkdir},
    {"host.fs_read_dir", fs_read_dir},
    {"host.preview_open", preview_open},
    {"host.preview_lines", preview_lines},
    {"host.preview_close", preview_close},
    {"host.path_desktop", path_desktop},
    {"host.path_join", path_join},
    {"host.session_save", session_save},
    {"host.conversion_status", conversion_status},
    {"host.window_minimize", window_minimize},
    {"host.window_toggle_maximize", window_toggle_maximize},
    {"host.window_is_maximized", window_is_maximized},
    {"host.window_start_dragging", window_start_dragging},
    {"host.page_drawn", page_drawn},
};

const char* icon_for(GtkMessageType type) {
  if (type == GTK_MESSAGE_WARNING) return "dialog-warning";
  if (type == GTK_MESSAGE_ERROR) return "dialog-error";
  return nullptr;
}

}  // namespace

GtkWidget* new_message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, buttons, "%s", text.c_str());
  // GTK 3 draws no icon for the message type any more: a warning would look like any notice.
  if (const char* icon = icon_for(type)) {
    GtkWidget* row = gtk_widget_get_parent(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), image, 0);
    gtk_widget_show(image);
  }
  return dialog;
}

void note_conversion(Shell& shell, const ConversionEvent& event) {
  ConversionBoard& board = shell.conversions;
  std::scoped_lock hold(board.lock);
  switch (event.stage) {
    case ConversionEvent::Stage::waiting: ++board.waiting; break;
    case ConversionEvent::Stage::started:
      if (event.waited) --board.waiting;
      board.running = event;
      break;
    case ConversionEvent::Stage::ended:
      board.running.reset();
      board.last = event;
      run_on_main_thread([&shell, payload = conversion_json(event)] {
        for (const auto& window : shell.windows) emit_event(*window, "conversion-ended", payload);
      });
      break;
  }
}

namespace {

void forget_dialog(gpointer data, GObject* gone) {
  auto& dialogs = static_cast<ShellWindow*>(data)->dialogs;
  std::erase(dialogs, gone);
}

}  // namespace

void track_dialog(ShellWindow& window, GObject* dialog) {
  window.dialogs.push_back(dialog);
  g_object_weak_ref(dialog, forget_dialog, &window);
}

void close_dialogs(ShellWindow& window) {
  std::vector<GObject*> dialogs = std::exchange(window.dialogs, {});
  for (GObject* dialog : dialogs) {
    g_object_weak_unref(dialog, forget_dialog, &window);
    if (GTK_IS_NATIVE_DIALOG(dialog)) {
      g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_file_dialog_response), &window);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      g_object_unref(dialog);  // the reference its response would have let go
    } else {
      gtk_widget_destroy(GTK_WIDGET(dialog));
    }
  }
}

bool run_host_service(ShellWindow& window, std::string_view name, const JsonDocument& args, Responder respond) {
  for (const HostService& service : SERVICES) {
    if (service.name != name) continue;
    if (window.window)
      service.run(window, ArgumentReader{service.name, args}, std::move(respond));
    else
      respond(std::unexpected(std::string("The window is closed")));
    return true;
  }
  return false;
}

}  // namespace parlevo
