#pragma once
// The desktop shell over GTK 3 and WebKitGTK: windows showing the embedded pages, the channel
// from the pages to the commands and services, and the events sent back to them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/export_preview.hpp"
#include "app/host/file_scope.hpp"
#include "app/host/window_table.hpp"

namespace parlevo {

// Everything fixed before the first window exists.
struct AppContext {
  std::span<const WindowConfig> windows;
  FileScope scope;
  bool automation = false;  // driven by a WebDriver test
};

// Builds the context: the window table, the pages' file scope, and a check that every
// window's page is embedded.
[[nodiscard]] std::expected<AppContext, std::string> build_app_context(bool automation);

struct Shell;

// The pointer press that a move or resize of the window starts from.
struct PointerPress {
  guint button = 0;
  gint x_root = 0, y_root = 0;
  guint32 time = 0;
};

struct ShellWindow {
  Shell* shell = nullptr;
  const WindowConfig* config = nullptr;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  PointerPress press;
  guint leave_timer = 0;                // pending drag-leave event
  bool dropping = false;                // a drop's data has been asked for
  cairo_surface_t* stand_in = nullptr;  // painted under the page until the page has drawn
  bool drawn = false;                   // the window has drawn at least once
  // What the page keeps on this side, JSON text by part name, in memory only: a page whose web
  // process ended is loaded again and takes it up (session_script).
  std::map<std::string, std::string, std::less<>> page_state;
  bool restarted = false;       // loaded again after its web process ended; the page is told once
  std::deque<gint64> restarts;  // when, in monotonic microseconds
  // The native dialogs open for the page, closed with it when its web process ends: their
  // answers could reach no page.
  std::vector<GObject*> dialogs;
};

// The application's conversions as the pages see them; written from the conversion threads.
struct ConversionBoard {
  std::mutex lock;
  std::optional<ConversionEvent> running;
  int waiting = 0;
  std::optional<ConversionEvent> last;  // the last one ended
};

struct Shell {
  AppContext context;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  CommandHost commands;
  PreviewTable previews;
  // The responders of each export being read for its preview, by canonical path: a page loaded
  // again while one is read takes its result instead of reading it again. Main thread only.
  std::map<std::string, std::vector<Responder>, std::less<>> preview_reads;
  ConversionBoard conversions;
  std::atomic<int> running_tasks{0};
};

// Creates every window of the context's table, without its page; the visible ones show at
// once with their pictures.
void create_windows(Shell& shell);
// Registers the page scheme and gives every window its page, which starts loading.
void attach_pages(Shell& shell);
// The window of a label, or null when it does not exist (any more).
ShellWindow* find_window(Shell& shell, std::string_view label);
// Ends the application: closes every window, which leaves the main loop.
void close_all_windows(Shell& shell);

// Paints `picture` (taken over) under the window's page until drop_stand_in: a window shows it
// from its first frame, before its page has drawn anything.
void set_stand_in(ShellWindow& window, cairo_surface_t* picture);
void drop_stand_in(ShellWindow& window);

// The script "/session.js" that the window's page runs before its own: the state the page kept
// here, and whether it was loaded again after its web process ended (said once).
std::string session_script(ShellWindow& window);

// A modal message box over `parent` whose warning and error kinds show the theme's icon.
GtkWidget* new_message_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& text);

// Keeps the board up to date and tells every page when a conversion has ended.
void note_conversion(Shell& shell, const ConversionEvent& event);

// Keeps a native dialog open for the window's page until it finalises; close_dialogs closes it.
void track_dialog(ShellWindow& window, GObject* dialog);
// Closes the native dialogs open for the window's page (their calls are answered as closed).
void close_dialogs(ShellWindow& window);

// Sends an event with a JSON payload to the window's page.
void emit_event(ShellWindow& window, std::string_view event, const std::string& payload_json);

// Connects the channel from a window's page (a script message handler with replies).
void connect_page_channel(ShellWindow& window, WebKitUserContentManager* content);
// Runs a "host." service for the page of `window`; false when no service has that name.
bool run_host_service(ShellWindow& window, std::string_view name, const JsonDocument& args, Responder respond);
// Window moves and resizes from the page, resize events, and files dropped from outside.
void connect_window_input(ShellWindow& window);

}  // namespace parlevo
