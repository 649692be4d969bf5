// Putting a new score and name into the ten-entry table.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "game/scores.h"

namespace {

using Values = std::array<std::int16_t, 10>;
using Names = std::array<std::string, 10>;

// Table entries count from 1 and the arrays from 0, hence the i - 1. The names n1 to n10 record
// where each entry started, so the expected names show how far it moved.
game::ScoreTable Table(const Values& values) {
  game::ScoreTable table;
  for (int i = 1; i <= 10; ++i) {
    table.scoreValue[i] = values[i - 1];
    table.scoreText[i].Assign(std::to_string(values[i - 1]));
    table.name[i].Assign("n" + std::to_string(i));
  }
  return table;
}

// label also becomes part of the test's name through the lambda at the end of the instantiation,
// so it must be unique and consist of letters, digits or underscores.
struct InsertCase {
  const char* label;
  Values before;
  std::int16_t score;
  Values after;
  Names names;  // N is the new name
};

// GoogleTest finds this by argument lookup and prints the label for a failing case; without it the
// raw bytes of the struct would appear.
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.label; }

class InsertScore : public testing::TestWithParam<InsertCase> {};

TEST_P(InsertScore, PlacesTheEntryAndRewritesTheTexts) {
  const InsertCase& c = GetParam();
  game::ScoreTable table = Table(c.before);
  game::InsertScore(table, c.score, "N");
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(table.scoreValue[i], c.after[i - 1]) << "entry " << i;
    EXPECT_EQ(table.scoreText[i].View(), std::to_string(c.after[i - 1])) << "entry " << i;
    EXPECT_EQ(table.name[i].View(), c.names[i - 1]) << "entry " << i;
  }
}

// Holds equal scores in the middle and zeros at the end. A new 40 goes below both old ones to
// entry 4, and a 1 goes to entry 8, ahead of the zeros.
const Values kMixed = {50, 40, 40, 30, 20, 10, 5, 0, 0, 0};

// A new score goes above strictly lower ones, and the last entry drops out. In the unsorted case,
// 5 beats the zeros at 10, 8, 6, 4 and 2. Inserting in that order, bottom to top, pushes the first
// two copies off the end again, so N remains at entries 2, 5 and 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertScore,
    testing::Values(
        InsertCase{"BelowEqualScores", kMixed, 40, {50, 40, 40, 40, 30, 20, 10, 5, 0, 0},
                   {"n1", "n2", "n3", "N", "n4", "n5", "n6", "n7", "n8", "n9"}},
        InsertCase{"AheadOfZeros", kMixed, 1, {50, 40, 40, 30, 20, 10, 5, 1, 0, 0},
                   {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "N", "n8", "n9"}},
        InsertCase{"NewBest", kMixed, 99, {99, 50, 40, 40, 30, 20, 10, 5, 0, 0},
                   {"N", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}},
        InsertCase{"LastPlace", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 1, {9, 8, 7, 6, 5, 4, 3, 2, 1, 1},
                   {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "N"}},
        InsertCase{"ResetTable", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   {"N", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}},
        InsertCase{"EqualToBest", {7, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 7, {7, 7, 3, 3, 3, 3, 3, 3, 3, 3},
                   {"n1", "N", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"}},
        InsertCase{"Negative", {5, 0, -1, -2, -3, -4, -5, -6, -7, -9}, -8, {5, 0, -1, -2, -3, -4, -5, -6, -7, -8},
                   {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "N"}},
        // Out of order: every test that holds inserts, so the name lands five times.
        InsertCase{"OutOfOrderNotSorted", {10, 0, 10, 0, 10, 0, 10, 0, 10, 0}, 5, {10, 5, 0, 10, 5, 0, 10, 5, 0, 10},
                   {"n1", "N", "n2", "n3", "N", "n4", "n5", "N", "n6", "n7"}}),
    [](const testing::TestParamInfo<InsertCase>& p) { return std::string(p.param.label); });

// Each odd spelling stands for the value that Table stored beside it, such as "$10" for 16, so
// text and value agree. The new 100 moves everything down one place, and the -1 drops out.
TEST(InsertScoreTexts, EveryTextIsWrittenAsPlainDecimal) {
  game::ScoreTable table = Table({42, 40, 16, 7, 5, 4, 3, 2, 1, -1});
  const std::array<const char*, 10> forms = {" 42", "+40", "$10", "0007", "5", "4", "3", "2", "1", "-$1"};
  for (int i = 1; i <= 10; ++i) table.scoreText[i] = forms[i - 1];
  game::InsertScore(table, 100, "N");
  const std::array<const char*, 10> plain = {"100", "42", "40", "16", "7", "5", "4", "3", "2", "1"};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(table.scoreText[i].View(), plain[i - 1]) << i;
}

}  // namespace
