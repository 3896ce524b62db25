/*
 * Checks the signed-out stamp from its text form up to the file on disk: how it is parsed, how the
 * next one is chosen and how the file is replaced. A reading of 0 stands for no usable stamp. The
 * last two tests run the writer as a separate process, one reading while it writes and the other
 * killing it between steps.
 */
#include "shared-signin/src/stamp.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "child_process.hpp"

namespace kelto::shared_signin {
namespace {

TEST(StampTest, Parsing) {
  struct Case {
    std::string text;
    std::int64_t stamp;
  };
  // After trimming, the rest must be an optional sign and ASCII digits that fit 64 signed bits;
  // anything else gives 0 and is not clamped. Some literals are split because a hex escape takes
  // in the digits after it: \xFF2 in one piece would be a single escape.
  const Case cases[] = {
      {"1767225600123\n", 1767225600123},
      {"  +42\r\n", 42},
      {"-7", -7},
      {"\xC2\xA0"
       "42\xE2\x80\x83",
       42},  // Unicode white space is trimmed too
      {"0042", 42},
      {"42abc", 0},
      {"4 2", 0},
      {"", 0},
      {" \n", 0},
      {"+", 0},
      {"-", 0},
      {"+-4", 0},
      {"12345678901234567890", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", 0},
      {"4\xFF"
       "2",
       0},
      {"42\xFF", 0},
      {"\xD9\xA4\xD9\xA2", 0},  // Arabic-Indic digits are not decimal digits here
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stamp(c.text), c.stamp) << c.text;
}

TEST(StampTest, NextStampGrows) {
  // The result is the larger of the current time and the previous stamp plus one.
  EXPECT_EQ(next_stamp(1000, 0), 1000);
  EXPECT_EQ(next_stamp(1000, 1000), 1001);  // same millisecond
  EXPECT_EQ(next_stamp(1000, 5000), 5001);  // a stamp from the future
  EXPECT_EQ(next_stamp(1000, -7), 1000);
  const auto max = std::numeric_limits<std::int64_t>::max();
  // One more would overflow, so the largest value is the one case that stays put.
  EXPECT_EQ(next_stamp(1000, max), max);
}

TEST(StampTest, FileReadAndWrite) {
  testing::TempDir temp;
  const SigninDir dir{temp.path() + "/signin", false};
  EXPECT_EQ(signed_out_at(dir), 0);  // neither folder nor file
  ASSERT_TRUE(write_stamp(dir, 1767225600123));
  std::ifstream in(dir.path / STAMP_FILE_NAME, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "1767225600123\n");
  EXPECT_EQ(signed_out_at(dir), 1767225600123);
  // Writing accepts a smaller value; growth is the work of next_stamp.
  ASSERT_TRUE(write_stamp(dir, -3));
  EXPECT_EQ(signed_out_at(dir), -3);
}

TEST(StampTest, LinksAreNotFollowed) {
  testing::TempDir temp;
  const SigninDir dir{temp.path(), false};
  { std::ofstream(temp.path() + "/elsewhere") << "99\n"; }
  std::filesystem::create_symlink(temp.path() + "/elsewhere", dir.path / STAMP_FILE_NAME);
  EXPECT_EQ(signed_out_at(dir), 0);
  EXPECT_FALSE(write_stamp(dir, 5));
  std::ifstream in(temp.path() + "/elsewhere");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "99");
}

// A writer in another process replaces the stamp whole: a reader meanwhile never sees it go
// back, as it would when it met an empty or half-written file (0, or fewer digits).
TEST(StampFileTest, ReadersDuringWritesSeeOnlyWholeStamps) {
  testing::TempDir temp;
  const SigninDir dir{temp.path() + "/signin", false};
  constexpr std::int64_t first = 1767225600000;
  ASSERT_TRUE(write_stamp(dir, first - 1));
  auto writer = testing::spawn({STAMP_HELPER, dir.path.string(), std::to_string(first), "1000"});
  ASSERT_TRUE(writer.has_value()) << writer.error();
  std::int64_t newest = first - 1;
  std::vector<std::int64_t> went_back;
  std::optional<int> code;
  // A zero wait polls without blocking. The optional stays empty while the writer runs, and an
  // exit code of 0 still fills it and ends the loop.
  while (!(code = writer->wait_for(std::chrono::milliseconds(0)))) {
    const std::int64_t read = signed_out_at(dir);
    if (read < newest) {
      went_back.push_back(read);
    } else {
      newest = read;
    }
  }
  EXPECT_EQ(code, 0);
  // gtest evaluates the streamed message just on failure, so front() isn't called on an empty
  // vector.
  EXPECT_TRUE(went_back.empty()) << went_back.size() << " reads went back, the first to "
                                 << went_back.front();
  EXPECT_EQ(signed_out_at(dir), first + 999);
}

// A writer killed between any two of its steps leaves the old stamp or the new one, and the
// next write still succeeds.
TEST(StampFileTest, AWriterKilledHalfWayLeavesAWholeStamp) {
  struct Case {
    const char* step;
    bool new_stamp;
  };
  // The rename makes the new stamp visible; a kill before it leaves the old one.
  const Case cases[] = {
      {"opened", false}, {"written", false}, {"synced", false}, {"renamed", true}};
  testing::TempDir temp;
  const SigninDir dir{temp.path() + "/signin", false};
  std::int64_t stamp = 500;
  for (const auto& c : cases) {
    ASSERT_TRUE(write_stamp(dir, stamp));
    testing::SpawnOptions options;
    options.pipe_stdout = true;
    auto writer = testing::spawn(
        {STAMP_HELPER, dir.path.string(), std::to_string(stamp + 1), "stop-at", c.step}, options);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // The helper prints this line and then pauses, so the kill below lands at the wanted step.
    ASSERT_EQ(writer->read_line(std::chrono::seconds(30)), std::string("at ") + c.step);
    ASSERT_EQ(::kill(writer->pid(), SIGKILL), 0);
    EXPECT_EQ(writer->wait(), 128 + SIGKILL);
    EXPECT_EQ(signed_out_at(dir), c.new_stamp ? stamp + 1 : stamp) << c.step;
    // Steps past both outcomes: round one has 500 on disk and 501 in the helper, so round two
    // starts at 502.
    stamp += 2;
  }
  ASSERT_TRUE(write_stamp(dir, stamp));
  EXPECT_EQ(signed_out_at(dir), stamp);
}

}  // namespace
}  // namespace kelto::shared_signin
