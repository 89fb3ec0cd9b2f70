/*
 * Renders rows of text as a table whose columns line up by terminal display width, not byte count.
 * WriteTextTable first lays out each cell: control characters are escaped, header text is
 * restyled, and WrapCell breaks the result into lines. Column widths grow as a side effect of that
 * pass, so the text is composed after all rows are laid out. DisplayWidth serves wrapping, column
 * widths and padding alike, which keeps the three consistent.
 */
#include "output/table.h"

#include <utf8proc.h>

#include <algorithm>
#include <climits>

#include "output/output.h"
#include "util/strings.h"

namespace drel::output {

namespace {

bool IsNumOrSpace(int r) { return (r >= '0' && r <= '9') || r == ' '; }

// Wraps words into lines of at most limit columns, choosing the breaks that
// minimise the sum of squared slack; lines that cannot fit are penalised.
std::vector<std::string> WrapWords(const std::vector<std::string>& words, int limit) {
  constexpr long long kPenalty = 100000;
  const size_t n = words.size();
  std::vector<int> width(n);
  for (size_t i = 0; i < n; ++i) width[i] = DisplayWidth(words[i]);
  // length(i, j): width of words i..j joined by single spaces.
  auto length = [&](size_t i, size_t j) {
    long long l = 0;
    for (size_t k = i; k <= j; ++k) l += width[k] + (k > i ? 1 : 0);
    return l;
  };
  // cost[i] is the lowest cost of setting words i to the end, and next[i] the word that starts the
  // following line. Filling from the back means cost[j] is final before any i < j reads it. Widths
  // 3, 2, 5 at limit 6: breaking after the first word costs 9 + 16 = 25, after the second 0 + 0,
  // so the lines hold two words and one.
  std::vector<long long> cost(n + 1, 0);
  std::vector<size_t> next(n, n);
  for (size_t i = n; i-- > 0;) {
    long long run = length(i, n - 1);
    if (run <= limit) {
      cost[i] = 0;
      next[i] = n;
      continue;
    }
    // The limit must be no smaller than the widest word, which WrapCell ensures. Otherwise the
    // last word would keep this LLONG_MAX and the sum for an earlier word would overflow.
    cost[i] = LLONG_MAX;
    long long l = width[i];
    for (size_t j = i + 1; j < n; ++j) {
      // words i..j-1 on this line
      long long d = limit - l;
      long long c = d * d + cost[j];
      if (l > limit) c += kPenalty;
      if (c < cost[i]) {
        cost[i] = c;
        next[i] = j;
      }
      l += 1 + width[j];
    }
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; i = next[i]) {
    std::vector<std::string> line(words.begin() + i, words.begin() + next[i]);
    lines.push_back(util::Join(line, " "));
  }
  return lines;
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int w = 0;
  size_t i = 0;
  while (i < text.size()) {
    int r = util::DecodeRune(text, i);
    // A negative result marks bytes that do not decode; they count as one column.
    if (r < 0) {
      w += 1;
      continue;
    }
    w += std::max(0, utf8proc_charwidth(r));
  }
  return w;
}

std::string EscapeControlCharacters(std::string_view text, bool keepLineBreaks) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    int r = util::DecodeRune(text, i);
    bool control = (r >= 0 && r < 0x20) || r == 0x7f || (r >= 0x80 && r <= 0x9f);
    if (!control || (r == '\n' && keepLineBreaks)) {
      // The original bytes are copied rather than the rune re-encoded, so ordinary text passes
      // through unchanged.
      out.append(text.substr(start, i - start));
      continue;
    }
    // Go's %q form of the one rune, without its quotes.
    std::string quoted = util::GoQuote(text.substr(start, i - start));
    out.append(quoted, 1, quoted.size() - 2);
  }
  return out;
}

std::string TableHeaderTitle(std::string_view header) {
  std::vector<int> runes;
  size_t i = 0;
  while (i < header.size()) runes.push_back(util::DecodeRune(header, i));
  for (size_t k = 0; k < runes.size(); ++k) {
    // Runes are replaced in place from left to right, so a dot sees an underscore before it
    // already as a space, but one after it still as an underscore: "a_.5" becomes "A .5", while
    // "5._a" loses its dot.
    if (runes[k] == '_') {
      runes[k] = ' ';
    } else if (runes[k] == '.') {
      bool keep = (k == 0 || IsNumOrSpace(runes[k - 1])) &&
                  (k + 1 == runes.size() || IsNumOrSpace(runes[k + 1]));
      if (!keep) runes[k] = ' ';
    }
  }
  std::string s;
  for (int r : runes) util::AppendRune(s, r < 0 ? 0xFFFD : r);
  std::string t = util::TrimSpace(s);
  // Keep one character so that a blank header still takes its column.
  if (t.empty() && !header.empty()) return std::string(1, ' ');
  return util::ToUpper(t);
}

std::vector<std::string> WrapCell(std::string_view text, int limit) {
  std::vector<std::string> raw = util::Split(text, "\n");
  int widest = 0;
  for (const auto& line : raw) widest = std::max(widest, DisplayWidth(line));
  limit = std::min(widest, limit);
  std::string paragraph = util::Join(raw, " ");
  std::vector<std::string> words = util::Split(paragraph, " ");
  // Raising the limit to the widest word after capping it gives WrapWords a width that every
  // single word fits. For "ab cd\nefg" the limit is 5 and the lines are "ab cd" and "efg".
  for (const auto& w : words) limit = std::max(limit, DisplayWidth(w));
  return WrapWords(words, limit);
}

void WriteTextTable(std::ostream& out, const std::vector<std::string>& headers,
                    const std::vector<std::vector<std::string>>& rows) {
  size_t columns = headers.size();
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::vector<int> widths(columns, 0);
  using Cells = std::vector<std::vector<std::string>>;
  auto layout = [&](const std::vector<std::string>& texts, bool header) {
    Cells cells(columns);
    for (size_t c = 0; c < columns; ++c) {
      // Escaping comes before measuring, because an escape such as \x1b takes four columns.
      std::string t = c < texts.size() ? EscapeControlCharacters(texts[c], true) : "";
      if (header) t = TableHeaderTitle(t);
      cells[c] = WrapCell(t);
      for (const auto& line : cells[c]) widths[c] = std::max(widths[c], DisplayWidth(line));
    }
    return cells;
  };
  std::vector<Cells> lines;
  if (!headers.empty()) lines.push_back(layout(headers, true));
  for (const auto& row : rows) lines.push_back(layout(row, false));
  std::string buf;
  for (const auto& cells : lines) {
    // Starting at 1 gives a row without any cell lines its own output line.
    size_t height = 1;
    for (const auto& cell : cells) height = std::max(height, cell.size());
    for (size_t l = 0; l < height; ++l) {
      buf += "  ";
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) buf += "  ";
        std::string_view text = l < cells[c].size() ? std::string_view(cells[c][l]) : "";
        buf += text;
        buf.append(static_cast<size_t>(std::max(0, widths[c] - DisplayWidth(text))), ' ');
      }
      buf += "  \n";
    }
  }
  out << buf;
}

}  // namespace drel::output
