/*
 * Walks a JavaScript source text from front to back and cuts it into tokens on demand. Each Next
 * call skips blanks and comments, picks a scanner from the byte at pos_ and the caller's goal, and
 * that scanner moves pos_ past what it takes. Strings and template pieces go through ScanEscape
 * and come out decoded, while the other tokens are copied as written. The text is only viewed, so
 * it must outlive the lexer; the tokens own their text.
 */
#include "js_lexer.h"

namespace larvix::image {
namespace {

bool IsIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' ||
         c == '_' || c >= 0x80 || c == '\\';
}
bool IsIdentifierPart(unsigned char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

// The -1 lets callers probe with At() past the end of the text, since the 0 it gives there is no
// hex digit either.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

Lexer::Lexer(std::string_view source) : src_(source) {
  // A "#!" line counts only at the very start of the text. Its line break is left for
  // SkipSpaceAndComments.
  if (src_.substr(0, 2) == "#!") {
    while (pos_ < src_.size() && !IsLineBreak(At(pos_))) ++pos_;
  }
}

// Gives 0 past the end, so lookahead such as At(pos_ + 2) needs no bounds check. A NUL byte in the
// text reads the same, so the end has to be found by comparing pos_ with the size.
unsigned char Lexer::At(std::size_t i) const {
  return i < src_.size() ? static_cast<unsigned char>(src_[i]) : 0;
}

bool Lexer::Next(const LexicalGoal& goal, Token* token) {
  // Comments are gone before the '/' test below, so "//" is never taken for an empty regular
  // expression.
  SkipSpaceAndComments();
  if (pos_ >= src_.size()) return false;
  const unsigned char c = At(pos_);
  if (c == '"' || c == '\'') {
    *token = ScanString(c);
  } else if (c == '`') {
    ++pos_;
    *token = ScanTemplatePiece(/*first_piece=*/true);
  } else if (c == '}' && goal.brace_continues_template) {
    ++pos_;
    *token = ScanTemplatePiece(/*first_piece=*/false);
  } else if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) {
    *token = ScanNumber();
  } else if (IsIdentifierStart(c) || c == '#') {
    *token = ScanIdentifier();
  } else if (c == '/' && goal.slash_starts_regex) {
    *token = ScanRegex();
  } else {
    *token = ScanPunctuator();
  }
  return true;
}

void Lexer::SkipSpaceAndComments() {
  while (pos_ < src_.size()) {
    const unsigned char c = At(pos_);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++pos_;
    } else if (c == 0xC2 && At(pos_ + 1) == 0xA0) {  // no-break space
      pos_ += 2;
    } else if (c == 0xEF && At(pos_ + 1) == 0xBB && At(pos_ + 2) == 0xBF) {
      pos_ += 3;  // byte-order mark
    } else if (c == 0xE2 && At(pos_ + 1) == 0x80 &&
               (At(pos_ + 2) == 0xA8 || At(pos_ + 2) == 0xA9)) {
      pos_ += 3;  // line and paragraph separators
    } else if (c == '/' && At(pos_ + 1) == '/') {
      while (pos_ < src_.size() && !IsLineBreak(At(pos_))) ++pos_;
    } else if (c == '/' && At(pos_ + 1) == '*') {
      const std::size_t end = src_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? src_.size() : end + 2;
    } else {
      break;
    }
  }
}

Token Lexer::ScanIdentifier() {
  const std::size_t start = pos_;
  if (At(pos_) == '#') ++pos_;
  while (pos_ < src_.size()) {
    const unsigned char c = At(pos_);
    if (c == '\\' && At(pos_ + 1) == 'u') {
      pos_ += 2;
      continue;
    }
    // Multi-byte characters: only the separators above end a word.
    if (c == 0xE2 && At(pos_ + 1) == 0x80 && (At(pos_ + 2) == 0xA8 || At(pos_ + 2) == 0xA9)) {
      break;
    }
    if (c == 0xC2 && At(pos_ + 1) == 0xA0) break;
    if (!IsIdentifierPart(c) || c == '\\') break;
    ++pos_;
  }
  // Reached with a backslash that no 'u' follows, which Next sends here but the loop rejects.
  // Taking one byte keeps the lexer moving; without it the caller would get empty tokens for ever.
  if (pos_ == start) ++pos_;
  return {TokenType::kIdentifier, std::string(src_.substr(start, pos_ - start))};
}

Token Lexer::ScanNumber() {
  const std::size_t start = pos_;
  // Tells an exponent's sign from an operator. In 1e+5 the '+' follows an 'e' and belongs to the
  // number; 0xe+1 has a letter after its leading 0, so the number ends at 0xe. OR-ing with 0x20
  // folds upper case to lower.
  const bool hex_like =
      At(pos_) == '0' && (At(pos_ + 1) | 0x20) >= 'a' && (At(pos_ + 1) | 0x20) <= 'z';
  while (pos_ < src_.size()) {
    const unsigned char c = At(pos_);
    if (IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || c == '.') {
      ++pos_;
    } else if ((c == '+' || c == '-') && !hex_like && (At(pos_ - 1) | 0x20) == 'e') {
      ++pos_;
    } else {
      break;
    }
  }
  return {TokenType::kNumber, std::string(src_.substr(start, pos_ - start))};
}

