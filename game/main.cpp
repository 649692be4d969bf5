#include "game/entry.h"
#include "gfx13/gfx13.h"
#include "hosts/select.h"
#include "machine/runtime.h"
#include "pacer/pacer.h"

int main(int argc, char** argv) {
  hosts::TakeHostSwitches(argc, argv);  // the program sees only its own arguments
  hosts::StartFromEnvironment();
  hosts::StartRuntime(argc, argv);
  gfx13::StartUp();
  pacer::InitPacer();
  game::RunProgram();
}
