#include "game/entry.h"

#include <array>
#include <string>
#include <vector>

#include "game/gameend.h"
#include "game/menu.h"
#include "game/play.h"
#include "game/scores.h"
#include "machine/console.h"
#include "machine/files.h"
#include "machine/heap.h"
#include "machine/keyboard.h"
#include "machine/runtime.h"

#ifndef VASKARO_FEEDBACK_ADDRESS
#define VASKARO_FEEDBACK_ADDRESS "palaute@vaskaro.example.org"
#endif

namespace game {
namespace {

// Texts in code page 437 ("\x84" is a-umlaut, "\x94" o-umlaut).
constexpr const char* kResetPrompt = "Oletko aivan varma, ett\x84 haluat nollata TOP 10-listan ? (K/E)";
constexpr const char* kLoadingLine = "Loading hiscrores...";  // spelled so on purpose
constexpr const char* kChecksumMessage = "Vaskaro.dat -fileen tarkistussumma on v\x84\x84r\x84 !";
constexpr const char* kFarewellLine = "Antakaa palautetta t\x84st\x84 pelist\x84 osoitteeseen:";
constexpr const char* kFeedbackAddress = VASKARO_FEEDBACK_ADDRESS;
// The end's line when the new entries went into a file beside the table (its name follows).
constexpr const char* kLockedMessage = "Vaskaro.dat on lukittu: uudet tulokset ovat tiedostossa ";
constexpr const char* kDamagedMessage = "Vaskaro.dat ei kelpaa: uudet tulokset ovat tiedostossa ";
constexpr const char* kTop10Argument = "/top10";
constexpr const char* kPaletteFile = "VASKARO.PAL";

constexpr int kInsufficientMemory = 8;  // DOS: not enough memory
// What reading a picture takes from the heap: the reader's 32000-byte work buffer and the
// 4096-byte reserve.
constexpr std::uint32_t kPictureLoadBytes = 32000 + 4096;

struct Picture {
  std::uint16_t width;
  std::uint16_t height;
  const char* file;
};
constexpr std::array<Picture, kBonusPictures> kPictures = {{
    {36, 41, "tolpi1.PCX"},
    {26, 39, "tolpi2.pcx"},
    {30, 40, "tolpi3.pcx"},
}};

ScoreTable table;                                      // the high-score table of the run
gfx13::Palette blackPalette{};                         // all zero
gfx13::Palette gamePalette{};                          // from the palette file
std::array<gfx13::Sprite*, kBonusPictures + 1> bonusSprite{};  // pictures 1..3

// Why StartGraphics failed, for the one line printed on the text screen.
struct GraphicsFailure {
  std::string message;  // CP437
  int status = 0;       // 0: no failure
};

std::uint8_t UpCase(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c; }

// The failure of a data file: missing or unreadable, or for a picture no memory to read it.
GraphicsFailure FileFailure(const char* file, bool picture) {
  machine::RawFile probe;
  const int code = machine::OpenRaw(probe, file);
  if (code == 0) {
    machine::CloseRaw(probe);
    if (picture && machine::HeapTopGap() < kPictureLoadBytes) {
      return {"Muisti ei riit\x84 tiedostolle " + std::string(file) + ".", kInsufficientMemory};
    }
    return {"Tiedostoa " + std::string(file) + " ei voi lukea.", machine::kDiskReadError};
  }
  if (code == machine::kFileNotFound) return {"Tiedostoa " + std::string(file) + " ei l\x94ydy.", code};
  return {"Tiedostoa " + std::string(file) + " ei voi avata (virhe " + std::to_string(code) + ").", code};
}

GraphicsFailure StartGraphics() {
  if (!gfx13::InitScreen()) return {"Muisti ei riit\x84 grafiikalle.", kInsufficientMemory};
  blackPalette.fill(0);
  gfx13::SetPalette(blackPalette);
  if (!gfx13::LoadPalette(kPaletteFile, gamePalette)) return FileFailure(kPaletteFile, false);
  for (int k = 1; k <= kBonusPictures; ++k) {
    bonusSprite[k] = gfx13::NewSprite(kPictures[k - 1].width, kPictures[k - 1].height);
  }
  for (int k = 1; k <= kBonusPictures; ++k) {
    if (bonusSprite[k] == nullptr) return {"Muisti ei riit\x84 kuville.", kInsufficientMemory};
  }
  for (int k = 1; k <= kBonusPictures; ++k) {
    if (!gfx13::LoadPcx(kPictures[k - 1].file, bonusSprite[k])) return FileFailure(kPictures[k - 1].file, true);
  }
  return {};
}

void ReleasePictures() {
  for (int k = 1; k <= kBonusPictures; ++k) {
    gfx13::FreeSprite(bonusSprite[k]);
    bonusSprite[k] = nullptr;
  }
}

void StopGraphics() {
  gfx13::FadeOut(blackPalette);
  gfx13::CloseScreen();
  ReleasePictures();
}

void FarewellLines() {
  machine::ConsoleWriteLine(kFarewellLine);
  machine::ConsoleWriteLine(kFeedbackAddress);
  machine::ConsoleWriteLine("");
}

void ShowFarewell() {
  machine::ConsoleTextMode();
  FarewellLines();
}

// A score line that is not a number: one line naming it under the loading line, then the
// farewell lines below it, the screen not cleared so that the line stays to be read.
[[noreturn]] void RefuseScoreLine(const ScoreTable& loaded) {
  int line = 1;
  while (line < kTableSize && ParseScoreNumber(loaded.scoreText[line])) ++line;
  machine::ConsoleWriteLine("");
  machine::ConsoleWriteLine("Vaskaro.dat -filen rivi " + std::to_string(line) + " ei ole luku !");
  FarewellLines();
  machine::Halt(0);
}

// Files of unsaved entries that were not whole, each named with the name it now has.
void ReportPutAside(const std::vector<PutAside>& aside) {
  for (const PutAside& file : aside) {
    machine::ConsoleWriteLine("Tiedosto " + file.file + " ei kelpaa: nyt nimell\x84 " + file.asideAs + ".");
  }
}

// The table is unusable: the message under the loading line, the file left as it is.
[[noreturn]] void RefuseScoreFile() {
  machine::ConsoleWriteLine("");
  machine::ConsoleWriteLine(kChecksumMessage);
  machine::Halt(0);
}

}  // namespace

bool ConfirmTop10Reset() {
  while (true) {
    machine::ConsoleClearScreen();
    machine::ConsoleWriteLine(kResetPrompt);
    const std::uint8_t answer = UpCase(machine::ReadKey());
    // Input that has ended or a request to stop answers nothing: end, writing nothing.
    if (machine::QuitRequested()) machine::Halt(0);
    if (answer == 'K') return true;
    if (answer == 'E') return false;
  }
}

gfx13::Sprite* BonusSprite(int kind) {
  return kind >= 1 && kind <= kBonusPictures ? bonusSprite[kind] : nullptr;
}

void SetBonusSprite(int kind, gfx13::Sprite* sprite) {
  if (kind >= 1 && kind <= kBonusPictures) bonusSprite[kind] = sprite;
}

void RunProgram() {
  if (machine::ParamCount() >= 1 && machine::ParamStr(1) == kTop10Argument) {
    if (ConfirmTop10Reset()) {
      ResetScoreTable(table);
      SaveScoreTable(table);
      machine::Halt(0);
    }
  }

  machine::ConsoleWriteLine(kLoadingLine);
  switch (LoadScoreTable(table)) {
    case ScoreLoadResult::Loaded:
      ReportPutAside(MergeKeptEntries(table));
      break;
    case ScoreLoadResult::BadScoreLine:
      // Only part of the file was read: saving would lose the rest, so nothing is written.
      RefuseScoreLine(table);
    case ScoreLoadResult::BadChecksumLine:
    case ScoreLoadResult::ChecksumMismatch:
      RefuseScoreFile();
  }

  if (const GraphicsFailure failure = StartGraphics(); failure.status != 0) {
    gfx13::CloseScreen();
    ReleasePictures();
    machine::ConsoleWriteLine(failure.message);
    machine::Halt(failure.status);
  }

  ShowTitleScreen(gamePalette);
  while (!machine::QuitRequested()) {
    if (RunMenu(table) == MenuChoice::Quit) break;
    StartGame();
    EndGame(table);
  }

  // The save comes before the farewell lines: writing to the console may block or fail.
  // Entries it could not write are kept in a file beside the table, named after the lines.
  StopGraphics();
  SaveScoreTable(table);
  const SaveHeld held = table.held;
  const std::string keptIn = held == SaveHeld::No ? "" : KeepUnsavedEntries(table);
  ShowFarewell();
  if (!keptIn.empty()) {
    machine::ConsoleWriteLine(std::string(held == SaveHeld::Locked ? kLockedMessage : kDamagedMessage) + keptIn + ".");
  }
  machine::Halt(0);
}

}  // namespace game
