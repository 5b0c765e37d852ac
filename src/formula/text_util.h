#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 helpers for the text functions: positions and lengths count characters, not bytes.
namespace formula::text {

std::size_t charCount(std::string_view s);
// Byte offset of character number n (0-based); s.size() when n is at or past the end.
std::size_t byteOffset(std::string_view s, std::size_t n);
// Decodes one character at byte i and advances i; a malformed byte reads as itself (Latin-1).
char32_t decode(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t c);
bool validCodePoint(double c);

// Case mapping for ASCII and the Russian alphabet, the letters a panel's texts use.
char32_t upper(char32_t c);
char32_t lower(char32_t c);
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

// ASCII-only upper case, for names.
std::string upperAscii(std::string_view s);

// SQL-style pattern: '%' any run of characters, '_' one character, case-insensitive.
// steps counts the comparisons made, so the caller can bound the work.
bool like(std::string_view s, std::string_view pattern, std::uint64_t& steps);

// Byte offset of the first occurrence of needle in hay, or npos; linear time.
std::size_t find(std::string_view hay, std::string_view needle);

} // namespace formula::text
