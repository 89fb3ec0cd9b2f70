#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace drel::output {

// Cells wider than this many display columns are wrapped.
inline constexpr int kMaxCellWidth = 80;

// The header text a table shows: "_" as a space, "." as a space unless both
// neighbours are digits, spaces or the text's ends, trimmed, upper-cased.
std::string TableHeaderTitle(std::string_view header);

// Text that a server sent, made safe for a terminal: control characters (C0
// such as ESC, BEL, CR and TAB, DEL, and C1) are written as Go escapes (\x1b,
// \a, \r, \t, \x7f, \u009b) so that nobody can forge table lines or drive
// the terminal. Line breaks are kept when keepLineBreaks is set (a table cell
// wraps its text inside its own column), else escaped as \n.
std::string EscapeControlCharacters(std::string_view text, bool keepLineBreaks);

// The lines of one cell: its lines joined into one paragraph and wrapped at
// word boundaries so that no line is wider than the widest line of the text or
// limit, whichever is smaller (a single word wider than that keeps its own line).
// Breaks minimise the summed squares of every line's slack but the last one's.
std::vector<std::string> WrapCell(std::string_view text, int limit = kMaxCellWidth);

// Writes a borderless, left-aligned text table: every line is two spaces, the
// cells padded to their column's width and separated by two spaces, then two
// spaces and a line break. Cells are escaped (EscapeControlCharacters, line
// breaks kept for wrapping). Headers are shown through TableHeaderTitle; no
// header line is written when there are no headers. Rows shorter than the
// widest row get empty cells.
void WriteTextTable(std::ostream& out, const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows);

}  // namespace drel::output
