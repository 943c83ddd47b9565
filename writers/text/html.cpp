#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "engine/unicode.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::string_view STYLE_RULES[] = {
    "* { margin: 0; padding: 0; box-sizing: border-box; }",
    "body { font-family: 'Segoe UI', Roboto, Helvetica, Arial, sans-serif; background: #f0f2f5; color: #1c1e21; "
    "line-height: 1.4; padding: 2rem 1rem; }",
    ".container { max-width: 1000px; margin: 0 auto; background: #fff; border-radius: 8px; box-shadow: 0 2px 4px "
    "rgba(0,0,0,0.1); overflow: hidden; position: relative; z-index: 1; }",
    ".header { padding: 1rem 1.5rem; background: #fff; border-bottom: 1px solid #ddd; display: flex; "
    "justify-content: space-between; align-items: center; max-height: 70px; }",
    ".header h1 { font-size: 1.25rem; font-weight: 700; color: #1c1e21; margin: 0; align-items: center; display: "
    "flex; gap: 10px; }",
    ".header span { margin: 0; white-space: nowrap; }",
    ".messages { padding: 1.5rem; display: flex; flex-direction: column; gap: 1.5rem; background: #f0f2f5; }",
    ".sender-group { display: flex; flex-direction: column; gap: 0.5rem; padding-left: 1rem; border-left: 3px "
    "solid #bec3c9; }",
    ".msg-card { background: #fff; border: 1px solid #ddd; border-radius: 8px; padding: 0.75rem; display: flex; "
    "flex-direction: column; gap: 0.5rem; box-shadow: 0 1px 2px rgba(0,0,0,0.05); }",
    ".msg-card.sent { background: #e7f3ff; border-color: #bbdefb; }",
    ".meta-row { display: flex; align-items: center; gap: 0.75rem; font-size: 0.85rem; color: #65676b; "
    "border-bottom: 1px solid #eee; padding-bottom: 0.4rem; }",
    ".sender-name { font-weight: 700; color: #1c1e21; }",
    ".uid-tag { background: #f0f2f5; padding: 0.1rem 0.4rem; border-radius: 4px; font-family: monospace; "
    "font-size: 0.75rem; }",
    ".status-dot { width: 8px; height: 8px; border-radius: 50%; display: inline-block; }",
    ".status-dot.online { background: #31a24c; box-shadow: 0 0 4px #31a24c; }",
    ".status-dot.offline { background: #bec3c9; }",
    ".platform-icon { height: 16px; width: 16px; border-radius: 4px; }",
    ".timestamp { margin-left: auto; font-size: 0.75rem; color: #8a8d91; }",
    ".message-body { font-size: 0.95rem; color: #050505; white-space: pre-wrap; word-wrap: break-word; }",
    ".message-body.deleted { color: #fa3e3e; text-decoration: line-through; font-style: italic; }",
    ".footer { padding: 1rem; text-align: center; color: #8a8d91; font-size: 0.75rem; border-top: 1px solid #ddd; }",
};

constexpr std::string_view INDENT_16 = "                ";
constexpr std::string_view INDENT_12 = "            ";

// The icon's two images, empty unless the icon is an image data URL. The icon goes into the
// attribute escaped, so no icon text can end the attribute early.
struct IconImages {
  std::string header, card;
};

IconImages icon_images(std::string_view icon) {
  if (!is_image_data_url(icon)) return {};
  std::string src = xml_escape(icon);
  return {fmt::format(R"(<img src="{}" style="height: 32px; vertical-align: middle;" alt="Icon" />)", src),
          fmt::format(R"(<img src="{}" class="platform-icon" alt="Platform" />)", src)};
}

void append_page_head(std::string& out, const IconImages& icon) {
  fmt::format_to(std::back_inserter(out),
                 "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n"
                 "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                 "  <title>{}</title>\n  <style>\n",
                 EXPORT_TITLE);
  for (std::string_view rule : STYLE_RULES) fmt::format_to(std::back_inserter(out), "    {}\n", rule);
  fmt::format_to(std::back_inserter(out),
                 "  </style>\n</head>\n<body>\n  \n  <div class=\"container\">\n    \n"
                 "    <div class=\"header\">\n      <h1>{} {}</h1>\n"
                 "      <span style=\"font-size: 0.8rem; color: #65676b;\">{}</span>\n    </div>\n"
                 "    <div class=\"messages\">\n",
                 EXPORT_TITLE, icon.header, local_now_text(REPORT_TIME_PATTERN));
}

void append_page_tail(std::string& out) {
  fmt::format_to(std::back_inserter(out),
                 "\n    </div>\n    <div class=\"footer\">\n      <p>{}</p>\n    </div>\n  </div>\n</body>\n</html>",
                 GENERATOR_LINE);
}

void append_span(std::string& out, std::string_view open, std::string_view text) {
  out.append(INDENT_16);
  out.append(open);
  append_xml_escaped(out, text);
  out.append("</span>\n");
}

void append_card(std::string& out, const ChatRecord& record, std::string_view card_icon, FieldScratch& scratch) {
  out.append(is_received(record) ? "<div class=\"msg-card received\">\n" : "<div class=\"msg-card sent\">\n");
  out.append(INDENT_16);
  out.append("<div class=\"meta-row\">\n");
  out.append(INDENT_16);
  out.append(card_icon);
  out.push_back('\n');
  append_span(out, "<span class=\"sender-name\">", sender_name(record, scratch));
  append_span(out, "<span class=\"uid-tag\">ID: ", sender_id(record, scratch));
  out.append(INDENT_16);
  out.append(is_online_status(sender_status(record, scratch)) ? "<span class=\"status-dot online\"></span>\n"
                                                              : "<span class=\"status-dot offline\"></span>\n");
  append_span(out, "<span class=\"timestamp\">", first_field(record, TIMESTAMP_KEYS, scratch));
  out.append(INDENT_12);
  out.append("</div>\n");
  out.append(INDENT_16);
  out.append(is_deleted_record(record) ? "<div class=\"message-body deleted\">" : "<div class=\"message-body\">");
  append_xml_escaped(out, message_text(record, scratch));
  out.append("</div>\n");
  out.append(INDENT_12);
  out.append("</div>");
}

// Cards of adjacent records with the same sender (compared before escaping) share a group.
PieceResult append_cards(std::string& out, const RecordList& records, const PieceRange& range,
                         std::string_view card_icon) {
  FieldScratch scratch;
  std::string previous;
  if (range.begin > 0) previous = sender_name(records[range.begin - 1], scratch);
  PieceResult stop = range.each(out, [&](std::size_t r) {
    scratch.clear();
    std::string_view sender = sender_name(records[r], scratch);
    if (r == 0 || sender != previous) {
      if (r > 0) out.append("</div>");
      out.append("<div class=\"sender-group\">");
      previous = sender;
    }
    append_card(out, records[r], card_icon, scratch);
  });
  if (stop == records.size()) out.append("</div>");
  return stop;
}

}  // namespace

std::expected<void, std::string> write_html(const RecordList& records, const WriterArgs& args, Output& output) {
  TextSink& out = output.stream();
  IconImages images = icon_images(args.icon);
  append_page_head(out.text(), images);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_cards(piece, records, range, images.card);
  });
  if (!formatted) return formatted;
  append_page_tail(out.text());
  return {};
}

}  // namespace parlevo
