#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

const std::string LATEX_HEAD =
    "\\documentclass[11pt,a4paper]{article}\n\\usepackage[utf8]{inputenc}\n\\usepackage[T1]{fontenc}\n"
    "\\usepackage{longtable}\n\\usepackage{geometry}\n\\usepackage{booktabs}\n\\usepackage{hyperref}\n"
    "\\geometry{margin=1in}\n\n\\title{Chat Export}\n\\author{Chat Conversion Engine v3.0.0}\n"
    "\\date{May 01, 2024}\n\n\\begin{document}\n\\maketitle\n\n\\section*{Summary}\n";

std::string document(int n, std::string_view rows) {
  return LATEX_HEAD + "This document contains \\textbf{" + std::to_string(n) +
         "} chat records exported.\n\n\\section*{Chat Log}\n\n\\begin{longtable}{p{4cm}p{3cm}p{8cm}}\n\\toprule\n"
         "\\textbf{Sender (ID) [Status]} & \\textbf{Timestamp} & \\textbf{Message} \\\\\n\\midrule\n\\endhead\n" +
         std::string(rows) + "\\bottomrule\n\\end{longtable}\n\n\\vspace{1cm}\\noindent\\textit{End of export. " +
         std::to_string(n) + " records processed.}\n\\end{document}";
}

std::string latex_of(std::string_view json) {
  FixedClock clock;
  std::string tex = text_of(write_latex, records_of(json));
  keep_output(tex, "tex");
  return tex;
}

struct EscapeCase {
  std::string_view json_text, written;
};

// JSON string bodies and what the table shows of them.
constexpr EscapeCase ESCAPE_CASES[] = {
    {"R&D_team", "R\\&D\\_team"}, {"50% of $10 #1", "50\\% of \\$10 \\#1"},        {"a\\\\b", "a\\textbackslash{}b"},
    {"a{b}", "a\\{b\\}"},         {"~^", "\\textasciitilde{}\\textasciicircum{}"},
};

}  // namespace

TEST(write_latex, empty_list_gives_the_whole_document_with_zero_records) { EXPECT_EQ(latex_of("[]"), document(0, "")); }

TEST(write_latex, puts_the_head_on_the_side_of_the_sender) {
  EXPECT_EQ(latex_of(R"([
    {"sender":"Ann","uid":"7","status":"away","timestamp":"2024-05-01 10:00","text":"hi"},
    {"sender":"Me","from_me":true,"status":"do_not_disturb","text":"two\nlines"},
    {"text":"x","status":"a~b"}])"),
            document(3,
                     "\\textbf{Ann} (ID: 7) [AWAY] & \\textit{2024-05-01 10:00} & \\\\\n & & hi \\\\\n\\midrule\n"
                     " & \\textit{} & \\textbf{Me} (ID: N/A) [DO\\_NOT\\_DISTURB] \\\\\n & & two\nlines \\\\\n"
                     "\\midrule\n"
                     "\\textbf{Unknown} (ID: N/A) [A\\textasciitilde{}B] & \\textit{} & \\\\\n & & x \\\\\n"
                     "\\midrule\n"));
}

TEST(write_latex, escapes_the_ten_special_characters) {
  for (const auto& c : ESCAPE_CASES) {
    SCOPED_TRACE(c.json_text);
    std::string json =
        "[{\"sender\":\"" + std::string(c.json_text) + "\",\"text\":\"" + std::string(c.json_text) + "\"}]";
    std::string tex = latex_of(json);
    EXPECT_NE(tex.find("\\textbf{" + std::string(c.written) + "} (ID: N/A) [OFFLINE]"), std::string::npos);
    EXPECT_NE(tex.find(" & & " + std::string(c.written) + " \\\\\n"), std::string::npos);
  }
}

// The reader check compiles this one: Latin-1 letters through inputenc and T1.
TEST(write_latex, latin1_sample) {
  std::string tex =
      latex_of(R"([{"sender":"Jos\u00e9","text":"Gr\u00fc\u00dfe aus K\u00f6ln, \u00e7a va? \u00a3 \u00bd"},
                                 {"sender":"Me","from_me":true,"text":"Sch\u00f6n!"}])");
  EXPECT_NE(tex.find("\\textbf{Jos\u00e9}"), std::string::npos);
}
