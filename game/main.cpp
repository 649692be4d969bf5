#include "game/entry.h"
#include "gfx13/gfx13.h"
#include "pacer/pacer.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  platform::StartRuntime(argc, argv);
  gfx13::StartUp();
  pacer::InitPacer();
  game::RunProgram();
}
