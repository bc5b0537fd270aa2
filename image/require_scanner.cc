#include "require_scanner.h"

#include <cstdint>
#include <unordered_set>

namespace larvix::image {
namespace {

enum class TokenType { kIdentifier, kPunctuator, kString, kTemplate, kRegex, kNumber };

struct Token {
  TokenType type;
  std::string text;     // identifier or punctuator text; a literal's value
  bool literal = true;  // templates: false when it has substitutions
};

// What an open brace is: a statement block (a '/' after its '}' starts a
// regular expression), an expression such as an object literal (a '/' after
// it divides), or the substitution of a template literal.
enum class Brace { kBlock, kExpression, kTemplateSubstitution };

bool IsIdentifierStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' ||
         c == '_' || c >= 0x80 || c == '\\';
}
bool IsIdentifierPart(unsigned char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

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

// Keywords after which an expression, and so a regular expression, starts.
const std::unordered_set<std::string>& KeywordsBeforeExpression() {
  static const std::unordered_set<std::string> words = {
      "return", "typeof", "instanceof", "in",   "of",    "new",   "delete",
      "void",   "throw",  "case",       "do",   "else",  "yield", "await",
      "extends"};
  return words;
}

// Keywords whose parenthesised head is followed by a statement, so that a
// '/' after the closing ')' starts a regular expression.
bool IsControlKeyword(const std::string& word) {
  return word == "if" || word == "while" || word == "for" || word == "with";
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view source) : src_(source) {}

  std::vector<RequireCall> Run() {
    SkipHashbang();
    while (true) {
      SkipSpaceAndComments();
      if (pos_ >= src_.size()) break;
      ScanToken();
    }
    return std::move(calls_);
  }

 private:
  unsigned char At(std::size_t i) const {
    return i < src_.size() ? static_cast<unsigned char>(src_[i]) : 0;
  }

  void SkipHashbang() {
    if (src_.substr(0, 2) == "#!") {
      while (pos_ < src_.size() && !IsLineBreak(At(pos_))) ++pos_;
    }
  }

  void SkipSpaceAndComments() {
    while (pos_ < src_.size()) {
      const unsigned char c = At(pos_);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
          c == '\f') {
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

  bool RegexAllowedHere() const {
    if (!have_last_) return true;
    switch (last_.type) {
      case TokenType::kNumber:
      case TokenType::kString:
      case TokenType::kTemplate:
      case TokenType::kRegex:
        return false;
      case TokenType::kIdentifier:
        return KeywordsBeforeExpression().count(last_.text) > 0;
      case TokenType::kPunctuator:
        if (last_.text == ")") return last_paren_was_control_;
        if (last_.text == "]") return false;
        if (last_.text == "}") return last_brace_was_block_;
        if (last_.text == "++" || last_.text == "--") return false;
        return true;
    }
    return true;
  }

  Brace KindOfOpeningBrace() const {
    if (!have_last_) return Brace::kBlock;
    if (last_.type == TokenType::kIdentifier) {
      return KeywordsBeforeExpression().count(last_.text) > 0 &&
                     last_.text != "do" && last_.text != "else"
                 ? Brace::kExpression
                 : Brace::kBlock;
    }
    if (last_.type != TokenType::kPunctuator) return Brace::kBlock;
    const std::string& p = last_.text;
    if (p == ")" || p == ";" || p == "{" || p == "}" || p == "=>") {
      return Brace::kBlock;
    }
    return Brace::kExpression;
  }

  void Emit(Token token) {
    if (token.type == TokenType::kPunctuator && token.text == ")") {
      MatchRequireCall(token);
    }
    Remember(token);
    last_ = std::move(token);
    have_last_ = true;
  }

  // The last few tokens, enough to recognise `require . resolve ( "x"`.
  void Remember(const Token& token) {
    recent_.push_back(token);
    if (recent_.size() > 8) recent_.erase(recent_.begin());
  }

  // recent_ ends just before the ')' being emitted.
  void MatchRequireCall(const Token& /*close*/) {
    const std::size_t n = recent_.size();
    auto at = [&](std::size_t back) -> const Token* {
      return back <= n ? &recent_[n - back] : nullptr;
    };
    auto is_punct = [](const Token* t, const char* text) {
      return t && t->type == TokenType::kPunctuator && t->text == text;
    };
    auto is_ident = [](const Token* t, const char* text) {
      return t && t->type == TokenType::kIdentifier && t->text == text;
    };
    auto is_member_access = [&](const Token* t) {
      return is_punct(t, ".") || is_punct(t, "?.");
    };
    const Token* argument = at(1);
    if (!argument || !argument->literal ||
        (argument->type != TokenType::kString &&
         argument->type != TokenType::kTemplate) ||
        !is_punct(at(2), "(")) {
      return;
    }
    if (is_ident(at(3), "require") && !is_member_access(at(4))) {
      calls_.push_back({argument->text, false});
    } else if (is_ident(at(3), "resolve") && is_punct(at(4), ".") &&
               is_ident(at(5), "require") && !is_member_access(at(6))) {
      calls_.push_back({argument->text, true});
    }
  }

  void ScanToken() {
    const unsigned char c = At(pos_);
    if (c == '"' || c == '\'') return ScanString(c);
    if (c == '`') {
      ++pos_;
      return ScanTemplateRest(/*first_piece=*/true);
    }
    if (IsDigit(c) || (c == '.' && IsDigit(At(pos_ + 1)))) return ScanNumber();
    if (IsIdentifierStart(c) || c == '#') return ScanIdentifier();
    if (c == '/' && RegexAllowedHere()) return ScanRegex();
    ScanPunctuator();
  }

  void ScanIdentifier() {
    const std::size_t start = pos_;
    if (At(pos_) == '#') ++pos_;
    while (pos_ < src_.size()) {
      const unsigned char c = At(pos_);
      if (c == '\\' && At(pos_ + 1) == 'u') {
        pos_ += 2;
        continue;
      }
      // Multi-byte characters: only the separators above end a word.
      if (c == 0xE2 && At(pos_ + 1) == 0x80 &&
          (At(pos_ + 2) == 0xA8 || At(pos_ + 2) == 0xA9)) {
        break;
      }
      if (c == 0xC2 && At(pos_ + 1) == 0xA0) break;
      if (!IsIdentifierPart(c) || c == '\\') break;
      ++pos_;
    }
    if (pos_ == start) ++pos_;
    Emit({TokenType::kIdentifier, std::string(src_.substr(start, pos_ - start))});
  }

  void ScanNumber() {
    const std::size_t start = pos_;
    const bool hex_like = At(pos_) == '0' && (At(pos_ + 1) | 0x20) >= 'a' &&
                          (At(pos_ + 1) | 0x20) <= 'z';
    while (pos_ < src_.size()) {
      const unsigned char c = At(pos_);
      if (IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' ||
          c == '.') {
        ++pos_;
      } else if ((c == '+' || c == '-') && !hex_like &&
                 (At(pos_ - 1) | 0x20) == 'e') {
        ++pos_;
      } else {
        break;
      }
    }
    Emit({TokenType::kNumber, std::string(src_.substr(start, pos_ - start))});
  }

  // Decodes one escape after the backslash at pos_; appends to `out`.
  void ScanEscape(std::string& out) {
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
        if (!IsDigit(At(pos_))) { out += '\0'; return; }
        break;
      case '\r':
        if (At(pos_) == '\n') ++pos_;
        return;
      case '\n':
        return;
      case 'x': {
        const int hi = HexValue(At(pos_)), lo = HexValue(At(pos_ + 1));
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
        if (cp >= 0xD800 && cp <= 0xDBFF && At(pos_) == '\\' &&
            At(pos_ + 1) == 'u') {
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

  std::uint32_t ScanUnicodeEscapeValue() {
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

  void ScanString(unsigned char quote) {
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
    Emit({TokenType::kString, std::move(value)});
  }

  // Scans template characters up to the closing '`' or a '${'.  A '${'
  // opens a substitution whose closing '}' resumes the template here.
  void ScanTemplateRest(bool first_piece) {
    std::string value;
    while (pos_ < src_.size()) {
      const unsigned char c = At(pos_);
      if (c == '`') {
        ++pos_;
        Token token{TokenType::kTemplate, std::move(value)};
        token.literal = first_piece;
        if (first_piece) {
          Emit(std::move(token));
        } else {
          last_ = Token{TokenType::kTemplate, "", false};  // the whole template
          have_last_ = true;
          Remember(last_);
        }
        return;
      }
      if (c == '$' && At(pos_ + 1) == '{') {
        pos_ += 2;
        if (first_piece) {
          Remember(Token{TokenType::kTemplate, "", false});
        }
        braces_.push_back(Brace::kTemplateSubstitution);
        // Inside the substitution an expression starts.
        last_ = Token{TokenType::kPunctuator, "${"};
        have_last_ = true;
        return;
      }
      if (c == '\\') {
        ScanEscape(value);
      } else {
        value += static_cast<char>(c);
        ++pos_;
      }
    }
    Emit({TokenType::kTemplate, std::move(value), first_piece});
  }

  void ScanRegex() {
    const std::size_t start = pos_;
    ++pos_;
    bool in_class = false;
    while (pos_ < src_.size()) {
      const unsigned char c = At(pos_);
      if (IsLineBreak(c)) break;
      ++pos_;
      if (c == '\\') {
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
    Emit({TokenType::kRegex, std::string(src_.substr(start, pos_ - start))});
  }

  void ScanPunctuator() {
    const unsigned char c = At(pos_);
    const unsigned char next = At(pos_ + 1);
    std::string text(1, static_cast<char>(c));
    if (c == '=' && next == '>') {
      text = "=>";
    } else if (c == '?' && next == '.' && !IsDigit(At(pos_ + 2))) {
      text = "?.";
    } else if ((c == '+' || c == '-') && next == c) {
      text = std::string(2, static_cast<char>(c));
    } else if (c == '.' && next == '.' && At(pos_ + 2) == '.') {
      text = "...";
    }
    pos_ += text.size();

    if (c == '(') {
      parens_.push_back(last_is_control_keyword());
    } else if (c == ')') {
      last_paren_was_control_ = !parens_.empty() && parens_.back();
      if (!parens_.empty()) parens_.pop_back();
    } else if (c == '{') {
      braces_.push_back(KindOfOpeningBrace());
    } else if (c == '}') {
      if (!braces_.empty() && braces_.back() == Brace::kTemplateSubstitution) {
        braces_.pop_back();
        ScanTemplateRest(/*first_piece=*/false);
        return;
      }
      last_brace_was_block_ = braces_.empty() || braces_.back() == Brace::kBlock;
      if (!braces_.empty()) braces_.pop_back();
    }
    Emit({TokenType::kPunctuator, std::move(text)});
  }

  bool last_is_control_keyword() const {
    return have_last_ && last_.type == TokenType::kIdentifier &&
           IsControlKeyword(last_.text);
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  Token last_{TokenType::kPunctuator, ""};
  bool have_last_ = false;
  bool last_paren_was_control_ = false;
  bool last_brace_was_block_ = true;
  std::vector<bool> parens_;
  std::vector<Brace> braces_;
  std::vector<Token> recent_;
  std::vector<RequireCall> calls_;
};

}  // namespace

std::vector<RequireCall> FindLiteralRequires(std::string_view source) {
  return Tokenizer(source).Run();
}

}  // namespace larvix::image
