// The board's secrets: tokens and start times from the random source, the salt file, HMAC.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "board/secret.h"
#include "board_test_util.h"
#include "hosts/replay.h"

namespace {

using namespace board;

TEST(Secret, TokensAreFreshAndOfTheRecordingsTokenAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string t = NewToken();
    EXPECT_EQ(t.size(), 43u);
    EXPECT_TRUE(hosts::replay::IsSessionToken(t)) << t;
    EXPECT_TRUE(seen.insert(t).second) << "a token came twice";
  }
  std::set<std::uint32_t> hours;
  for (int i = 0; i < 500; ++i) {
    const std::uint32_t t = RandomTimeOfDay();
    EXPECT_LT(t, 24u * 360000u);
    hours.insert(t / 360000u);
  }
  EXPECT_GT(hours.size(), 20u) << "start times cover the day";
}

TEST(Secret, HmacMatchesTheStandardsTestVectors) {
  // RFC 4231, test cases 2 and 6 (a key longer than the block).
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HmacSha256Hex(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Secret, TheSaltIsMadeOnceForItsOwnerAlone) {
  board_testing::TempDir dir;
  const std::string path = dir / "board.db.salt";
  std::string salt, again, error;
  ASSERT_TRUE(LoadOrMakeSalt(path, salt, error)) << error;
  EXPECT_EQ(salt.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(LoadOrMakeSalt(path, again, error)) << error;
  EXPECT_EQ(again, salt);

  ::chmod(path.c_str(), 0644);
  EXPECT_FALSE(LoadOrMakeSalt(path, again, error));
  EXPECT_NE(error.find("can be read by others"), std::string::npos) << error;
  std::ofstream(dir / "short") << "abcd\n";
  ::chmod((dir / "short").c_str(), 0600);
  EXPECT_FALSE(LoadOrMakeSalt(dir / "short", again, error));
  EXPECT_FALSE(LoadOrMakeSalt(dir / "no-such-folder/salt", again, error));
}

}  // namespace
