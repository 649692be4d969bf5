// The board's pages keep what came from outside as text, and its command line.
#include <gtest/gtest.h>

#include "board/options.h"
#include "board/pages.h"

namespace {

using namespace board;

BoardRow Row(const std::string& category, const std::string& name, int score) {
  BoardRow r;
  r.category = category;
  r.recordingId = 7;
  r.name = name;
  r.score = score;
  r.receivedAt = 1'800'000'000'000;
  return r;
}

TEST(Pages, NamesAreShownAsTextAndLinkedByTheirBytes) {
  const std::string page = BoardPage({Row("session", "<script>alert(1)</script>", 9), Row("session", "Väinö & \"x'", 4)}, true);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("Väinö &amp; &quot;x&#39;"), std::string::npos);
  EXPECT_NE(page.find("href=\"/name/V%C3%A4in%C3%B6%20%26%20%22x%27\""), std::string::npos);
  EXPECT_NE(page.find("href=\"/recording/7\""), std::string::npos);

  const std::string name = NamePage("<b>", {Row("offline", "<b>", 3)});
  EXPECT_EQ(name.find("<b>"), std::string::npos);
}

TEST(Pages, PlacesCountWithinEachCategory) {
  const std::string page = BoardPage({Row("session", "a", 9), Row("session", "b", 8), Row("offline", "c", 7)}, false);
  const std::size_t offline = page.find("Played offline");
  ASSERT_NE(offline, std::string::npos);
  EXPECT_NE(page.find("<td class=\"place\">2</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"place\">1</td>", offline), std::string::npos);
  EXPECT_EQ(page.find("Play for the world TOP 100"), std::string::npos) << "no game page here";
}

TEST(Options, AreReadOrRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: read
  } const cases[] = {
      {{"--listen", "[::1]:0", "--jobs", "4"}, ""},
      {{"hide", "12", "--reason", "a rude name"}, ""},
      {{"hide", "12"}, "hide needs --reason TEXT"},
      {{"hide", "x", "--reason", "r"}, "hide needs the number of a recording"},
      {{"--listen", "8080"}, "--listen takes HOST:PORT"},
      {{"--jobs", "0"}, "--jobs takes a whole number 1..256"},
      {{"--jobs"}, "--jobs needs a value"},
      {{"--frobnicate", "1"}, "unknown option '--frobnicate'"},
      {{"reverify", "--reason", "r"}, "--reason is not an option of reverify"},
      {{"worker", "--db", "postgresql://db.example/board", "--jobs", "8", "--lease-seconds", "10"}, ""},
      {{"worker", "--db", "postgresql://db.example/board", "--listen", "0.0.0.0:80"}, "--listen is not an option of worker"},
      {{"worker", "--jobs", "2"}, "worker needs --db, the store that serve nodes share"},
      {{"serve", "--jobs", "4", "--db", "postgresql://db.example/board"},
       "serve on a shared store verifies nothing itself: --jobs is an option of vaskaro-board worker"},
      {{"serve", "--db", "postgresql://db.example/board", "--keep-alive", "1000", "--trust-proxy", "10.0.0.1,::1"}, ""},
      {{"--trust-proxy", "front.example"}, "--trust-proxy takes IP addresses, not 'front.example'"},
      {{"--keep-alive", "0"}, "--keep-alive takes a whole number 1..100000"},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    EXPECT_EQ(ParseOptions(c.args, o, error), c.error.empty()) << c.args[0];
    EXPECT_EQ(error, c.error);
  }
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"serve", "--listen", "[::1]:0", "--db", "sqlite:/x.db"}, o, error));
  EXPECT_EQ(o.listenHost, "::1");
  EXPECT_EQ(o.listenPort, 0);
  EXPECT_EQ(o.db, "sqlite:/x.db");
  ASSERT_TRUE(ParseOptions({"serve", "--trust-proxy", "10.0.0.1,::1", "--keep-alive", "50"}, o, error));
  EXPECT_EQ(o.trustedProxies, (std::vector<std::string>{"10.0.0.1", "::1"}));
  EXPECT_EQ(o.keepAlive, 50);
  ASSERT_TRUE(ParseOptions({"worker", "--db", "postgresql://db.example/board"}, o, error));
  EXPECT_EQ(o.command, Command::kWorker);
}

TEST(Options, TheHelpFitsEightyColumnsWithEachMeaningBesideItsTerm) {
  const std::string help = Usage();
  std::size_t at = 0, lines = 0;
  while (at < help.size()) {
    const std::size_t end = help.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the help ends without a line's end";
    EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
    at = end + 1;
    ++lines;
  }
  EXPECT_GT(lines, 30u);
  // A long meaning goes on under its own column; the last row is a term alone.
  EXPECT_NE(help.find("  --keep-alive N          requests on one connection (default 1); more only\n"
                      "                          behind a front that buffers"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("  --help, --version\nExit status: 0"), std::string::npos) << help;
}

}  // namespace
