/*
 * Parses the two text formats into PaletteSource and PictureSource and turns a palette into file
 * bytes. Both parsers cut the text into lines, then words, as views into the caller's text, and
 * copy out what they keep. The first problem stops a parser with a message in error and a false
 * result; the output may then be partly filled and should not be used. A picture gets one more
 * pass after its rows are read, a flood from the edge that finds enclosed clear pixels.
 */
#include "assets/tool/sources.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace assets {
namespace {

// Splits a line at blanks and tabs.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// The rest of the line from word `first` on, as one text.
std::string Rest(std::string_view line, const std::vector<std::string_view>& words, std::size_t first) {
  // The pointer arithmetic works because the words are views into this same line, so they must
  // come from Words(line). Blanks between the words are kept as written, while those at the end of
  // the line are left out.
  if (first >= words.size()) return {};
  const std::size_t start = static_cast<std::size_t>(words[first].data() - line.data());
  const std::size_t end = static_cast<std::size_t>(words.back().data() + words.back().size() - line.data());
  return std::string(line.substr(start, end - start));
}

// The text's lines without their CR LF or LF.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its LF; start then passes the end and the loop stops. A final LF adds
    // no empty line, so "a\r\nb\n" gives two lines, a and b.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Blanks before the '#' are allowed, since the test looks at the first word. The parsers rely on
// this check before they read words[0].
bool Skipped(std::string_view line) {
  const auto words = Words(line);
  return words.empty() || words[0].front() == '#';
}

// The whole word must be a number: "12x" stops early and is refused, and a value too large for int
// comes back as an error.
bool ParseInt(std::string_view word, int& value) {
  const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  return result.ec == std::errc{} && result.ptr == word.data() + word.size();
}

// A false result can still have changed index: 300 is stored before the range test refuses it.
bool ParseIndex(std::string_view word, int& index) { return ParseInt(word, index) && index >= 0 && index <= 255; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#1A2b3C" gives 26, 43, 60; upper and lower case may be mixed. colour is set only once all six
// digits have proved valid.
bool ParseColour(std::string_view word, Rgb& colour) {
  if (word.size() != 7 || word[0] != '#') return false;
  std::uint8_t parts[3];
  for (int k = 0; k < 3; ++k) {
    const int high = HexDigit(word[1 + 2 * k]);
    const int low = HexDigit(word[2 + 2 * k]);
    if (high < 0 || low < 0) return false;
    parts[k] = static_cast<std::uint8_t>(high * 16 + low);
  }
  colour = {parts[0], parts[1], parts[2]};
  return true;
}

// The point step/steps of the way along a straight line, rounded to nearest. From 10 to 20 in 3
// steps gives 10, 13, 17, 20, so both ends are exact. The subtraction is done in int, so falling
// ramps work too; steps must not be 0.
std::uint8_t Between(std::uint8_t from, std::uint8_t to, int step, int steps) {
  const double t = static_cast<double>(step) / steps;
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

// Returns false so that a parser can record the message and leave in one statement.
bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// A data file is named without a directory: the tool writes it into its output directory.
bool PlainFileName(std::string_view name) {
  // Dots inside a longer name are allowed, such as a..b; just the two directory names themselves
  // are refused.
  return name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

// Line indices count from 0 in the code and from 1 in messages, as editors show them.
std::string At(std::size_t lineIndex, std::string_view message) {
  return "line " + std::to_string(lineIndex + 1) + ": " + std::string(message);
}

}  // namespace

bool IsReservedColour(int index) {
  return (index >= 89 && index <= 111) || index == 123 || (index >= 200 && index <= 214) || index == 255;
}

bool ParsePalette(std::string_view text, PaletteSource& palette, std::string& error) {
  const auto lines = Lines(text);
  // Marks the indices already set, which catches duplicates and overlapping ranges on the way and
  // gaps at the end.
  std::array<bool, 256> given{};
  palette.fileName.clear();
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (Skipped(lines[n])) continue;
    const auto words = Words(lines[n]);
    if (words[0] == "name") {
      if (words.size() != 2 || !palette.fileName.empty() || !PlainFileName(words[1])) {
        return Fail(error, At(n, "expected one \"name FILE\", a file name without a directory"));
      }
      palette.fileName = std::string(words[1]);
      continue;
    }
    int first = 0;
    int last = 0;
    const std::size_t dots = words[0].find("..");
    const bool ramp = dots != std::string_view::npos;
    // "16..31" splits into 16 and 31. The first must be below the last, so "5..5" is refused and a
    // single colour is written as a plain index.
    if (ramp ? !(ParseIndex(words[0].substr(0, dots), first) && ParseIndex(words[0].substr(dots + 2), last) &&
                 first < last)
             : !ParseIndex(words[0], first)) {
      return Fail(error, At(n, "expected an index 0..255 or a range FIRST..LAST"));
    }
    if (!ramp) last = first;
    Rgb from;
    Rgb to;
    // The name follows the colours: it starts at word 2 after one colour, and at word 4 after a
    // ramp's colour, dots and second colour.
    std::size_t nameWord = 2;
    if (words.size() < 2 || !ParseColour(words[1], from)) return Fail(error, At(n, "expected a colour #rrggbb"));
    to = from;
    if (ramp) {
      if (words.size() < 4 || words[2] != ".." || !ParseColour(words[3], to)) {
        return Fail(error, At(n, "a range needs \"#rrggbb .. #rrggbb\""));
      }
      nameWord = 4;
    }
    const std::string name = Rest(lines[n], words, nameWord);
    if (name.empty()) return Fail(error, At(n, "the colour needs a name"));
    for (int i = first; i <= last; ++i) {
      if (given[i]) return Fail(error, At(n, "colour " + std::to_string(i) + " is given twice"));
      given[i] = true;
      const int steps = last - first;
      const int step = i - first;
      // A single colour has steps 0 and must bypass Between, which divides by it. For 16..31 steps
      // is 15, so index 16 gets the first colour and 31 exactly the second.
      palette.colours[i] = steps == 0 ? from
                                      : Rgb{Between(from.red, to.red, step, steps), Between(from.green, to.green, step, steps),
                                            Between(from.blue, to.blue, step, steps)};
      palette.names[i] = name;
    }
  }
  if (palette.fileName.empty()) return Fail(error, "no \"name FILE\" line");
  for (int i = 0; i < 256; ++i) {
    if (!given[i]) return Fail(error, "colour " + std::to_string(i) + " is missing");
  }
  return true;
}

bool ParsePicture(std::string_view text, PictureSource& picture, std::string& error) {
  const auto lines = Lines(text);
  // Maps a character's byte value to its palette index. Unused entries are -1 because 0 is a valid
  // index, the see-through one.
  std::array<int, 256> legend;
  legend.fill(-1);
  // Starts from an empty picture, so pixels and sizes from an earlier parse cannot mix with this
  // one.
  picture = {};
  std::size_t n = 0;
  // n is declared outside because the rows are read from where this loop stops.
  for (; n < lines.size(); ++n) {
    if (Skipped(lines[n])) continue;
    const auto words = Words(lines[n]);
    if (words[0] == "name" && words.size() == 2) {
      if (!PlainFileName(words[1])) return Fail(error, At(n, "the file name must not name a directory"));
      picture.fileName = std::string(words[1]);
    } else if (words[0] == "size" && words.size() == 3) {
      if (!ParseInt(words[1], picture.width) || !ParseInt(words[2], picture.height) || picture.width <= 0 ||
          picture.height <= 0 || picture.width % 2 != 0 || picture.width * picture.height > 32000) {
        return Fail(error, At(n, "the size must be an even width and a height, at most 32000 pixels"));
      }
    } else if (words[0] == "colour" && words.size() >= 4 && words[1].size() == 1) {
      int index = 0;
      // The cast keeps bytes above 127 from becoming negative array positions; the row lookup
      // below does the same. A blank cannot be a key, as Words splits there, and a character of
      // several bytes fails the one-byte test.
      const auto key = static_cast<unsigned char>(words[1][0]);
      if (!ParseIndex(words[2], index)) return Fail(error, At(n, "expected a palette index 0..255"));
      if (IsReservedColour(index)) return Fail(error, At(n, "colour " + std::to_string(index) + " belongs to the game"));
      if (legend[key] >= 0) return Fail(error, At(n, "the character is given twice"));
      legend[key] = index;
    } else if (words[0] == "pixels" && words.size() == 1) {
      // Steps past the "pixels" line, since break skips the loop's own increment. If that line is
      // absent, n ends at lines.size() and the first row check reports the rows as lacking.
      ++n;
      break;
    } else {
      return Fail(error, At(n, "expected \"name\", \"size\", \"colour C INDEX NAME\" or \"pixels\""));
    }
  }
  if (picture.fileName.empty() || picture.width == 0) return Fail(error, "\"name\" and \"size\" must come before \"pixels\"");
  const std::size_t firstRow = n;
  for (int y = 0; y < picture.height; ++y, ++n) {
    if (n >= lines.size()) return Fail(error, At(n, "the picture needs " + std::to_string(picture.height) + " rows"));
    // Rows are taken as they stand, without Skipped: a row may begin with '#' if the legend
    // defines that character.
    const std::string_view row = lines[n];
    if (static_cast<int>(row.size()) != picture.width) {
      return Fail(error, At(n, "a row must be " + std::to_string(picture.width) + " characters"));
    }
    for (const char c : row) {
      const int index = legend[static_cast<unsigned char>(c)];
      if (index < 0) return Fail(error, At(n, std::string("the character '") + c + "' has no colour"));
      picture.pixels.push_back(static_cast<std::uint8_t>(index));
    }
  }
  // Blank lines may follow the rows, but a '#' line here counts as text and is refused.
  for (; n < lines.size(); ++n) {
    if (!Words(lines[n]).empty()) return Fail(error, At(n, "text after the last row"));
  }
  // Flood the see-through pixels from the edge; any left over are enclosed.
  const int w = picture.width;
  const int h = picture.height;
  std::vector<bool> open(picture.pixels.size(), false);
  std::vector<int> todo;
  const auto visit = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const int at = y * w + x;
    if (picture.pixels[at] != 0 || open[at]) return;
    open[at] = true;
    todo.push_back(at);
  };
  // Seeds the flood from all four sides; corners are visited twice, which the open mark makes
  // harmless.
  for (int x = 0; x < w; ++x) {
    visit(x, 0);
    visit(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    visit(0, y);
    visit(w - 1, y);
  }
  // The flood spreads to the four direct neighbours, not diagonally, so a clear pixel that touches
  // the outside just at a corner still counts as enclosed.
  while (!todo.empty()) {
    const int x = todo.back() % w;
    const int y = todo.back() / w;
    todo.pop_back();
    visit(x - 1, y);
    visit(x + 1, y);
    visit(x, y - 1);
    visit(x, y + 1);
  }
  for (std::size_t at = 0; at < open.size(); ++at) {
    if (picture.pixels[at] == 0 && !open[at]) {
      const int x = static_cast<int>(at) % w;
      const int y = static_cast<int>(at) / w;
      // Each row is one line of text, so row y stands at line index firstRow + y, and the message
      // leads straight to the pixel.
      return Fail(error, At(firstRow + y, "see-through pixel at column " + std::to_string(x + 1) +
                                          " is enclosed by the picture"));
    }
  }
  return true;
}

std::vector<std::uint8_t> PaletteBytes(const PaletteSource& palette) {
  std::vector<std::uint8_t> bytes;
  // 256 colours of three bytes each, in index order.
  bytes.reserve(768);
  for (const Rgb& c : palette.colours) {
    bytes.push_back(c.red);
    bytes.push_back(c.green);
    bytes.push_back(c.blue);
  }
  return bytes;
}

}  // namespace assets
