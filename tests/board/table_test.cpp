// Score tables read by the game's rules, and the entries a session added.
#include <gtest/gtest.h>

#include "board/table.h"

namespace {

using namespace board;

// A table's file from its scores and names (CR LF, the checksum of the first characters).
std::string TableFile(const std::vector<std::string>& scores, const std::vector<std::string>& names) {
  std::string text;
  int checksum = 0;
  for (const auto* list : {&scores, &names}) {
    for (const std::string& line : *list) {
      text += line + "\r\n";
      // The cast matters for names that begin with a byte above 127: as a signed char it would
      // lower the sum. An empty line has no first character and adds nothing.
      if (!line.empty()) checksum += static_cast<unsigned char>(line[0]);
    }
  }
  return text + std::to_string(checksum) + "\r\n";
}

std::vector<std::string> Repeat(const std::string& s, int n) { return std::vector<std::string>(n, s); }

// Its checksum is 10 * 48 for the "0" lines plus 10 * 78 for the "N" of the names, 1260 in all.
// The wrong-checksum case below cuts off those last six bytes, "1260" with CR LF, and puts 1261
// there.
const std::string kReset = TableFile(Repeat("0", 10), Repeat("Nivalux", 10));

TEST(ScoreTable, IsReadAsTheGameReadsIt) {
  std::vector<std::string> scores = Repeat("0", 10);
  // A leading blank, a $ for hexadecimal and a plus sign are all taken as part of a number: $2A is
  // 2 * 16 + 10 = 42.
  scores[0] = " 42";
  scores[1] = "$2A";
  scores[2] = "+7";
  std::vector<std::string> names = Repeat("Nivalux", 10);
  names[0] = "V\x84in\x94";
  const auto table = ReadScoreTable(TableFile(scores, names));
  ASSERT_TRUE(table);
  // The name keeps its code page 437 bytes here; turning them into UTF-8 is left to DisplayName.
  EXPECT_EQ((*table)[0], (TableEntry{42, "V\x84in\x94"}));
  EXPECT_EQ((*table)[1].score, 42);
  EXPECT_EQ((*table)[2].score, 7);

  struct Case {
    const char* what;
    // TableFile works out a matching checksum for "4 2" and for the name with Ctrl-Z too, so those
    // files are refused for the line itself and not for their sum.
    std::string file;
  } const refused[] = {
      {"a score that is not a number", TableFile({"4 2", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, Repeat("N", 10))},
      {"a wrong checksum", kReset.substr(0, kReset.size() - 6) + "1261\r\n"},
      {"lines ending in LF alone", "0\n0\n0\n0\n0\n0\n0\n0\n0\n0\n"},
      {"a Ctrl-Z in a name", TableFile(Repeat("0", 10), {"Ni\x1a", "N", "N", "N", "N", "N", "N", "N", "N", "N"})},
      {"nothing", ""},
  };
  for (const Case& c : refused) EXPECT_FALSE(ReadScoreTable(c.file)) << c.what;
}

TEST(ScoreTable, NewEntriesAreThoseTheTableDidNotHave) {
  const std::vector<TableEntry> before = {{9, "A"}, {5, "B"}, {5, "B"}, {1, "C"}};
  const std::vector<TableEntry> after = {{9, "A"}, {7, "D"}, {5, "B"}, {5, "B"}, {5, "B"}};
  // Equal entries are counted, not just looked up: 5 B stands twice before and three times after,
  // so one of them is new. The result keeps the order of the later table, and 1 C, which dropped
  // out, is not reported.
  EXPECT_EQ(NewEntries(before, after), (std::vector<TableEntry>{{7, "D"}, {5, "B"}}));
  EXPECT_TRUE(NewEntries(after, after).empty());
}

TEST(ScoreTable, ASessionsEntriesComeFromTheTableItsPlaybackSaved) {
  std::vector<std::string> scores = Repeat("0", 10);
  scores[0] = "12";
  std::vector<std::string> names = Repeat("Nivalux", 10);
  names[0] = "<script>";
  const std::string played = TableFile(scores, names);
  // An entry needs both a start table that can be read and a saved one. With /top10 the result is
  // empty even though the saved table holds one more "0 Nivalux" than the start, so there the
  // arguments decide and not the comparison.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool startFound;
    std::string start;
    std::optional<std::string> saved;
    // Entry takes the name first, while TableEntry takes the score first.
    std::vector<Entry> entries;
  } const cases[] = {
      {"a game with an entry", {}, true, kReset, played, {{"<script>", 12}}},
      {"no table saved", {}, true, kReset, std::nullopt, {}},
      {"no table at the start", {}, false, "", played, {}},
      {"a start table the game refuses", {}, true, "garbage", played, {}},
      {"the reset of the TOP 10", {"/top10"}, true, played, kReset, {}},
      {"nothing new", {}, true, played, played, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Entry> got = SessionEntries(c.args, c.startFound, c.start, c.saved);
    // This has to stop the test when the sizes differ, because the loop below uses got's size to
    // index the expected entries.
    ASSERT_EQ(got.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.entries[i].name) << c.what;
      EXPECT_EQ(got[i].score, c.entries[i].score) << c.what;
    }
  }
}

TEST(ScoreTable, NamesAreShownInUtf8FromCodePage437) {
  EXPECT_EQ(DisplayName("V\x84in\x94"), "Väinö");
  // The length is given because the text holds a NUL. Control codes come out as the signs the code
  // page draws for them, and NUL as a space.
  EXPECT_EQ(DisplayName(std::string("\x01\x00\xdb", 3)), "☺ █");
}

}  // namespace
