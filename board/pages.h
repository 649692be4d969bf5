// The board's pages, rendered on the server: every text from a recording or a request is
// HTML-escaped, names are shown in UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/store.h"

namespace board {

// & < > " ' as entities.
std::string Html(std::string_view text);
// Every byte but letters, digits and - . _ ~ as %XX.
std::string UrlComponent(std::string_view text);
// "2026-11-24 20:15 UTC".
std::string DateText(Millis at);
// "2026-11-24T20:15:07Z".
std::string IsoTime(Millis at);
// A time of day "HH:MM:SS.cc", as sessions and recordings give it.
std::string TimeOfDay(std::uint32_t hundredths);

// `/`: the world TOP 100 of each category.
std::string BoardPage(const std::vector<BoardRow>& rows, bool gamePage);
// `/recording/ID`: what became of the recording, played back on the page when `player`.
std::string RecordingPage(const RecordingInfo& recording, bool player);
// `/name/NAME`: one name's entries.
std::string NamePage(const std::string& name, const std::vector<BoardRow>& rows);
std::string NotFoundPage(const std::string& what);

}  // namespace board
