// An output replaces an existing file only when the conversion succeeds: a failed write, running
// out of memory and conversions racing to one path all leave either the old file or a complete
// new one, and never a temporary file behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/conversion.hpp"
#include "convert/formats.hpp"
#include "tests/support/temp_dir.hpp"
#include "writers/data/sqlite.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
using parlevo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view OLD_OUTPUT = "the good output of an earlier run\n";

ConvertOptions options_for(std::string format) {
  ConvertOptions options;
  options.format = std::move(format);
  options.filter = "All Data";
  return options;
}

// A chat export of about `bytes` bytes.
std::string export_of(std::size_t bytes) {
  std::string json = "[";
  for (std::size_t i = 0; json.size() < bytes; ++i) {
    if (i) json += ',';
    json += R"({"id":)" + std::to_string(i) + R"(,"sender":"user )" + std::to_string(i % 7) +
            R"(","text":"message number )" + std::to_string(i) + R"( with some words in it"})";
  }
  return json + "]";
}

std::vector<std::string> temporary_files(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.root()))
    if (entry.path().filename().string().starts_with(".parlevo-")) found.push_back(entry.path().string());
  return found;
}

// Runs the command-line driver under shell limits (`ulimit` options) and gives its answer line.
std::string invoke_limited(const TempDir& dir, std::string_view limits, const std::string& input,
                           const std::string& dest, std::string_view format) {
  std::string args = dir.write("args.json", R"({"filePath":")" + input + R"(","destPath":")" + dest +
                                                R"(","options":{"format":")" + std::string(format) +
                                                R"(","icon":"","minify":false,"PIIMasking":false,)"
                                                R"("deduplicate":false,"utcNormalized":false,"filter":"All Data"}})");
  std::string answer = dir.path("answer.txt");
  // An ignored SIGXFSZ makes a write past the size limit fail with EFBIG instead of killing.
  std::string command = "trap '' XFSZ; " + std::string(limits) + "; exec '" PARLEVO_INVOKE "' convert_chat_data '" +
                        args + "' > '" + answer + "' 2>&1";
  EXPECT_EQ(std::system(("sh -c \"" + command + "\"").c_str()), 0);
  return read_file(answer);
}

// The rows of chat_messages, or -1 when the file is no such database.
long long row_count(const std::string& path) {
  sqlite3* db = nullptr;
  long long count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM chat_messages", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// The cells of a query's rows, "|" between cells and a line per row; an error gives its text.
std::string query_text(const std::string& path, const std::string& sql) {
  auto append_row = [](void* out, int count, char** cells, char**) {
    auto& text = *static_cast<std::string*>(out);
    for (int c = 0; c < count; ++c) text.append(c ? "|" : "").append(cells[c] ? cells[c] : "NULL");
    text += '\n';
    return 0;
  };
  sqlite3* db = nullptr;
  std::string text;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), append_row, &text, nullptr) != SQLITE_OK)
    text = std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_close(db);
  return text;
}

// Lets a number of threads go on only once all of them have arrived and the last one has run
// `then` (or after a minute, so that one which never comes fails the test instead of hanging it).
class Gate {
 public:
  Gate(int count, std::function<void()> then) : waiting_for_(count), then_(std::move(then)) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_for_ == 0) {
      then_();
      all_arrived_.notify_all();
    }
    all_arrived_.wait_for(lock, std::chrono::minutes(1), [&] { return waiting_for_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  int waiting_for_;
  std::function<void()> then_;
};

struct NewDatabaseHook {
  explicit NewDatabaseHook(std::function<void(const std::string&)> hook) { set_new_database_hook(std::move(hook)); }
  ~NewDatabaseHook() { set_new_database_hook(nullptr); }
};

}  // namespace

TEST(safe_output, a_failed_write_leaves_the_old_output_untouched) {
  TempDir dir;
  std::string input = dir.write("chat.json", export_of(2 << 20));
  for (std::string_view format : {"CSV", "JSON", "HTML"}) {
    SCOPED_TRACE(format);
    std::string dest = dir.write("out", OLD_OUTPUT);
    // Files may grow to 256 KiB only: the disk is full, as far as the conversion can tell.
    std::string answer = invoke_limited(dir, "ulimit -f 256", input, dest, format);
    EXPECT_EQ(answer, "{\"ok\":false,\"error\":\"File too large\"}\n");
    EXPECT_EQ(read_file(dest), OLD_OUTPUT);
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
  }
}

TEST(safe_output, running_out_of_memory_is_an_error_answer) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  TempDir dir;
  std::string input = dir.write("chat.json", export_of(60 << 20));
  std::string dest = dir.write("out.csv", OLD_OUTPUT);
  std::string answer = invoke_limited(dir, "ulimit -v 400000", input, dest, "CSV");
  EXPECT_EQ(answer, "{\"ok\":false,\"error\":\"Not enough memory to convert this file\"}\n");
  EXPECT_EQ(read_file(dest), OLD_OUTPUT);
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
}

