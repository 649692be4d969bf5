// The browser host: machine time on the page's clock, the frame on a canvas, keys from the
// page, the text console in a panel of the page, the score file in the browser's IndexedDB.
#pragma once

#include <cstdint>

namespace hosts::web {

// Resets the machine and drives it from the page.
void Start();
// Plays back the recording VASKARO_REPLAY names (the data files from VASKARO_DATA_DIR) on the
// page in real time: Space pauses, the right arrow plays at 4x.
void StartPlayback();
// Draws a frame through its DAC on the page's 320 x 200 canvas.
void DrawFrame(const std::uint8_t* frame, const std::uint8_t* dac);

// Where the page's session is recorded: in memory, not in the game directory kept in
// IndexedDB. The page offers it for download when the program ends.
inline constexpr const char* kRecordingPath = "/tmp/session.replay";

}  // namespace hosts::web
