#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

const std::string JOB_HEAD =
    "\x1B"
    "E\x1B&l26A\x1B(s1p12v0s0b16602T";
const std::string JOB_TAIL =
    "\x1B"
    "E";

std::string pcl_of(std::string_view json) { return text_of(write_pcl, records_of(json)); }

}  // namespace

TEST(write_pcl, empty_list_gives_the_28_byte_job) {
  std::string job = pcl_of("[]");
  EXPECT_EQ(job, JOB_HEAD + JOB_TAIL);
  EXPECT_EQ(job.size(), 28u);
}

TEST(write_pcl, writes_three_lines_per_record) {
  EXPECT_EQ(pcl_of(R"([{"sender":"Ann","id":7,"status":"online","text":"hi"},
                       {"sender":"Ann","id":7,"status":"online","text":"hi","from_me":true},
                       {"text":"x"}])"),
            JOB_HEAD + "[Recv] Ann: (ID: 7 | Status: online)\r\n  hi\r\n\r\n" + std::string(40, ' ') +
                "[Sent] Ann: (ID: 7 | Status: online)\r\n  hi\r\n\r\n"
                "[Recv] Unknown: (ID: N/A | Status: offline)\r\n  x\r\n\r\n" +
                JOB_TAIL);
}

TEST(write_pcl, control_characters_become_spaces) {
  EXPECT_EQ(pcl_of(R"([{"sender":"A\tB","status":"a\u001bb","text":"a\nb\r\u007f\u0085\u009f\u00a0\u00e9"}])"),
            JOB_HEAD + "[Recv] A B: (ID: N/A | Status: a b)\r\n  a b    \u00a0\u00e9\r\n\r\n" + JOB_TAIL);
}
