// BoundedText: the run-time's string, a length and at most 255 single-byte characters.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace machine {

struct BoundedText {
  static constexpr int kCapacity = 255;

  std::uint8_t length = 0;
  std::array<char, kCapacity> chars{};

  BoundedText() = default;
  // Copying a longer text keeps its first 255 characters.
  BoundedText(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose
  BoundedText(const char* text) : BoundedText(std::string_view(text)) {}  // NOLINT

  void Assign(std::string_view text) {
    length = static_cast<std::uint8_t>(text.size() < kCapacity ? text.size() : kCapacity);
    for (int i = 0; i < length; ++i) chars[i] = text[i];
  }
  // Adds one character; a full text stays as it is.
  void Append(char c) {
    if (length < kCapacity) chars[length++] = c;
  }
  void RemoveLast() {
    if (length > 0) --length;
  }
  bool Empty() const { return length == 0; }
  std::string_view View() const { return {chars.data(), length}; }
  // Character code at index 0..length-1, as an unsigned byte.
  std::uint8_t Code(int index) const { return static_cast<std::uint8_t>(chars[index]); }

  friend bool operator==(const BoundedText& a, const BoundedText& b) { return a.View() == b.View(); }
  friend bool operator==(const BoundedText& a, std::string_view b) { return a.View() == b; }
};

}  // namespace machine