// Decodes one escape after the backslash at pos_; appends to `out`.
void Lexer::ScanEscape(std::string& out) {
  ++pos_;  // the backslash
  const unsigned char c = At(pos_);
  if (pos_ >= src_.size()) return;
  ++pos_;
  switch (c) {
    case 'n': out += '\n'; return;
    case 't': out += '\t'; return;
    case 'r': out += '\r'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'v': out += '\v'; return;
    case '0':
      // In \012 a digit follows, so the switch is left and the '0' itself is appended at the end.
      if (!IsDigit(At(pos_))) {
        out += '\0';
        return;
      }
      break;
    case '\r':
      if (At(pos_) == '\n') ++pos_;
      return;
    case '\n':
      return;
    case 'x': {
      const int hi = HexValue(At(pos_)), lo = HexValue(At(pos_ + 1));
      // Without two hex digits the 'x' stands for itself, and pos_ stays right behind it so that
      // the caller reads the rest as ordinary text.
      if (hi >= 0 && lo >= 0) {
        pos_ += 2;
        AppendUtf8(out, static_cast<std::uint32_t>(hi * 16 + lo));
        return;
      }
      out += 'x';
      return;
    }
    case 'u': {
      std::uint32_t cp = ScanUnicodeEscapeValue();
      if (cp >= 0xD800 && cp <= 0xDBFF && At(pos_) == '\\' && At(pos_ + 1) == 'u') {
        const std::size_t keep = pos_;
        pos_ += 2;
        const std::uint32_t low = ScanUnicodeEscapeValue();
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else {
          pos_ = keep;
        }
      }
      AppendUtf8(out, cp);
      return;
    }
    default:
      break;
  }
  // Any other character stands for itself (legacy octal escapes never
  // occur in module names and are kept as written).
  out += static_cast<char>(c);
}

// Expects pos_ just behind the 'u'. Reading stops at the first character that is no hex digit, so
// a short escape gives the value of the digits it has, or 0 for none.
std::uint32_t Lexer::ScanUnicodeEscapeValue() {
  std::uint32_t cp = 0;
  if (At(pos_) == '{') {
    ++pos_;
    while (pos_ < src_.size() && At(pos_) != '}') {
      const int v = HexValue(At(pos_));
      if (v < 0) break;
      cp = cp * 16 + static_cast<std::uint32_t>(v);
      ++pos_;
    }
    if (At(pos_) == '}') ++pos_;
    return cp;
  }
  for (int i = 0; i < 4; ++i) {
    const int v = HexValue(At(pos_));
    if (v < 0) break;
    cp = cp * 16 + static_cast<std::uint32_t>(v);
    ++pos_;
  }
  return cp;
}

Token Lexer::ScanString(unsigned char quote) {
  ++pos_;
  std::string value;
  while (pos_ < src_.size()) {
    const unsigned char c = At(pos_);
    if (c == quote) {
      ++pos_;
      break;
    }
    if (c == '\\') {
      ScanEscape(value);
    } else if (IsLineBreak(c)) {
      break;  // unterminated: the line break ends it
    } else {
      value += static_cast<char>(c);
      ++pos_;
    }
  }
  return {TokenType::kString, std::move(value)};
}

// The template's characters after a '`' (the first piece) or after a
// substitution's '}', up to the closing '`' or the next '${'.
Token Lexer::ScanTemplatePiece(bool first_piece) {
  std::string value;
  while (pos_ < src_.size()) {
    const unsigned char c = At(pos_);
    if (c == '`') {
      ++pos_;
      return {first_piece ? TokenType::kTemplate : TokenType::kTemplateTail, std::move(value)};
    }
    if (c == '$' && At(pos_ + 1) == '{') {
      pos_ += 2;
      return {first_piece ? TokenType::kTemplateHead : TokenType::kTemplateMiddle,
              std::move(value)};
    }
    if (c == '\\') {
      ScanEscape(value);
    } else {
      value += static_cast<char>(c);
      ++pos_;
    }
  }
  return {first_piece ? TokenType::kTemplate : TokenType::kTemplateTail, std::move(value),
          /*terminated=*/false};
}

Token Lexer::ScanRegex() {
  const std::size_t start = pos_;
  ++pos_;
  // A '/' inside a character class is literal: /[/]/g is one expression, closed by its third
  // slash.
  bool in_class = false;
  while (pos_ < src_.size()) {
    const unsigned char c = At(pos_);
    if (IsLineBreak(c)) break;
    ++pos_;
    if (c == '\\') {
      // Skips the escaped character, so that an escaped slash or bracket neither ends the
      // expression nor changes in_class.
      if (!IsLineBreak(At(pos_))) ++pos_;
    } else if (c == '[') {
      in_class = true;
    } else if (c == ']') {
      in_class = false;
    } else if (c == '/' && !in_class) {
      while (pos_ < src_.size() && IsIdentifierPart(At(pos_))) ++pos_;
      break;
    }
  }
  return {TokenType::kRegex, std::string(src_.substr(start, pos_ - start))};
}

// Only the punctuators the reader tells apart are read as more than one
// character: '=>', '?.', '++', '--' and '...'.
Token Lexer::ScanPunctuator() {
  const unsigned char c = At(pos_);
  const unsigned char next = At(pos_ + 1);
  std::string text(1, static_cast<char>(c));
  if (c == '=' && next == '>') {
    text = "=>";
  } else if (c == '?' && next == '.' && !IsDigit(At(pos_ + 2))) {
    // The digit test keeps a?.5:1 a conditional: '?' comes out alone and .5 is read as a number.
    text = "?.";
  } else if ((c == '+' || c == '-') && next == c) {
    text = std::string(2, static_cast<char>(c));
  } else if (c == '.' && next == '.' && At(pos_ + 2) == '.') {
    text = "...";
  }
  pos_ += text.size();
  return {TokenType::kPunctuator, std::move(text)};
}

}  // namespace larvix::image
