#include "game/entry.h"
#include "gfx13/gfx13.h"
#include "hosts/select.h"
#include "pacer/pacer.h"

// vaskaro-replay: the program, driven by a recording.
int main(int argc, char** argv) {
  hosts::StartReplayCommand(argc, argv);
  hosts::StartRuntime(argc, argv);
  gfx13::StartUp();
  pacer::InitPacer();
  game::RunProgram();
}
