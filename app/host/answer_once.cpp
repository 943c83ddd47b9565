#include "app/host/answer_once.hpp"

#include <atomic>
#include <memory>

namespace parlevo {

namespace {

// The one answer of a call, shared by every copy of its responder; the last copy to go answers
// with the error when nothing else has.
class OnceAnswer {
 public:
  OnceAnswer(Responder deliver, std::string unanswered)
      : deliver_(std::move(deliver)), unanswered_(std::move(unanswered)) {}
  OnceAnswer(const OnceAnswer&) = delete;
  OnceAnswer& operator=(const OnceAnswer&) = delete;
  ~OnceAnswer() { answer(std::unexpected(std::move(unanswered_))); }

  void answer(CommandAnswer answer) {
    if (answered_.exchange(true)) return;
    Responder deliver = std::move(deliver_);
    deliver(std::move(answer));
  }

 private:
  Responder deliver_;
  std::string unanswered_;
  std::atomic<bool> answered_{false};
};

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

constexpr char RESPONDER_KEY[] = "parlevo-responder";

void answer_closed_dialog(gpointer data) {
  std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
  (*respond)(std::unexpected(std::string(DIALOG_CLOSED_TEXT)));
}

}  // namespace

Responder answer_once(Responder deliver, std::string unanswered) {
  auto once = std::make_shared<OnceAnswer>(std::move(deliver), std::move(unanswered));
  return [once](CommandAnswer answer) { once->answer(std::move(answer)); };
}

// g_main_context_invoke would run the task on the calling thread whenever it can take the
// context, as a worker can while no loop runs.
void run_on_main_thread(Task task) {
  if (g_main_context_is_owner(g_main_context_default())) return task();
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), delete_task);
}

void attach_responder(GObject* dialog, Responder respond) {
  g_object_set_data_full(dialog, RESPONDER_KEY, new Responder(std::move(respond)), answer_closed_dialog);
}

Responder take_responder(GObject* dialog) {
  std::unique_ptr<Responder> respond(static_cast<Responder*>(g_object_steal_data(dialog, RESPONDER_KEY)));
  return respond ? std::move(*respond) : Responder();
}

}  // namespace parlevo
