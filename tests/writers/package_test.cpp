#include "writers/package.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.hpp"
#include "tests/writers/package_reading.hpp"

namespace parlevo {
namespace {

using testing::DOS_EPOCH;
using testing::read_file;
using testing::read_package;
using testing::TempDir;

// Text that compresses neither too well nor too badly, so chunks differ from one another.
std::string varied_text(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "<text:p>message " + std::to_string(state % 977) + " caf\u00e9</text:p>\n";
  }
  text.resize(size);
  return text;
}

// Bytes that do not compress.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 88172645463325252u;
  for (char& byte : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// Writes `text` as one streamed entry, in pieces of `piece` bytes.
std::string streamed_package(const TempDir& dir, const std::string& text, std::size_t piece,
                             const DeflateSettings& settings, const std::string& name = "out.zip") {
  std::string path = dir.path(name);
  auto package = Package::create(path, settings);
  EXPECT_TRUE(package) << package.error();
  auto added = package->add_streamed_entry("content.xml", [&](TextSink& sink) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      sink.text().append(text, at, piece);
      sink.commit();
    }
    return std::expected<void, std::string>();
  });
  EXPECT_TRUE(added) << added.error();
  auto finished = package->finish();
  EXPECT_TRUE(finished) << finished.error();
  return path;
}

TEST(package, writes_entries_in_order_with_their_methods_and_the_fixed_date) {
  TempDir dir;
  std::string path = dir.path("a.zip");
  {
    auto package = Package::create(path);
    ASSERT_TRUE(package) << package.error();
    ASSERT_TRUE(package->add_entry("mimetype", EntryMethod::Stored, "application/epub+zip"));
    ASSERT_TRUE(package->add_entry("META-INF/container.xml", EntryMethod::Deflated, "<container/>"));
    ASSERT_TRUE(package->add_entry("empty.xml", EntryMethod::Deflated, ""));
    ASSERT_TRUE(package->finish());
  }
  auto entries = read_package(path);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  const std::tuple<std::string, int, std::string> expected[] = {
      {"mimetype", 0, "application/epub+zip"}, {"META-INF/container.xml", 8, "<container/>"}, {"empty.xml", 8, ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*entries)[i].name, std::get<0>(expected[i]));
    EXPECT_EQ((*entries)[i].method, std::get<1>(expected[i]));
    EXPECT_EQ((*entries)[i].content, std::get<2>(expected[i]));
    EXPECT_EQ((*entries)[i].dos_date_time, DOS_EPOCH);
  }
  // Readers find the media type at a fixed place: the first local header, its name, then the
  // stored bytes with no extra field between.
  std::string bytes = read_file(path);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes.substr(38, 20), "application/epub+zip");
  // No ZIP64 records, no archive comment: the end record closes the file.
  EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\0", 2));
}

TEST(package, streamed_entries_read_back_whole_at_every_chunk_boundary) {
  TempDir dir;
  constexpr std::size_t CHUNK = 4096;
  // Empty, one byte, on and around chunk boundaries, many chunks and several batches.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, CHUNK - 1, CHUNK, CHUNK + 1, 3 * CHUNK, std::size_t{200} * CHUNK + 7}) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{100000}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(piece));
      std::string text = varied_text(size);
      auto entries = read_package(streamed_package(dir, text, piece, {CHUNK, 3}));
      ASSERT_TRUE(entries) << entries.error();
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_EQ((*entries)[0].method, 8);
      EXPECT_TRUE((*entries)[0].content == text);
    }
  }
}

TEST(package, bytes_are_the_same_whatever_the_worker_count_and_the_pieces) {
  TempDir dir;
  std::string text = varied_text(3'000'000);
  std::string one = read_file(streamed_package(dir, text, 1 << 20, {16384, 1}, "1.zip"));
  for (auto [workers, piece] : {std::pair<std::size_t, std::size_t>{2, 5000}, {8, 1 << 20}, {0, 77777}}) {
    SCOPED_TRACE(workers);
    EXPECT_TRUE(read_file(streamed_package(dir, text, piece, {16384, workers}, "n.zip")) == one);
  }
  std::string path = dir.path("whole.zip");
  auto package = Package::create(path, {16384, 4});
  ASSERT_TRUE(package);
  ASSERT_TRUE(package->add_entry("content.xml", EntryMethod::Deflated, text));
  ASSERT_TRUE(package->finish());
  EXPECT_TRUE(read_file(path) == one);
}

