#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drel::util {

// Go's %q: double quotes with Go escapes; invalid UTF-8 bytes as \x.., other
// non-printable runes as \u.... or \U........
std::string GoQuote(std::string_view s);

std::string TrimSpace(std::string_view s);
std::string TrimRightSpace(std::string_view s);
// Splits on runs of ASCII white space, dropping empty pieces.
std::vector<std::string> Fields(std::string_view s);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Decodes one UTF-8 rune at s[i]; returns the rune and advances i. Invalid
// bytes decode as -1 and advance by one.
int DecodeRune(std::string_view s, size_t& i);
void AppendRune(std::string& out, int rune);
bool ValidUTF8(std::string_view s);

}  // namespace drel::util
