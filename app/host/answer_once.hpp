#pragma once
// Every call from a page gets exactly one answer: the first answer wins, and a call whose
// responder is dropped unanswered (by a dialog that went away, a task that never ran) is
// rejected instead of leaving the page waiting. GLib only, no display needed.
#include <glib-object.h>

#include <functional>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace parlevo {

inline constexpr std::string_view UNANSWERED_TEXT = "The request ended without an answer";
inline constexpr std::string_view DIALOG_CLOSED_TEXT = "The dialog was closed without an answer";

// A responder whose copies share one answer: the first call goes to `deliver`, later calls are
// ignored, and when the last copy goes uncalled `deliver` gets the error `unanswered`. `deliver`
// runs on the thread of that call or of that last drop.
[[nodiscard]] Responder answer_once(Responder deliver, std::string unanswered = std::string(UNANSWERED_TEXT));

// Runs `task` on the thread that runs the default main context: at once when called there,
// otherwise from that context's loop (never on the calling thread, even while no loop runs).
void run_on_main_thread(std::function<void()> task);

// Keeps `respond` with the dialog until take_responder; a dialog finalised before that answers
// it with DIALOG_CLOSED_TEXT.
void attach_responder(GObject* dialog, Responder respond);
// The responder attached to the dialog, taken off it; empty when none is attached.
[[nodiscard]] Responder take_responder(GObject* dialog);

}  // namespace parlevo