// Entries built on all cores are the same bytes as entries added one by one, however many
// workers build them, including entries longer than a chunk.
TEST(package, built_entries_equal_entries_added_one_by_one) {
  TempDir dir;
  constexpr std::size_t COUNT = 37, CHUNK = 4096;
  auto text_of = [](std::size_t i) { return varied_text(i * 700); };
  auto name_of = [](std::size_t i) { return "Pages/" + std::to_string(i + 1) + ".fpage"; };
  std::string path = dir.path("one.zip");
  {
    auto package = Package::create(path, {CHUNK, 1});
    ASSERT_TRUE(package);
    for (std::size_t i = 0; i < COUNT; ++i)
      ASSERT_TRUE(package->add_entry(name_of(i), EntryMethod::Deflated, text_of(i)));
    ASSERT_TRUE(package->finish());
  }
  std::string expected = read_file(path);
  for (std::size_t workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    auto package = Package::create(path, {CHUNK, workers});
    ASSERT_TRUE(package);
    ASSERT_TRUE(package->add_built_entries(COUNT, [&](std::size_t i, std::string& name, std::string& content) {
      name = name_of(i);
      content = text_of(i);
    }));
    ASSERT_TRUE(package->finish());
    EXPECT_TRUE(read_file(path) == expected);
  }
  auto entries = read_package(path);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), COUNT);
  for (std::size_t i = 0; i < COUNT; ++i) EXPECT_TRUE((*entries)[i].content == text_of(i)) << i;
}

// Without ZIP64 the end record counts entries in 16 bits (0xFFFF meaning ZIP64): a package of
// more entries is refused before a byte of it is written, one of just as many reads back.
TEST(package, holds_at_most_65534_entries) {
  TempDir dir;
  auto name_of = [](std::size_t i, std::string& name, std::string& content) {
    name = std::to_string(i);
    content.clear();
  };
  for (std::size_t built : {PACKAGE_MAX_ENTRIES - 1, PACKAGE_MAX_ENTRIES}) {
    SCOPED_TRACE(built);
    std::string path = dir.path("many.zip");
    auto package = Package::create(path);
    ASSERT_TRUE(package) << package.error();
    auto written = write_package_entries(
        *package, {fixed_entry("mimetype", EntryMethod::Stored, "x"), built_entries(built, name_of)});
    if (built + 1 > PACKAGE_MAX_ENTRIES) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), "unsupported Zip archive: too many entries (more than 65,534) not supported");
      EXPECT_EQ(std::filesystem::file_size(path), 0u);
      continue;
    }
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(package->finish());
    auto entries = read_package(path);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(entries->size(), PACKAGE_MAX_ENTRIES);
  }
  // Entries added one by one are counted too.
  auto package = Package::create(dir.path("one_by_one.zip"));
  ASSERT_TRUE(package);
  for (std::size_t i = 0; i < PACKAGE_MAX_ENTRIES; ++i)
    ASSERT_TRUE(package->add_entry(std::to_string(i), EntryMethod::Stored, ""));
  auto one_more = package->add_entry("one more", EntryMethod::Stored, "");
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error(), "unsupported Zip archive: too many entries (more than 65,534) not supported");
}

TEST(package, deflate_actually_compresses) {
  TempDir dir;
  std::string text = varied_text(1'000'000);
  auto size = std::filesystem::file_size(streamed_package(dir, text, 65536, {}));
  EXPECT_LT(size, text.size() / 3);
}

TEST(package, a_missing_folder_gives_the_system_text_and_no_file) {
  TempDir dir;
  std::string path = dir.path("missing/out.zip");
  auto package = Package::create(path);
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A device that takes no byte: a failed write of an entry's content gives the system's text,
// a failure to finish the archive the archive writer's error text.
TEST(package, a_full_disk_is_an_error_never_success) {
  auto small = Package::create("/dev/full");
  ASSERT_TRUE(small) << small.error();
  ASSERT_TRUE(small->add_entry("mimetype", EntryMethod::Stored, "application/epub+zip"));
  auto finished = small->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "i/o error: No space left on device");
  auto large = Package::create("/dev/full");
  ASSERT_TRUE(large) << large.error();
  auto streamed = large->add_streamed_entry("content.xml", [](TextSink& sink) {
    for (int piece = 0; piece < 8; ++piece) {
      sink.text().append(noise(std::size_t{1} << 20));
      sink.commit();
    }
    return std::expected<void, std::string>();
  });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), "No space left on device");
}

TEST(zip_error_text, names_each_kind_of_archive_error) {
  const std::pair<ZipError, std::string_view> cases[] = {
      {{ZipErrorKind::Io, "Disk full"}, "i/o error: Disk full"},
      {{ZipErrorKind::InvalidArchive, "bad"}, "invalid Zip archive: bad"},
      {{ZipErrorKind::UnsupportedArchive, "large"}, "unsupported Zip archive: large"},
      {{ZipErrorKind::FileNotFound, ""}, "specified file not found in archive"},
      {{ZipErrorKind::InvalidPassword, ""}, "The password provided is incorrect"}};
  for (const auto& [error, text] : cases) EXPECT_EQ(zip_error_text(error), text);
}

}  // namespace
}  // namespace parlevo
