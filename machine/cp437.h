// Code page 437 and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine {

// Unicode code point of each CP437 code (codes below 32 and 127 as their PC symbols).
char32_t Cp437ToUnicode(std::uint8_t code);
// The CP437 code of a code point, if it has one.
std::optional<std::uint8_t> UnicodeToCp437(char32_t codepoint);

std::string Cp437ToUtf8(std::string_view text);
// Characters without a CP437 code become '?'.
std::string Utf8ToCp437(std::string_view text);

}  // namespace machine
