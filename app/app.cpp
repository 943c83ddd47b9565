#include "app/app.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "app/host/painting.hpp"
#include "app/host/shell.hpp"
#include "engine/files.hpp"
#include "engine/workers.hpp"

namespace parlevo {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(CONTEXT_PANIC_EXIT_CODE);
}

struct ContextJob {
  bool automation;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* build_context_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = build_app_context(job->automation);
  return nullptr;
}

// The context is built on a thread of its own with a large stack, joined before any window.
std::expected<AppContext, std::string> build_context(bool automation) {
  ContextJob job{automation, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_STACK_SIZE);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, build_context_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

// A conversion runs on a thread of its own; the main loop stays free for the windows.
// Throws std::system_error when the system refuses the thread.
void spawn_task(Shell& shell, std::function<void()> task) {
  ++shell.running_tasks;
  try {
    std::thread([&shell, task = std::move(task)] {
      task();
      --shell.running_tasks;
    }).detach();
  } catch (...) {
    --shell.running_tasks;
    throw;
  }
}

// Under automation a test holds the conversion of FILE while FILE.hold exists, to act while
// it runs; "waiting" in that file tells the test that the conversion has got that far.
void wait_while_held(std::string_view filePath) {
  std::string hold = std::string(filePath) + ".hold";
  if (::access(hold.c_str(), F_OK) != 0) return;
  std::ofstream(hold) << "waiting";
  while (::access(hold.c_str(), F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The pages' conversions read and write only where the pages' file services may.
std::expected<void, std::string> check_in_scope(const FileScope& scope, std::string_view path, PathUse use) {
  auto checked = scope.check(path, use == PathUse::read ? "read" : "write");
  if (!checked) return std::unexpected(std::move(checked.error()));
  return {};
}

// The answer to close_app goes out first; then every window closes, which ends the loop.
void request_exit(Shell& shell) {
  g_idle_add(
      [](gpointer data) {
        close_all_windows(*static_cast<Shell*>(data));
        return G_SOURCE_REMOVE;
      },
      &shell);
}

// SIGTERM and SIGINT end the application as its Close button does.
gboolean end_on_signal(gpointer data) {
  close_all_windows(*static_cast<Shell*>(data));
  return G_SOURCE_CONTINUE;
}

bool wants_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
  return false;
}

// Main shows when SPLASH_DELAY has passed and its page has loaded, with a picture of that page
// painted under it, so the window is never seen empty while WebKit draws its first frame. The
// picture is taken a little ahead, as WebKit takes a while to draw a hidden page. One sequence
// per process, living as long as it.
struct SplashSequence {
  ShellWindow* splash = nullptr;
  ShellWindow* main = nullptr;
  bool picture_time = false;  // SPLASH_DELAY - PICTURE_LEAD has passed
  bool page_loaded = false;
  bool picture_asked = false;
  bool picture_done = false;  // taken, failed, or no longer waited for
  bool delay_passed = false;
  bool shown = false;
};

SplashSequence splash_sequence;
constexpr guint PICTURE_RETRY_MS = 200;

void end_splash(SplashSequence& sequence) {
  if (sequence.shown || !sequence.delay_passed || !sequence.picture_done) return;
  sequence.shown = true;
  // A window the user has already closed is simply left out.
  if (sequence.splash->window) gtk_widget_destroy(GTK_WIDGET(sequence.splash->window));
  if (sequence.main->window) gtk_widget_show(GTK_WIDGET(sequence.main->window));
}

// A page that has loaded may not have built its content yet: its picture is then one colour.
bool shows_something(cairo_surface_t* picture) {
  cairo_surface_flush(picture);
  const unsigned char* pixels = cairo_image_surface_get_data(picture);
  int height = cairo_image_surface_get_height(picture), stride = cairo_image_surface_get_stride(picture);
  if (!pixels || height == 0) return false;
  const auto* first = reinterpret_cast<const std::uint32_t*>(pixels);
  for (int row = 0; row < height; ++row) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(pixels + row * stride);
    for (int column = 0; column < cairo_image_surface_get_width(picture); ++column)
      if (line[column] != *first) return true;
  }
  return false;
}

void take_picture(SplashSequence& sequence);

gboolean take_picture_again(gpointer data) {
  take_picture(*static_cast<SplashSequence*>(data));
  return G_SOURCE_REMOVE;
}

void on_main_picture(GObject* view, GAsyncResult* result, gpointer data) {
  auto& sequence = *static_cast<SplashSequence*>(data);
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) std::fprintf(stderr, "main shows without a picture of its page: %s\n", error->message);
  g_clear_error(&error);  // without a picture main shows all the same
  bool blank = picture && cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE && !shows_something(picture);
  if (blank && !sequence.shown && sequence.main->view) {
    cairo_surface_destroy(picture);
    g_timeout_add(PICTURE_RETRY_MS, take_picture_again, &sequence);
    return;
  }
  if (picture && sequence.main->window && !sequence.shown)
    set_stand_in(*sequence.main, picture);
  else if (picture)
    cairo_surface_destroy(picture);
  sequence.picture_done = true;
  end_splash(sequence);
}

void take_picture(SplashSequence& sequence) {
  if (sequence.shown || !sequence.main->view) {
    sequence.picture_done = true;
    return end_splash(sequence);
  }
  webkit_web_view_get_snapshot(sequence.main->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, on_main_picture, &sequence);
}

void take_picture_when_ready(SplashSequence& sequence) {
  if (!sequence.picture_time || !sequence.page_loaded || sequence.picture_asked) return;
  sequence.picture_asked = true;
  take_picture(sequence);
}

void on_main_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& sequence = *static_cast<SplashSequence*>(data);
  if (event != WEBKIT_LOAD_FINISHED || sequence.page_loaded) return;
  sequence.page_loaded = true;
  take_picture_when_ready(sequence);
}

