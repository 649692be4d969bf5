// Writes the lines of standard input (UTF-8) through the machine's console on a fresh
// machine and draws its text screen as a 640 x 400 PNG, the way a host shows it:
// text_screen_png OUT.png [--cursor | --close]. --cursor draws the cursor in the first half
// of its blink; --close adds the window host's line of its end screen.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/headless/host.h"
#include "hosts/png.h"
#include "hosts/textscreen.h"
#include "machine/console.h"
#include "machine/cp437.h"

int main(int argc, char** argv) {
  const std::string_view option = argc > 2 ? argv[2] : "";
  if (argc < 2 || argc > 3 || (argc == 3 && option != "--cursor" && option != "--close")) {
    std::fprintf(stderr, "usage: text_screen_png OUT.png [--cursor | --close] < LINES\n");
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(std::cin, line);) lines.push_back(machine::Utf8ToCp437(line));
  hosts::headless::Start({});
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;  // the console's copy for a terminal
  for (const std::string& line : lines) machine::ConsoleWriteLine(line);
  const machine::TextScreen screen =
      option == "--close" ? hosts::WithHostLine(machine::ConsoleText(), hosts::kCloseLine) : machine::ConsoleText();
  std::vector<std::uint8_t> pixels(hosts::kTextPictureSize);
  hosts::DrawTextScreen(screen, 0, option == "--cursor", pixels.data());
  return hosts::WriteIndexedPng(argv[1], pixels.data(), hosts::kTextPictureWidth, hosts::kTextPictureHeight,
                                hosts::TextDac())
             ? 0
             : 1;
}
