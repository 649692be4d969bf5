/*
 * Sorts the command line in one pass into what the host acts on and what the program gets, closing
 * up argv in place. TakeSwitches only collects into HostSwitches and leaves the values unchecked;
 * its caller checks them and hands any problem to ActOnSwitches, which ends the program or lets it
 * go on. A new switch needs both a row in kSwitches and a line in the usage text, which is written
 * by hand.
 */
#include "hosts/switches.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace hosts {
namespace {

// A switch and the setting it gives: a fixed value, or the next word (or "=VALUE").
struct Switch {
  std::string_view name;
  std::string_view key;
  std::string_view value;  // empty: the switch takes a value
};
constexpr Switch kSwitches[] = {
    {"--fullscreen", "fullscreen", "1"},
    {"--window", "fullscreen", "0"},
    {"--scale", "scale", ""},
};

}  // namespace

HostSwitches TakeSwitches(int& argc, char** argv) {
  HostSwitches out;
  // Kept words move down to argv[kept]; kept never passes i, so no unread word is overwritten.
  // argv[0] must exist, as it is kept without a look.
  int kept = 1;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // The length test guards word[0] against an empty word and leaves a lone "-" to the program.
    // Once ended is set, a second "--" is kept too.
    if (ended || word.size() < 2 || word[0] != '-') {
      argv[kept++] = argv[i];
      continue;
    }
    if (word == "--") {
      ended = true;
    } else if (word == "--help" || word == "-h") {
      out.help = true;
    } else if (word == "--version") {
      out.version = true;
    } else {
      // Without "=", find gives npos and the name is the whole word, so a name shorter than the
      // word means a value was attached.
      const std::string_view name = word.substr(0, word.find('='));
      const Switch* found = nullptr;
      for (const Switch& s : kSwitches) {
        if (s.name == name) found = &s;
      }
      if (found == nullptr) {
        // A word with a single dash, such as -x, passes on without a warning.
        if (word.substr(0, 2) == "--") out.unknown.emplace_back(word);
        argv[kept++] = argv[i];
        continue;
      }
      std::string value;
      if (!found->value.empty()) {
        if (name.size() != word.size()) {
          out.error = std::string(name) + " takes no value";
          continue;
        }
        value = found->value;
      } else if (name.size() != word.size()) {
        value = word.substr(name.size() + 1);
      } else if (i + 1 < argc) {
        // The next word is the value whatever it looks like: "--scale --help" asks for no help.
        // Moving i on keeps the value from the program.
        value = argv[++i];
      } else {
        out.error = std::string(name) + " needs a value";
        continue;
      }
      // settings and typed must grow together, as TakeHostSwitches pairs them by index.
      out.settings.emplace_back(found->key, value);
      out.typed.emplace_back(name);
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return out;
}

void ActOnSwitches(const HostSwitches& switches, const std::string& problem, void (*moreHelp)()) {
  // A problem goes before the other requests, so "--help --scale" ends with status 2 and prints no
  // usage text.
  if (!problem.empty()) {
    std::fprintf(stderr, "vaskaro: %s\nvaskaro: vaskaro --help lists the options\n", problem.c_str());
    std::exit(2);
  }
  if (switches.help) {
    std::fputs(UsageText().c_str(), stdout);
    // From TakeHostSwitches this loads the window host; if that fails, the program ends there with
    // status 1, the usage text already written.
    if (moreHelp != nullptr) moreHelp();
    std::exit(0);
  }
  if (switches.version) {
    std::fputs(VersionText().c_str(), stdout);
    std::exit(0);
  }
  for (const std::string& word : switches.unknown) {
    std::fprintf(stderr, "vaskaro: %s is not an option (vaskaro --help lists them); it goes to the game as it is\n",
                 word.c_str());
  }
}

std::string UsageText() {
  return "Usage: vaskaro [OPTION]... [/top10]\n"
         "Steer a worm round a walled field and eat the pictures.\n"
         "\n"
         "  /top10           ask whether to clear the TOP 10 table (K = yes, E = no)\n"
         "  --fullscreen     start in desktop fullscreen (the setting fullscreen = 1)\n"
         "  --window         start in a window (fullscreen = 0)\n"
         "  --scale N        a window of N x (320 x 240), 1..16, or auto (scale = N)\n"
         "  --help, -h       print this and end\n"
         "  --version        print the version and end\n"
         "  --               what follows goes to the game as it is\n"
         "The options are the window's: the game sees only the rest of the command line,\n"
         "and a recording of the session holds only that.\n"
         "\n"
         "Keys in a game:  arrow keys (or Shift+M K H P) steer right, left, up, down;\n"
         "                 p pauses, any key goes on; Esc ends the game.\n"
         "In the menu:     Up and Down choose, Enter or Space confirms, Esc quits.\n"
         "Name entry:      type up to nine characters, Backspace, Enter.\n"
         "Window:          F11 or Alt+Enter fullscreen, F12 saves the picture in the game\n"
         "                 directory.\n"
         "Gamepad:         D-pad or left stick steer, A or Start is Enter, B or Back is\n"
         "                 Esc, X pauses.\n"
         "The game pauses while its window has no focus.\n"
         "\n"
         "Files:           vaskaro.dat (the TOP 10 table), VASKARO.PAL, tolpi1.PCX,\n"
         "                 tolpi2.pcx and tolpi3.pcx, in the game directory: the current\n"
         "                 directory.\n";
}

// Adjacent string literals are joined here, so VASKARO_VERSION must expand to a quoted literal.
std::string VersionText() { return "vaskaro " VASKARO_VERSION "\n"; }

}  // namespace hosts
