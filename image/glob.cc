/*
 * Matches paths against globs on two levels: SegmentsMatch walks pattern and path segment by
 * segment and deals with `**`, while SegmentMatches compares the characters of one segment. Braces
 * mean nothing to the matcher, so a caller runs ExpandBraces first and tries the resulting
 * patterns one by one. GlobMatches and GlobCouldMatchBelow differ in the `partial` flag alone,
 * which asks about paths under the given one instead of the path itself.
 */
#include "glob.h"

#include <cctype>

namespace larvix::image {
namespace {

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty text gives one empty segment, not
// none. The views point into `text`, which must outlive them.
std::vector<std::string_view> Segments(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) {
      parts.push_back(text.substr(at));
      return parts;
    }
    parts.push_back(text.substr(at, slash - at));
    at = slash + 1;
  }
}

char Fold(char c, bool ignore_case) {
  // tolower is undefined for negative values other than EOF, which a plain char can hold for
  // non-ASCII bytes, hence the unsigned cast.
  return ignore_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

// The class starting at pattern[at] (just past '['); sets `end` past its
// ']' and returns whether `c` is in it.  No closing ']' : end = npos.
bool InClass(std::string_view pattern, std::size_t at, char c, bool ignore_case,
             std::size_t* end) {
  bool negate = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negate = true;
    ++at;
  }
  bool found = false;
  // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a'.
  bool first = true;
  while (at < pattern.size() && (first || pattern[at] != ']')) {
    first = false;
    char low = pattern[at];
    if (low == '\\' && at + 1 < pattern.size()) low = pattern[++at];
    char high = low;
    // A '-' just before the closing ']' makes no range, so "[a-]" holds 'a' and '-'.
    if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
      high = pattern[at + 2];
      at += 2;
    }
    const char folded = Fold(c, ignore_case);
    // The bounds are tried both as written and folded, since folding can narrow a range: "[A-z]"
    // holds '_' as written, but folded to a-z it does not.
    if ((c >= low && c <= high) ||
        (folded >= Fold(low, ignore_case) && folded <= Fold(high, ignore_case))) {
      found = true;
    }
    ++at;
  }
  if (at >= pattern.size()) {
    *end = std::string_view::npos;
    return false;
  }
  *end = at + 1;
  return found != negate;
}

// Backtracks without recursion by remembering the latest `*` alone; a mismatch lets that star take
// one more character and retries what follows it. For "*.js" on "a.b.js" the first '.' fits, 'b'
// against 'j' fails, and the star grows until it holds "a.b".
bool SegmentMatches(std::string_view pattern, std::string_view text, bool ignore_case) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_t = t;
      continue;
    }
    bool step = false;
    std::size_t next = p + 1;
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '?') {
        step = true;
      } else if (c == '[') {
        std::size_t end = 0;
        const bool in = InClass(pattern, p + 1, text[t], ignore_case, &end);
        // An unclosed '[' stands for itself, and the pattern moves on by that one character.
        if (end == std::string_view::npos) {
          step = text[t] == '[';
        } else {
          step = in;
          next = end;
        }
      } else if (c == '\\' && p + 1 < pattern.size()) {
        step = Fold(pattern[p + 1], ignore_case) == Fold(text[t], ignore_case);
        next = p + 2;
      } else {
        step = Fold(c, ignore_case) == Fold(text[t], ignore_case);
      }
    }
    if (step) {
      p = next;
      ++t;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool SegmentsMatch(const std::vector<std::string_view>& pattern, std::size_t p,
                   const std::vector<std::string_view>& path, std::size_t t, bool ignore_case,
                   bool partial) {
  while (p < pattern.size()) {
    if (pattern[p] == "**") {
      // Whatever lies below the folder can be taken by `**`, so the rest of the pattern need not
      // be looked at.
      if (partial) return true;
      for (std::size_t skip = t; skip <= path.size(); ++skip) {
        if (SegmentsMatch(pattern, p + 1, path, skip, ignore_case, false)) return true;
      }
      return false;
    }
    if (t == path.size()) return partial;
    if (!SegmentMatches(pattern[p], path[t], ignore_case)) return false;
    ++p;
    ++t;
  }
  return t == path.size() && !partial;
}

}  // namespace

// Expands the first unescaped brace group and recurses on each result, so nested and later groups
// follow: "a{b,c{d,e}}" gives "ab", "acd", "ace". Backslashes stay in the output for
// SegmentMatches to read.
std::vector<std::string> ExpandBraces(const std::string& pattern) {
  std::size_t open = std::string::npos;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '{') {
      open = i;
      break;
    }
  }
  if (open == std::string::npos) return {pattern};
  int depth = 0;
  std::vector<std::size_t> commas;
  std::size_t close = std::string::npos;
  for (std::size_t i = open; i < pattern.size() && close == std::string::npos; ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) close = i;
    } else if (c == ',' && depth == 1) {
      commas.push_back(i);
    }
  }
  if (close == std::string::npos || commas.empty()) {
    if (close == std::string::npos) return {pattern};
    // "{x}" has no alternatives: the braces stay as text, the rest expands.
    std::vector<std::string> out;
    for (const std::string& rest : ExpandBraces(pattern.substr(close + 1))) {
      out.push_back(pattern.substr(0, close + 1) + rest);
    }
    return out;
  }
  const std::string head = pattern.substr(0, open);
  const std::string tail = pattern.substr(close + 1);
  std::vector<std::string> out;
  std::size_t from = open + 1;
  // The closing brace ends the last alternative as a comma ends the others, so one loop cuts them
  // all.
  commas.push_back(close);
  for (const std::size_t to : commas) {
    for (const std::string& expanded : ExpandBraces(head + pattern.substr(from, to - from) + tail)) {
      out.push_back(expanded);
    }
    from = to + 1;
  }
  return out;
}

bool GlobMatches(std::string_view pattern, std::string_view path, bool ignore_case) {
  return SegmentsMatch(Segments(pattern), 0, Segments(path), 0, ignore_case, false);
}

bool GlobCouldMatchBelow(std::string_view pattern, std::string_view folder, bool ignore_case) {
  return SegmentsMatch(Segments(pattern), 0, Segments(folder), 0, ignore_case, true);
}

}  // namespace larvix::image
