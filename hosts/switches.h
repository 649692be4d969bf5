// The host's own switches on the program's command line. The program itself gives meaning to
// "/top10" and nothing else, so the host takes its switches off before the program sees the
// rest: a recording holds only what the program saw.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hosts {

struct HostSwitches {
  bool help = false;     // --help or -h
  bool version = false;  // --version
  // Settings the switches give, as key and value of the host's settings (--scale 2: scale, 2),
  // and the switch that gave each, for messages.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> typed;
  std::vector<std::string> unknown;  // words starting with "--" that are no switch: left to the program
  std::string error;                 // a switch without its value
};

// Takes the host's switches off the command line: argv keeps argv[0] and the program's own
// arguments in their order, argc counts them and argv[argc] is null. "--" ends the switches
// (it is taken off too); what follows it goes to the program as it is.
HostSwitches TakeSwitches(int& argc, char** argv);

// Acts on the switches before the host starts: a `problem` (a switch without a usable value)
// ends the program with the message and status 2; --help prints UsageText() and what
// `moreHelp` prints (when not null) and ends with status 0; --version prints VersionText()
// and ends so. Otherwise each word like a switch that is none gets a warning.
void ActOnSwitches(const HostSwitches& switches, const std::string& problem, void (*moreHelp)());

// The first part of --help: how to start the program, its switches and its keys.
std::string UsageText();
// The text of --version: "vaskaro 1.0".
std::string VersionText();

}  // namespace hosts