// Records that each carry a key of their own make a table of as many columns as rows, whose
// rows grow with the records: formatting holds a bounded number of bytes however wide they are.
TEST(safe_output, a_table_as_wide_as_it_is_long_is_written_in_bounded_memory) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  TempDir dir;
  std::string json = "[";
  for (int i = 0; i < 6000; ++i) json += (i ? ",{\"k" : "{\"k") + std::to_string(i) + "\":\"v\"}";
  std::string input = dir.write("sparse.json", json + "]");
  for (std::string_view format : {"ODS", "CSV", "XLSX"}) {
    SCOPED_TRACE(format);
    std::string answer = invoke_limited(dir, "ulimit -v 1000000", input, dir.path("out"), format);
    EXPECT_TRUE(answer.starts_with("{\"ok\":true")) << answer;
  }
}

// Under an address-space limit every label answers, complete or "Not enough memory", and leaves
// the earlier output and no temporary file: no signal, whatever the library that runs short.
TEST(safe_output, every_label_answers_under_an_address_space_limit) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  TempDir dir;
  struct Size {
    std::string input;
    std::vector<std::string_view> limits;  // for ulimit -v, in KiB
  };
  const Size sizes[] = {{dir.write("small.json", export_of(20 << 10)), {"100000", "200000", "400000"}},
                        {dir.write("large.json", export_of(60 << 20)), {"300000", "600000", "900000"}}};
  for (const Size& size : sizes) {
    for (std::string_view limit : size.limits) {
      for (const FormatRow& row : format_table()) {
        SCOPED_TRACE(std::string(row.label) + " under " + std::string(limit) + " KiB, " +
                     std::to_string(fs::file_size(size.input)) + " bytes");
        std::string dest = dir.write("out", OLD_OUTPUT);
        std::string answer = invoke_limited(dir, "ulimit -v " + std::string(limit), size.input, dest, row.label);
        EXPECT_TRUE(answer.starts_with("{\"ok\":")) << answer;
        if (answer.starts_with("{\"ok\":false")) {
          EXPECT_EQ(read_file(dest), OLD_OUTPUT);
        }
        std::vector<std::string> left = temporary_files(dir);
        EXPECT_EQ(left, std::vector<std::string>{});
        for (const std::string& file : left) fs::remove(file);
      }
    }
  }
}

TEST(safe_output, conversions_racing_to_one_path_leave_one_complete_output) {
  TempDir dir;
  std::vector<std::string> inputs = {dir.write("a.json", export_of(3 << 20)), dir.write("b.json", export_of(2 << 20))};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string alone = dir.path("alone" + std::to_string(i) + ".csv");
    ASSERT_TRUE(run_conversion(inputs[i], std::nullopt, options_for("CSV"), alone));
    expected.push_back(read_file(alone));
  }
  std::string dest = dir.path("out.csv");
  for (int round = 0; round < 5; ++round) {
    std::vector<std::expected<std::string, std::string>> results(inputs.size());
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i)
      threads.emplace_back([&, i] { results[i] = run_conversion(inputs[i], std::nullopt, options_for("CSV"), dest); });
    threads.clear();
    for (const auto& result : results) EXPECT_TRUE(result) << result.error();
    std::string written = read_file(dest);
    EXPECT_TRUE(written == expected[0] || written == expected[1])
        << "a mix of both outputs, " << written.size() << " bytes";
  }
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
}

// A new database is built beside the destination and moved into place unless one has appeared
// there, and an existing one waits for the other conversion's transaction: no answer says
// "Export complete" without its database at the path, and neither removes the other's.
TEST(safe_output, conversions_racing_onto_one_database_each_leave_a_complete_one) {
  TempDir dir;
  const std::string inputs[] = {dir.write("a.json", export_of(3 << 20)), dir.write("b.json", export_of(2 << 20))};
  long long counts[2];
  for (int i = 0; i < 2; ++i) {
    std::string alone = dir.path("alone" + std::to_string(i) + ".db");
    ASSERT_TRUE(run_conversion(inputs[i], std::nullopt, options_for("SQLite"), alone));
    counts[i] = row_count(alone);
  }
  for (int round = 0; round < 12; ++round) {
    std::string dest = dir.path("race" + std::to_string(round % 6) + ".db");  // new, then existing
    std::expected<std::string, std::string> results[2];
    {
      std::jthread first([&] { results[0] = run_conversion(inputs[0], std::nullopt, options_for("SQLite"), dest); });
      std::jthread second([&] { results[1] = run_conversion(inputs[1], std::nullopt, options_for("SQLite"), dest); });
    }
    for (const auto& result : results) EXPECT_TRUE(result) << "round " << round << ": " << result.error();
    long long rows = row_count(dest);
    EXPECT_TRUE(rows == counts[0] || rows == counts[1]) << "round " << round << ": " << rows << " rows";
  }
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
}

