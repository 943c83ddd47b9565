#include "engine/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
using parlevo::testing::TempDir;

namespace {

// Many hand-offs, each a different size, so that the background writer and observer are
// reused while the next buffer fills.
std::string fill(TextSink& sink) {
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    std::string piece(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    piece += std::to_string(i);
    piece += '\n';
    sink.text().append(piece);
    sink.commit();
    expected += piece;
  }
  return expected;
}

}  // namespace

TEST(TextSink, writes_and_observes_every_byte_in_order) {
  TempDir dir;
  std::string path = dir.path("out.txt");
  auto fd = create_output_file(path);
  ASSERT_TRUE(fd);
  std::string observed, expected;
  {
    TextSink sink(
        file_destination(fd->get()), [&](std::string_view bytes) { observed.append(bytes); }, 256);
    expected = fill(sink);
    ASSERT_TRUE(sink.finish());
  }
  ASSERT_TRUE(fd->close());
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(observed, expected);
}

TEST(TextSink, reports_a_failed_write_and_stops_writing) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::size_t observed = 0;
  {
    TextSink sink(
        file_destination(fd), [&](std::string_view bytes) { observed += bytes.size(); }, 256);
    fill(sink);
    auto finished = sink.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), system_error_text(ENOSPC));
  }
  ::close(fd);
  EXPECT_LT(observed, 1024u);  // nothing more is handed on after the failure
}

TEST(TextSink, hands_off_pieces_in_order_and_gives_back_the_written_ones) {
  TempDir dir;
  std::string path = dir.path("out.txt");
  auto fd = create_output_file(path);
  ASSERT_TRUE(fd);
  std::string observed;
  {
    TextSink sink(file_destination(fd->get()), [&](std::string_view bytes) { observed.append(bytes); });
    sink.text() = "head ";
    std::vector<std::string> pieces = {"a ", "", "b "};
    sink.hand_off(pieces);
    EXPECT_TRUE(pieces.empty());  // nothing was handed off before
    sink.text() = "mid ";
    pieces = {"c "};
    sink.hand_off(pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a ", "", "b "}));
    sink.text() = "tail";
    ASSERT_TRUE(sink.finish());
  }
  ASSERT_TRUE(fd->close());
  EXPECT_EQ(read_file(path), "head a b mid c tail");
  EXPECT_EQ(observed, "head a b mid c tail");

  TextSink memory;  // without a file the pieces are appended and stay with the caller
  std::vector<std::string> pieces = {"x", "y"};
  memory.hand_off(pieces);
  EXPECT_EQ(memory.text(), "xy");
  EXPECT_EQ(pieces.size(), 2u);
}

TEST(TextSink, keeps_everything_in_memory_without_a_file) {
  TextSink sink;
  std::string expected = fill(sink);
  EXPECT_EQ(sink.text(), expected);
  EXPECT_TRUE(sink.finish());
}

TEST(TextSink, writes_to_any_destination_and_passes_on_its_error_text) {
  std::string received;
  std::size_t calls = 0;
  {
    TextSink sink(
        [&](std::string_view bytes) -> std::expected<void, std::string> {
          ++calls;
          received.append(bytes);
          return {};
        },
        {}, 256);
    std::string expected = fill(sink);
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(received, expected);
    EXPECT_GT(calls, 1u);  // handed on in pieces, not whole at the end
  }

  // A destination of a library (an archive, a compressor) fails with its own text.
  std::size_t accepted = 0;
  TextSink failing(
      [&](std::string_view bytes) -> std::expected<void, std::string> {
        if (accepted > 1000) return std::unexpected(std::string("archive entry is full"));
        accepted += bytes.size();
        return {};
      },
      {}, 256);
  fill(failing);
  auto finished = failing.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "archive entry is full");
  EXPECT_LT(accepted, 2048u);  // nothing more is handed on after the failure
}