// Main's page is attached after set-up: by now it has loaded, or it is loading.
gboolean picture_time(gpointer data) {
  auto& sequence = *static_cast<SplashSequence*>(data);
  sequence.picture_time = true;
  WebKitWebView* view = sequence.main->view;
  if (!view || (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view)))
    sequence.page_loaded = true;
  else
    g_signal_connect(view, "load-changed", G_CALLBACK(on_main_load_changed), &sequence);
  take_picture_when_ready(sequence);
  return G_SOURCE_REMOVE;
}

gboolean splash_delay_passed(gpointer data) {
  auto& sequence = *static_cast<SplashSequence*>(data);
  sequence.delay_passed = true;
  end_splash(sequence);
  return G_SOURCE_REMOVE;
}

// A page that never loads, or a picture that never comes, does not keep main hidden for good.
gboolean stop_waiting(gpointer data) {
  auto& sequence = *static_cast<SplashSequence*>(data);
  if (!sequence.page_loaded) {
    sequence.page_loaded = sequence.picture_asked = true;  // no picture of a page still loading
    std::fprintf(stderr, "main shows without a picture of its page: the page is still loading\n");
  } else if (!sequence.picture_done) {
    std::fprintf(stderr, "main shows without a picture of its page: the picture is late\n");
  }
  sequence.picture_done = true;
  end_splash(sequence);
  return G_SOURCE_REMOVE;
}

guint timeout_after(std::chrono::milliseconds delay, GSourceFunc function) {
  return g_timeout_add(static_cast<guint>(delay.count()), function, &splash_sequence);
}

ShellWindow& window_or_stop(Shell& shell, std::string_view label) {
  ShellWindow* window = find_window(shell, label);
  if (!window) fatal("the window " + std::string(label) + " is missing from the configuration");
  return *window;
}

}  // namespace

void setup_windows(Shell& shell) {
  ShellWindow& main = window_or_stop(shell, "main");
  ShellWindow& splash = window_or_stop(shell, "splashscreen");
  gtk_widget_hide(GTK_WIDGET(main.window));
  show_main_after_splash(&splash, &main);
}

void show_main_after_splash(ShellWindow* splash, ShellWindow* main) {
  SplashSequence& sequence = splash_sequence;
  sequence.splash = splash;
  sequence.main = main;
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(SPLASH_DELAY);
  timeout_after(delay - PICTURE_LEAD, picture_time);
  timeout_after(delay, splash_delay_passed);
  timeout_after(delay + PAGE_PATIENCE, stop_waiting);
}

int run(int argc, char** argv) {
  choose_painting();  // before any thread, and before WebKit starts its web processes
  bool automation = wants_automation(argc, argv);
  auto context = build_context(automation);
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n", context.error().c_str());
    return CONTEXT_PANIC_EXIT_CODE;
  }
  if (!gtk_init_check(&argc, &argv))
    fatal("error while running tollmarch-parlevo application: cannot open the display");
  gtk_window_set_default_icon_name("com.tollmarch.parlevo");

  start_workers();     // while little memory is in use: the scheduler ends the process when refused one
  static Shell shell;  // outlives the conversion threads still running when the loop ends
  shell.context = std::move(*context);
  shell.commands.spawn = [](std::function<void()> task) { spawn_task(shell, std::move(task)); };
  shell.commands.exit_app = [] { request_exit(shell); };
  shell.commands.check_path = [](std::string_view path, PathUse use) {
    return check_in_scope(shell.context.scope, path, use);
  };
  shell.commands.on_conversion = [](const ConversionEvent& event) { note_conversion(shell, event); };
  if (automation) {
    shell.commands.before_conversion = wait_while_held;
    // and, with DEST.hold, once the output's temporary file exists
    set_output_started_hook([](const std::string& destination) { wait_while_held(destination); });
  }
  g_unix_signal_add(SIGTERM, end_on_signal, &shell);
  g_unix_signal_add(SIGINT, end_on_signal, &shell);
  create_windows(shell);
  setup_windows(shell);
  attach_pages(shell);  // WebKit takes a second or more to start: the splash delay runs meanwhile
  gtk_main();
  // A conversion still running is stopped by leaving without waiting for it; what it has
  // written so far goes, and its destination stays as it was.
  remove_unfinished_outputs();
  if (shell.running_tasks > 0) std::quick_exit(0);
  return 0;
}

}  // namespace parlevo
