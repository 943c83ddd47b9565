#pragma once
// Process start-up: the context, the windows, the splash sequence and the main loop.
#include <chrono>
#include <cstddef>

namespace parlevo {

struct Shell;
struct ShellWindow;

inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;  // the context thread's stack
inline constexpr int CONTEXT_PANIC_EXIT_CODE = 101;
inline constexpr std::chrono::nanoseconds SPLASH_DELAY = std::chrono::seconds(5);
// How long before SPLASH_DELAY ends the picture main shows until its page has drawn is taken,
// and how much longer than SPLASH_DELAY main waits for its page and that picture at most.
inline constexpr std::chrono::milliseconds PICTURE_LEAD{1500};
inline constexpr std::chrono::milliseconds PAGE_PATIENCE{5000};

// Runs the application until it ends; gives the process exit code. "--automation" lets a
// WebDriver test drive the main window.
int run(int argc, char** argv);

// Once the windows exist: hides main and starts the splash sequence.
void setup_windows(Shell& shell);

// After SPLASH_DELAY, once main's page has loaded: closes the splash window (if still open) and
// shows main.
void show_main_after_splash(ShellWindow* splash, ShellWindow* main);

}  // namespace parlevo