// Conversions that all found the path free reach it at once, each with its new database built
// beside it: the database that appeared there meanwhile (the first one moved into place, or one
// the user made) is never replaced, and the others write into it one transaction after another.
TEST(safe_output, conversions_racing_onto_a_new_database_never_replace_one) {
  constexpr int CONVERSIONS = 8;
  TempDir dir;
  std::vector<std::string> inputs, tables;
  for (int i = 0; i < CONVERSIONS; ++i) {
    inputs.push_back(dir.write("in" + std::to_string(i) + ".json", export_of(std::size_t(256 + 32 * i) << 10)));
    std::string alone = dir.path("alone" + std::to_string(i) + ".db");
    ASSERT_TRUE(run_conversion(inputs.back(), std::nullopt, options_for("SQLite"), alone));
    tables.push_back(query_text(alone, "SELECT * FROM chat_messages ORDER BY row_id"));
  }
  for (bool user_made_one : {false, true}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE((user_made_one ? "a database of the user's, round " : "round ") + std::to_string(round));
      std::string dest = dir.path("race" + std::to_string(user_made_one) + std::to_string(round) + ".db");
      Gate gate(CONVERSIONS, [&] {
        if (user_made_one) {
          EXPECT_EQ(query_text(dest, "CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('kept')"), "");
        }
      });
      NewDatabaseHook hook([&](const std::string&) { gate.arrive_and_wait(); });
      std::vector<std::expected<std::string, std::string>> results(CONVERSIONS);
      {
        std::vector<std::jthread> threads;
        for (int i = 0; i < CONVERSIONS; ++i)
          threads.emplace_back(
              [&, i] { results[i] = run_conversion(inputs[i], std::nullopt, options_for("SQLite"), dest); });
      }
      for (const auto& result : results) EXPECT_TRUE(result) << result.error();
      EXPECT_EQ(query_text(dest, "PRAGMA integrity_check"), "ok\n");
      std::string table = query_text(dest, "SELECT * FROM chat_messages ORDER BY row_id");
      EXPECT_NE(std::find(tables.begin(), tables.end(), table), tables.end()) << table.substr(0, 200);
      if (user_made_one) {
        EXPECT_EQ(query_text(dest, "SELECT x FROM notes"), "kept\n");
      }
    }
  }
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
}

TEST(safe_output, refuses_paths_that_are_cut_short_or_are_no_regular_files) {
  TempDir dir;
  std::string input = dir.write("chat.json", export_of(1000));
  std::string fifo = dir.path("pipe.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  using namespace std::string_literals;
  struct Case {
    std::string input, dest, error;
  };
  const Case cases[] = {
      {input, dir.path("x") + "\0.csv"s, "Invalid path: it contains a NUL character"},
      {input + "\0/etc/passwd"s, dir.path("y.csv"), "Invalid path: it contains a NUL character"},
      {input, fifo, "Not a regular file: " + fifo},
      {input, "/dev/null", "Not a regular file: /dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    auto result = run_conversion(c.input, std::nullopt, options_for("CSV"), c.dest);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir.path("x")));
  EXPECT_FALSE(fs::exists(dir.path("y.csv")));
}

// SQLite deletes a journal it finds beside the database: an input there would be lost. Beside a
// symlinked database is beside the file it points to (there or not yet).
TEST(safe_output, refuses_an_input_that_is_a_file_sqlite_keeps_beside_the_database) {
  TempDir dir;
  dir.write("real/chat.sqlite", "");
  fs::create_symlink("real/chat.sqlite", dir.path("link.sqlite"));
  fs::create_symlink("real/none.sqlite", dir.path("dangling.sqlite"));
  struct Case {
    std::string dest, database;  // the name given, and the file SQLite opens through it
  };
  const Case cases[] = {
      {"chat.sqlite", "chat.sqlite"}, {"link.sqlite", "real/chat.sqlite"}, {"dangling.sqlite", "real/none.sqlite"}};
  for (const Case& c : cases) {
    for (std::string_view suffix : {"-journal", "-wal", "-shm"}) {
      SCOPED_TRACE(c.dest + std::string(suffix));
      bool existed = fs::exists(dir.path(c.database));
      std::string input = dir.write(c.database + std::string(suffix), export_of(1000));
      std::string named = c.dest == c.database ? input : fs::canonical(input).string();  // as SQLite resolves it
      for (std::string_view format : {"SQLite", "DB"}) {
        auto result = run_conversion(input, std::nullopt, options_for(std::string(format)), dir.path(c.dest));
        EXPECT_EQ(result ? *result : result.error(), "The database's own file would replace the input file: " + named);
      }
      EXPECT_EQ(read_file(input), export_of(1000));
      EXPECT_EQ(fs::exists(dir.path(c.database)), existed);
      EXPECT_EQ(read_file(dir.path(c.database)), "");
      EXPECT_TRUE(run_conversion(input, std::nullopt, options_for("CSV"), dir.path("out.csv")));
      fs::remove(input);
    }
  }
}
