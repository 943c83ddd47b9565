#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "writers/documents/icon.hpp"
#include "writers/documents/typeset.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::string_view PDF_AUTHOR = "TollMarch Parlevo";
constexpr std::string_view ICON_FILE = "icon.png", ICON_PATH = "/icon.png";
constexpr std::string_view WHITE = "white";

// The page head: {logo} is the icon's path among the in-memory files, or empty for no logo.
constexpr std::string_view PDF_PAGE_TEMPLATE =
    "page title=\"{title}\" author=\"{author}\" logo=\"{logo}\" generated=\"{generated}\"\n";
// One record. {alignment}, {fill} and {status_colour} are the writer's own values; the four
// record texts are escaped into their literals.
constexpr std::string_view PDF_BUBBLE_TEMPLATE =
    "bubble align={alignment} fill={fill} status={status_colour} sender=\"{sender}\" id=\"{id}\" time=\"{time}\" "
    "text=\"{text}\"\n";

void append_bubble(std::string& markup, const ChatRecord& record, FieldScratch& scratch) {
  scratch.clear();
  bool own = !is_received(record);
  fmt::format_to(
      std::back_inserter(markup), PDF_BUBBLE_TEMPLATE, fmt::arg("alignment", own ? "right" : "left"),
      fmt::arg("fill", own ? OWN_BUBBLE_COLOR : WHITE),
      fmt::arg("status_colour", is_online_status(sender_status(record, scratch)) ? ONLINE_COLOR : OFFLINE_COLOR),
      fmt::arg("sender", escape_typeset_text(sender_name(record, scratch))),
      fmt::arg("id", escape_typeset_text(sender_id(record, scratch))),
      fmt::arg("time", escape_typeset_text(first_field(record, TIMESTAMP_KEYS, scratch))),
      fmt::arg("text", escape_typeset_text(message_text(record, scratch))));
}

}  // namespace

std::expected<void, std::string> write_pdf(const RecordList& records, const WriterArgs& args, Output& output) {
  auto image = icon_image(args.icon);
  if (!image) return std::unexpected(std::move(image.error()));
  VirtualFiles files;
  std::string logo;
  if (*image) {
    files.emplace(ICON_FILE, std::move(**image));
    logo = ICON_PATH;
  }
  std::string generated = local_time_text(clock_now(), REPORT_TIME_PATTERN);
  std::string markup = fmt::format(PDF_PAGE_TEMPLATE, fmt::arg("title", escape_typeset_text(EXPORT_TITLE)),
                                   fmt::arg("author", escape_typeset_text(PDF_AUTHOR)), fmt::arg("logo", logo),
                                   fmt::arg("generated", escape_typeset_text(generated)));
  TypesetWorld world = build_typeset_world(std::move(markup), std::move(files));
  FieldScratch scratch;
  return compile_typeset_pdf(
      world, records.size(),
      [&](std::size_t index, std::string& block) { append_bubble(block, records[index], scratch); }, output.stream());
}

}  // namespace parlevo
