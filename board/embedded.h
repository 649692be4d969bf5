// Text files the board carries in its binary (made by cmake/EmbedText.cmake).
#pragma once

#include <span>
#include <string_view>

namespace board {

struct EmbeddedFile {
  std::string_view name;
  std::string_view text;
};

// board/migrations/NNNN_*.sql, in the order of their numbers.
std::span<const EmbeddedFile> Migrations();
// board/page/: the board pages' style sheet.
std::span<const EmbeddedFile> PageFiles();

}  // namespace board
