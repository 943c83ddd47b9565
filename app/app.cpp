#include "app/app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "app/host/shell.hpp"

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
void spawn_task(Shell& shell, std::function<void()> task) {
  ++shell.running_tasks;
  std::thread([&shell, task = std::move(task)] {
    task();
    --shell.running_tasks;
  }).detach();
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

bool wants_automation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
  return false;
}

struct SplashSequence {
  ShellWindow* splash;
  ShellWindow* main;
};

gboolean end_splash(gpointer data) {
  auto* sequence = static_cast<SplashSequence*>(data);
  // A window the user has already closed is simply left out.
  if (sequence->splash->window) gtk_widget_destroy(GTK_WIDGET(sequence->splash->window));
  if (sequence->main->window) gtk_widget_show(GTK_WIDGET(sequence->main->window));
  delete sequence;
  return G_SOURCE_REMOVE;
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
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(SPLASH_DELAY);
  g_timeout_add(static_cast<guint>(delay.count()), end_splash, new SplashSequence{splash, main});
}

int run(int argc, char** argv) {
  bool automation = wants_automation(argc, argv);
  auto context = build_context(automation);
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 context.error().c_str());
    return CONTEXT_PANIC_EXIT_CODE;
  }
  if (!gtk_init_check(&argc, &argv))
    fatal("error while running tollmarch-parlevo application: cannot open the display");
  gtk_window_set_default_icon_name("com.tollmarch.parlevo");

  static Shell shell;  // outlives the conversion threads still running when the loop ends
  shell.context = std::move(*context);
  shell.commands.spawn = [](std::function<void()> task) { spawn_task(shell, std::move(task)); };
  shell.commands.exit_app = [] { request_exit(shell); };
  shell.commands.check_path = [](std::string_view path, PathUse use) {
    return check_in_scope(shell.context.scope, path, use);
  };
  if (automation) shell.commands.before_conversion = wait_while_held;
  create_windows(shell);
  setup_windows(shell);
  gtk_main();
  // A conversion still running cannot be stopped; leave without waiting for it.
  if (shell.running_tasks > 0) std::quick_exit(0);
  return 0;
}

}  // namespace parlevo
