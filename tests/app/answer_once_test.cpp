#include "app/host/answer_once.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace parlevo;

namespace {

// Every answer delivered, as text, with the thread it was delivered on.
struct Deliveries {
  std::mutex mutex;
  std::vector<std::string> answers;
  std::vector<std::thread::id> threads;

  Responder sink() {
    return [this](CommandAnswer answer) {
      std::lock_guard lock(mutex);
      answers.push_back(answer ? "answer " + *answer : "error " + answer.error());
      threads.push_back(std::this_thread::get_id());
    };
  }
};

CommandAnswer error(std::string_view text) { return std::unexpected(std::string(text)); }

std::string error_text(std::string_view text) { return "error " + std::string(text); }

}  // namespace

TEST(answer_once, delivers_the_first_answer_once) {
  struct Case {
    std::string name;
    std::vector<CommandAnswer> calls;  // each through a copy of its own
    std::string delivered;
    std::string unanswered = std::string(UNANSWERED_TEXT);
  };
  const Case cases[] = {
      {"one answer", {"1"}, "answer 1"},
      {"a second answer is dropped", {"1", "2"}, "answer 1"},
      {"an error first wins over a later answer", {error("bad"), "1"}, "error bad"},
      {"never called", {}, error_text(UNANSWERED_TEXT)},
      {"never called, with a text of its own", {}, "error Gone", "Gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliveries deliveries;
    {
      Responder respond = answer_once(deliveries.sink(), c.unanswered);
      for (const CommandAnswer& answer : c.calls) {
        Responder copy = respond;
        copy(answer);
      }
      EXPECT_EQ(deliveries.answers.size(), c.calls.empty() ? 0u : 1u) << "an answer goes out when it is given";
    }
    ASSERT_EQ(deliveries.answers.size(), 1u);
    EXPECT_EQ(deliveries.answers[0], c.delivered);
  }
}

TEST(answer_once, last_copy_dropped_on_a_worker_answers_there_once) {
  Deliveries deliveries;
  Responder respond = answer_once(deliveries.sink());
  Responder kept = respond;
  std::thread([respond = std::move(respond)]() mutable { respond = nullptr; }).join();
  EXPECT_TRUE(deliveries.answers.empty()) << "a copy is still held";
  std::thread last([kept = std::move(kept)]() mutable { kept = nullptr; });
  std::thread::id last_id = last.get_id();
  last.join();
  ASSERT_EQ(deliveries.answers.size(), 1u);
  EXPECT_EQ(deliveries.answers[0], error_text(UNANSWERED_TEXT));
  EXPECT_EQ(deliveries.threads[0], last_id);
  EXPECT_NE(deliveries.threads[0], std::this_thread::get_id());
}

TEST(answer_once, racing_copies_deliver_one_answer) {
  Deliveries deliveries;
  {
    Responder respond = answer_once(deliveries.sink());
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) workers.emplace_back([copy = respond, i] { copy(std::to_string(i)); });
    respond = nullptr;
    for (std::thread& worker : workers) worker.join();
  }
  ASSERT_EQ(deliveries.answers.size(), 1u);
  EXPECT_TRUE(deliveries.answers[0].starts_with("answer ")) << deliveries.answers[0];
}

TEST(run_on_main_thread, runs_only_on_the_thread_of_the_main_loop) {
  struct Case {
    std::string name;
    bool from_worker;
    bool main_owns_context;  // as while gtk_main runs
    bool runs_at_once;
  };
  const Case cases[] = {
      {"from a worker while the loop runs", true, true, false},
      {"from a worker while no loop runs", true, false, false},
      {"on the main thread inside its loop", false, true, true},
  };
  const std::thread::id main_id = std::this_thread::get_id();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.main_owns_context) {
      ASSERT_TRUE(g_main_context_acquire(nullptr));
    }
    std::vector<std::thread::id> ran_on;
    auto post = [&ran_on] { run_on_main_thread([&ran_on] { ran_on.push_back(std::this_thread::get_id()); }); };
    if (c.from_worker)
      std::thread(post).join();
    else
      post();
    EXPECT_EQ(ran_on.size(), c.runs_at_once ? 1u : 0u);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (c.main_owns_context) g_main_context_release(nullptr);
    EXPECT_EQ(ran_on, std::vector<std::thread::id>{main_id});
  }
}

TEST(attach_responder, dialog_answers_once_however_it_ends) {
  enum class Response { none, answered, taken_uncalled };
  struct Case {
    std::string name;
    Response response;  // what the "response" handler does before the dialog is finalised
    std::string delivered;
  };
  const Case cases[] = {
      {"finalised without a response", Response::none, error_text(DIALOG_CLOSED_TEXT)},
      {"response, then finalised", Response::answered, "answer true"},
      {"response taken but left unanswered", Response::taken_uncalled, error_text(UNANSWERED_TEXT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deliveries deliveries;
    GObject* dialog = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    attach_responder(dialog, answer_once(deliveries.sink()));
    if (c.response != Response::none) {
      Responder respond = take_responder(dialog);
      ASSERT_TRUE(respond);
      EXPECT_FALSE(take_responder(dialog)) << "a responder is taken once";
      if (c.response == Response::answered) respond("true");
    }
    EXPECT_EQ(deliveries.answers.size(), c.response == Response::none ? 0u : 1u);
    g_object_unref(dialog);
    ASSERT_EQ(deliveries.answers.size(), 1u);
    EXPECT_EQ(deliveries.answers[0], c.delivered);
  }
}
