// The web page's icons: committed beside the page, and what the asset tool draws now; the
// favicon an ICO file of PNG pictures of the sizes it names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "asset_files.h"

namespace {

using assets_test::kAssetsDir;
using assets_test::ReadBytes;
namespace fs = std::filesystem;

const std::string kPageDir = VASKARO_WEB_PAGE_DIR;
const char* const kIcons[] = {"favicon.ico", "icon-180.png", "icon-192.png", "icon-512.png"};

// Takes the highest byte first, going down: the bytes 34 12 (hex) give 0x1234. The result holds at
// most four bytes.
unsigned Little(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  unsigned v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}
unsigned Big32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (unsigned{b[at]} << 24) | (unsigned{b[at + 1]} << 16) | (unsigned{b[at + 2]} << 8) | b[at + 3];
}
const std::vector<std::uint8_t> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

TEST(WebIcons, ToolDrawsExactlyTheCommittedIcons) {
  // An array, not a pointer to a literal, because mkdtemp writes the directory's name over the
  // X's.
  char pattern[] = "/tmp/vaskaro-mkicon-XXXXXX";
  const fs::path out = ::mkdtemp(pattern);
  const std::string command = std::string("'") + VASKARO_MKICON + "' --web '" + kAssetsDir + "/palette.txt' '" + kAssetsDir +
                              "/pictures/tolpi1.txt' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : kIcons) {
    const auto built = ReadBytes((out / name).string());
    // ReadBytes gives an empty vector for a file it cannot open, so without this check two absent
    // files would compare equal.
    EXPECT_FALSE(built.empty()) << name;
    EXPECT_EQ(built, ReadBytes(kPageDir + "/" + name))
        << name << " is not what the asset tool draws: cmake --build build --target web_icons_update";
  }
  fs::remove_all(out);
}

TEST(WebIcons, FaviconHoldsAPngOfEachSizeItNames) {
  const auto ico = ReadBytes(kPageDir + "/favicon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(Little(ico, 0, 2), 0u);  // reserved
  EXPECT_EQ(Little(ico, 2, 2), 1u);  // an icon
  const unsigned count = Little(ico, 4, 2);
  ASSERT_EQ(count, 3u);
  // The directory is 6 bytes and then 16 for each picture, 54 for three; the entries read below
  // lie within it.
  ASSERT_GE(ico.size(), 6u + 16u * count);
  const unsigned kSizes[] = {16, 32, 48};
  for (unsigned i = 0; i < count; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(ico[entry], kSizes[i]);
    EXPECT_EQ(ico[entry + 1], kSizes[i]);
    const unsigned length = Little(ico, entry + 8, 4);
    const unsigned offset = Little(ico, entry + 12, 4);
    // Added as size_t so that a large offset and length cannot wrap round in 32 bits. It must hold
    // before the iterators below are formed.
    ASSERT_LE(std::size_t{offset} + length, ico.size());
    const std::vector<std::uint8_t> png(ico.begin() + offset, ico.begin() + offset + length);
    // The height is read from bytes 20 to 23, so at least 24 are needed.
    ASSERT_GT(png.size(), 24u);
    EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin()));
    // The width follows the 8-byte signature and the chunk's 4-byte length and 4-byte type, hence
    // offset 16.
    EXPECT_EQ(Big32(png, 16), kSizes[i]);  // IHDR width
    EXPECT_EQ(Big32(png, 20), kSizes[i]);  // and height
  }
}

}  // namespace
