#include "engine/exif.hpp"

#include <gtest/gtest.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"
#include "engine/keys.hpp"
#include "engine/records.hpp"

#include "tests/support/records.hpp"
#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
using parlevo::testing::records_of;
namespace fs = std::filesystem;

// The images in data/exif are 16x16 pictures whose camera fields were written with exiftool;
// odd-texts.jpg was then patched by hand (a blank date-time, a NUL between two model texts).
namespace {

const fs::path DATA = fs::path(PARLEVO_TEST_DATA) / "exif";
constexpr std::string_view CAMERA =
    R"( [EXIF: Captured: 2021-06-15 14:30:05 | Make: "Kestrel Optics" | Model: "KX-100"])";
constexpr std::string_view MAKE_ONLY = R"( [EXIF: Make: "Kestrel Optics"])";
constexpr std::string_view NO_MESSAGE = "<no message>";

// The "message" of the one record of `json` after the pass, or NO_MESSAGE.
std::string message_after_exif(std::string_view json, const std::optional<fs::path>& folder) {
  RecordList list = records_of(json);
  EXPECT_EQ(list.size(), 1u);
  Arena texts;
  ChatRecord& record = list.records.front();
  extract_exif(record, folder, texts);
  const Value* message = record.find(KEY_MESSAGE);
  if (message == nullptr) return std::string(NO_MESSAGE);
  return std::string(message->as_string());
}

std::string attachment_json(std::string_view key, const fs::path& path) {
  return "{\"text\":\"Look\",\"" + std::string(key) + "\":\"" + path.string() + "\"}";
}

std::string joined(std::string_view head, std::string_view tail) {
  std::string out(head);
  out += tail;
  return out;
}

// A folder of its own for files the test writes, removed at the end.
struct ScratchFolder {
  fs::path path = fs::temp_directory_path() / ("parlevo-exif-" + std::to_string(::getpid()));
  ScratchFolder() { fs::create_directories(path); }
  ~ScratchFolder() { fs::remove_all(path); }
  void write(const std::string& name, std::string_view bytes) const {
    std::ofstream(path / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

}  // namespace

TEST(extract_exif, attachment_keys_are_tried_in_this_order) {
  const std::string_view expected[] = {"file", "attachment", "image_path", "media", "content_uri", "path"};
  ASSERT_EQ(std::size(ATTACHMENT_KEYS.names), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(ATTACHMENT_KEYS.names[i], expected[i]);
}

TEST(extract_exif, reads_each_container) {
  for (const char* name : {"camera.jpg", "camera.tif", "camera.png", "camera.webp", "camera.heic"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(message_after_exif(attachment_json("file", name), DATA), joined("Look", CAMERA));
  }
}

TEST(extract_exif, keeps_the_record_without_usable_attachment) {
  struct Case {
    std::string_view json;
  };
  const Case cases[] = {
      {R"({"text":"Look","file":"missing.jpg"})"},
      {R"({"text":"Look","file":"plain.jpg"})"},      // no EXIF data
      {R"({"text":"Look","file":"no-fields.jpg"})"},  // EXIF without the three fields
      {R"({"text":"Look","file":"damaged.jpg"})"},
      {R"({"text":"Look","file":"damaged.heic"})"},
      {R"({"text":"Look","file":"notes.txt"})"},
      {R"({"text":"Look","file":""})"},  // the folder itself
      {R"({"text":"Look","file":"."})"},
      {R"({"text":"Look","file":"camera.jpg\u0000.txt"})"},
      {R"({"text":"Look","file":5,"media":["camera.jpg"],"path":{"p":"camera.jpg"}})"},
      {R"({"text":"Look","picture":"camera.jpg"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(message_after_exif(c.json, DATA), NO_MESSAGE);
  }
  EXPECT_EQ(message_after_exif(R"({"message":"Hi","file":"plain.jpg"})", DATA), "Hi");
}

TEST(extract_exif, changes_nothing_for_inline_data) {
  EXPECT_EQ(message_after_exif(attachment_json("file", DATA / "camera.jpg"), std::nullopt), NO_MESSAGE);
}

TEST(extract_exif, uses_the_first_attachment_with_camera_data) {
  struct Case {
    std::string_view json, expected_suffix;
  };
  const Case cases[] = {
      {R"({"text":"A","file":"missing.jpg","attachment":"camera.jpg"})", CAMERA},
      {R"({"text":"A","file":"plain.jpg","path":"camera.jpg"})", CAMERA},
      {R"({"text":"A","content_uri":7,"path":"camera.jpg"})", CAMERA},
      {R"({"text":"A","image_path":"make-only.jpg","media":"camera.jpg"})", MAKE_ONLY},
      // the order of the keys decides, not the order of the record's fields
      {R"({"text":"A","path":"camera.jpg","file":"make-only.jpg"})", MAKE_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(message_after_exif(c.json, DATA), joined("A", c.expected_suffix));
  }
}

TEST(extract_exif, appends_to_the_message_text_of_the_record) {
  struct Case {
    std::string_view json, expected_prefix;
  };
  const Case cases[] = {
      {R"({"message":"Hi","text":"other","file":"camera.jpg"})", "Hi"},
      {R"({"text":"Only text","file":"camera.jpg"})", "Only text"},
      {R"({"sender":"Ann","file":"camera.jpg"})", "[No conversation content found]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(message_after_exif(c.json, DATA), joined(c.expected_prefix, CAMERA));
  }
}

TEST(extract_exif, leaves_the_text_field_alone) {
  RecordList list = records_of(R"({"text":"Only text","file":"camera.jpg"})");
  Arena texts;
  extract_exif(list.records.front(), DATA, texts);
  EXPECT_EQ(list.records.front().find("text")->as_string(), "Only text");
}

TEST(extract_exif, renders_the_raw_field_values) {
  struct Case {
    const char* file;
    std::string_view expected_suffix;
  };
  const Case cases[] = {
      // blank date-time; quote, backslash and UTF-8 bytes in Make; two NUL-separated Model texts
      {"odd-texts.jpg",
       R"( [EXIF: Captured: unknown | Make: "Kestrel \"Pro\" \\ Optik \xc3\xa9" | Model: "KX", "ALT"])"},
      {"make-only.jpg", MAKE_ONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(message_after_exif(attachment_json("file", c.file), DATA), joined("Look", c.expected_suffix));
  }
}

TEST(extract_exif, finds_files_by_relative_and_absolute_paths) {
  struct Case {
    fs::path folder, text;
  };
  const Case cases[] = {
      {DATA, "camera.jpg"},
      {DATA.parent_path(), "exif/camera.jpg"},
      {DATA, "../exif/camera.jpg"},
      {"/nonexistent-folder", DATA / "camera.jpg"},  // an absolute text stands for itself
      {"", fs::relative(DATA / "camera.jpg")},       // no folder: the working folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string() + " + " + c.text.string());
    EXPECT_EQ(message_after_exif(attachment_json("file", c.text), c.folder), joined("Look", CAMERA));
  }
}

// Cut-off and overwritten images must be skipped, never crash, hang or leak.
TEST(extract_exif, skips_cut_and_corrupted_images) {
  const ScratchFolder scratch;
  for (const char* name : {"camera.jpg", "camera.tif", "camera.png", "camera.webp", "camera.heic"}) {
    const std::string image = read_file(DATA / name);
    ASSERT_FALSE(image.empty()) << name;
    for (std::size_t at = 0; at < image.size(); at += 3) {
      std::string corrupted = image;
      corrupted[at] = static_cast<char>(corrupted[at] ^ 0xA5);
      scratch.write("cut", std::string_view(image).substr(0, at));
      scratch.write("corrupted", corrupted);
      for (const char* variant : {"cut", "corrupted"}) {
        SCOPED_TRACE(std::string(name) + " " + variant + " at " + std::to_string(at));
        const std::string message = message_after_exif(attachment_json("file", variant), scratch.path);
        EXPECT_TRUE(message == NO_MESSAGE || message.ends_with("]")) << message;
      }
    }
  }
}

TEST(extract_exif, reads_files_on_several_threads_at_once) {
  prepare_exif_reader();
  const char* const names[] = {"camera.jpg", "camera.tif", "camera.png", "camera.webp", "camera.heic", "plain.jpg"};
  std::string json = "[";
  for (std::size_t i = 0; i < 240; ++i)
    json += std::string(i ? "," : "") + attachment_json("file", names[i % std::size(names)]);
  json += "]";
  RecordList list = records_of(json);
  ASSERT_EQ(list.size(), 240u);
  tbb::enumerable_thread_specific<Arena> texts;
  tbb::parallel_for(std::size_t{0}, list.size(),
                    [&](std::size_t i) { extract_exif(list.records[i], DATA, texts.local()); });
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(i);
    const Value* message = list.records[i].find(KEY_MESSAGE);
    if (i % std::size(names) == std::size(names) - 1)
      EXPECT_EQ(message, nullptr);
    else
      EXPECT_EQ(message->as_string(), joined("Look", CAMERA));
  }
}
