/*
 * Reads JavaScript text once, token by token, and matches each token against the few before it to
 * collect literal module requests and to notice syntax that only an ES module may hold. Run skips
 * blanks and comments and calls ScanToken, whose scanners end in Emit; a template with
 * substitutions updates last_ and recent_ directly instead. last_ decides whether a '/' divides or
 * starts a regular expression and what a '{' opens, so it must still be the previous token while a
 * punctuator is scanned. The bracket stacks separate top-level code from function bodies.
 * Malformed text raises no error.
 */
#include "require_scanner.h"

#include <cstdint>
#include <unordered_set>

namespace larvix::image {
namespace {

// Keywords are kIdentifier as well: the matching code compares their text and must itself rule out
// property names such as `x.import`.
enum class TokenType { kIdentifier, kPunctuator, kString, kTemplate, kRegex, kNumber };

// Tokens are built from brace lists in the order type, text, literal, so the order of the fields
// matters.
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

// Gives -1 for a byte that is no hex digit; callers test for it before they move pos_ past the
// byte.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the shortest UTF-8 form by range and puts six bits in each continuation byte. U+00E9 takes
// two bytes: 0xC0 | 3 is C3 and 0x80 | 0x29 is A9. U+20AC takes three: E2 82 AC.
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
  // `do` and `else` are followed by a statement, but that statement may begin with a regular
  // expression, so they belong here. KindOfOpeningBrace takes the two out again, since a '{' after
  // them opens a block.
  static const std::unordered_set<std::string> words = {
      "return", "typeof", "instanceof", "in",   "of",    "new",   "delete",
      "void",   "throw",  "case",       "do",   "else",  "yield", "await",
      "extends"};
  return words;
}

// Keywords whose parenthesised head is followed by a statement, so that a
// '/' after the closing ')' starts a regular expression.
bool IsControlKeyword(const std::string& word) {
  // `switch` and `catch` are left out because a '{' has to follow their head, so no '/' can come
  // right after the ')'.
  return word == "if" || word == "while" || word == "for" || word == "with";
}

// Keywords whose parenthesised head is followed by a block that is no
// function body.
bool HeadsBlockStatement(const std::string& word) {
  return IsControlKeyword(word) || word == "switch" || word == "catch";
}

// The names the CommonJS wrapper declares as its parameters: a top-level
// let, const or class of one of them cannot compile as CommonJS.
bool IsWrapperName(const std::string& word) {
  return word == "require" || word == "module" || word == "exports" ||
         word == "__filename" || word == "__dirname";
}

bool IsPunctuator(const Token& token, const char* text) {
  return token.type == TokenType::kPunctuator && token.text == text;
}

// A name right after one of these is a property, never a keyword or a
// free variable: `x.require(...)`, `a?.import`, `obj.await`.
bool IsMemberAccess(const Token& token) {
  return IsPunctuator(token, ".") || IsPunctuator(token, "?.");
}

// Good for one Run, which moves the result out. It holds only a view, so the source text must
// outlive it.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view source) : src_(source) {}

  ModuleScan Run() {
    SkipHashbang();
    while (true) {
      SkipSpaceAndComments();
      if (pos_ >= src_.size()) break;
      // Taken before the token changes any bracket count. An arrow body that begins with '(' needs
      // the level outside that bracket, which Depth() no longer gives once Emit runs.
      depth_before_token_ = Depth();
      ScanToken();
    }
    return std::move(scan_);
  }

 private:
  // Reads past the end give 0, so lookahead such as At(pos_ + 2) needs no bounds check. A NUL in
  // the text reads the same, which is why loops test pos_ against the size and not for 0.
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

  // Decides by the previous token alone: after a value a '/' divides, as in `a / b`, and where an
  // expression must start it opens a literal, as in `return /b/`. A wrong answer would make the
  // scanner read quotes inside a regular expression as strings, or code as a regular expression.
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
        // `if (x) /re/.test(y)` has a regular expression after the ')', while `(a + b) / 2` has a
        // division. The flag describes the latest ')', which is last_ at this point.
        if (last_.text == ")") return last_paren_was_control_;
        if (last_.text == "]") return false;
        if (last_.text == "}") return last_brace_was_block_;
        if (last_.text == "++" || last_.text == "--") return false;
        return true;
    }
    return true;
  }

  // The answer is kept on braces_ until the matching '}', where it settles how a following '/' is
  // read. `return {` and `= {` open expressions; `) {`, `else {` and `try {` open blocks.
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

  // The order of the steps matters. The matchers run before Remember, because they expect recent_
  // to end just before this token. Arrow bodies are tracked before NoteModuleSyntax, so that the
  // `await` in `async x => await y` already counts as inside a function. last_ is replaced at the
  // end because the earlier steps compare the new token with it.
  void Emit(Token token) {
    if (token.type == TokenType::kPunctuator && token.text == ")") {
      MatchRequireCall(token);
    }
    if (IsPunctuator(token, ")") || IsPunctuator(token, ",")) MatchDynamicImport();
    TrackConciseArrowBodies(token);
    NoteModuleSyntax(token);
    Remember(token);
    // Here last_ is still the token before `token`, so the flag describes the token that becomes
    // last_ on the next line.
    last_follows_member_access_ = have_last_ && IsMemberAccess(last_);
    last_ = std::move(token);
    have_last_ = true;
  }

  std::size_t Depth() const { return parens_.size() + braces_.size() + brackets_; }

  // Plain blocks do not count: the `await` in `if (x) { await y }` is still a top-level await.
  // AtTopLevel is stricter, because a let, const or class inside a block has a scope of its own
  // and does not clash with a wrapper parameter.
  bool InsideFunction() const {
    return open_function_bodies_ > 0 || !concise_arrow_levels_.empty();
  }

  bool AtTopLevel() const { return Depth() == 0 && concise_arrow_levels_.empty(); }

  // An arrow function's body without braces runs to the ',' or ';' at its
  // own nesting level, or to the bracket that closes around it.
  void TrackConciseArrowBodies(const Token& token) {
    // In `f(a => g(a, b), c)` the body starts at level 1. The ',' inside g is at level 2 and
    // leaves it open; the ',' after g's ')' is at level 1 and ends it.
    if (have_last_ && IsPunctuator(last_, "=>") && !IsPunctuator(token, "{")) {
      concise_arrow_levels_.push_back(depth_before_token_);
    }
    const bool separator = IsPunctuator(token, ",") || IsPunctuator(token, ";");
    // A loop, because nested arrows such as `a => b => c` can all end at the same token.
    while (!concise_arrow_levels_.empty() &&
           (Depth() < concise_arrow_levels_.back() ||
            (separator && Depth() == concise_arrow_levels_.back()))) {
      concise_arrow_levels_.pop_back();
    }
  }

  // Looks at the token before `token` (last_) to recognise the ES module
  // forms: `import "x"`, `import ... from "x"`, `export ... from "x"`,
  // import.meta and a top-level await.  `import` and `export` are reserved
  // words, so outside a member access or a property name they can only
  // begin these forms.
  void NoteModuleSyntax(const Token& token) {
    if (IsPunctuator(token, ";")) from_clause_ = false;
    if (have_last_ && last_.type == TokenType::kIdentifier && !last_follows_member_access_) {
      const std::string& word = last_.text;
      // A following '(' matches no branch here: a dynamic import is valid in CommonJS too, so it
      // leaves module_syntax alone and is left to MatchDynamicImport.
      if (word == "import") {
        if (IsPunctuator(token, ".")) {
          scan_.module_syntax = true;  // import.meta
        } else if (token.type == TokenType::kString) {
          scan_.module_syntax = true;
          scan_.requests.push_back({token.text, RequestKind::kImport});
        } else if (token.type == TokenType::kIdentifier || IsPunctuator(token, "{") ||
                   IsPunctuator(token, "*")) {
          scan_.module_syntax = true;
          from_clause_ = true;
        }
      } else if (word == "export") {
        // A ':' or '(' means `export` is a property or method name, as in `{ export: 1 }`.
        if (!IsPunctuator(token, ":") && !IsPunctuator(token, "(")) {
          scan_.module_syntax = true;
          // Just the `{...}` and `*` forms can go on to `from "x"`; in `export const from` the
          // word is an ordinary name.
          from_clause_ = IsPunctuator(token, "{") || IsPunctuator(token, "*");
        }
      } else if (word == "from" && from_clause_ && token.type == TokenType::kString) {
        // module_syntax was already set when the `import` or `export` that opened the clause was
        // seen, so only the request is added.
        scan_.requests.push_back({token.text, RequestKind::kImport});
        from_clause_ = false;
      } else if (word == "await" && await_at_top_level_ && AwaitsOperand(token)) {
        scan_.module_syntax = true;
      } else if ((word == "let" || word == "const" || word == "class") && AtTopLevel() &&
                 token.type == TokenType::kIdentifier && IsWrapperName(token.text)) {
        scan_.module_syntax = true;
      }
    }
    if (token.type == TokenType::kIdentifier && token.text == "await") {
      // The verdict is stored now and used when the next token arrives, since only that token
      // shows whether this `await` has an operand.
      const bool member = have_last_ && IsMemberAccess(last_);
      await_at_top_level_ = !member && !InsideFunction();
      if (await_at_top_level_ && have_last_ && last_.type == TokenType::kIdentifier &&
          last_.text == "for") {
        scan_.module_syntax = true;  // for await
      }
    }
  }

  // Whether `await` followed by `token` is an await expression rather than
  // a script's identifier named await (`await(x)`, `await[x]`, `await - 1`
  // and a tagged template are all valid in a script).
  static bool AwaitsOperand(const Token& token) {
    if (token.type == TokenType::kIdentifier) {
      return token.text != "in" && token.text != "instanceof" && token.text != "of";
    }
    return token.type == TokenType::kString || token.type == TokenType::kNumber ||
           IsPunctuator(token, "!") || IsPunctuator(token, "~");
  }

  // recent_ ends just before the ')' or ',' being emitted: `import ( "x"`.
  void MatchDynamicImport() {
    // Runs for ',' as well as ')', so `import("x", options)` is caught at its first argument.
    // `import("x",)` is still recorded once: at the ')' the newest token is the ',' and no string.
    const std::size_t n = recent_.size();
    if (n < 3) return;
    const Token& argument = recent_[n - 1];
    const Token& open = recent_[n - 2];
    const Token& keyword = recent_[n - 3];
    if (!argument.literal ||
        (argument.type != TokenType::kString && argument.type != TokenType::kTemplate) ||
        !IsPunctuator(open, "(") || keyword.type != TokenType::kIdentifier ||
        keyword.text != "import") {
      return;
    }
    // `obj.import("x")` calls a method of that name and requests no module.
    if (n >= 4 && IsMemberAccess(recent_[n - 4])) {
      return;
    }
    scan_.requests.push_back({argument.text, RequestKind::kDynamicImport});
  }

  // braces_ and brace_is_function_ grow and shrink together, and open_function_bodies_ is the
  // number of true entries. Change them through this method and PopBrace only, or InsideFunction
  // goes wrong.
  void PushBrace(Brace kind, bool function_body) {
    braces_.push_back(kind);
    brace_is_function_.push_back(function_body);
    if (function_body) ++open_function_bodies_;
  }

  void PopBrace() {
    // A stray '}' has nothing to undo and is ignored.
    if (braces_.empty()) return;
    braces_.pop_back();
    if (brace_is_function_.back()) --open_function_bodies_;
    brace_is_function_.pop_back();
  }

  // A '{' right after '=>', or after the ')' of a parameter list (any ')'
  // but that of an if, for, while, with, switch or catch head), opens a
  // function body.
  bool OpensFunctionBody() const {
    if (!have_last_) return false;
    if (IsPunctuator(last_, "=>")) return true;
    return IsPunctuator(last_, ")") && !last_paren_headed_statement_;
  }

  // The last few tokens, enough to recognise `require . resolve ( "x"`.
  void Remember(const Token& token) {
    recent_.push_back(token);
    // The longest pattern looks six tokens back: the '.' of `a.require.resolve("x")`, which rules
    // the call out. A longer pattern may need a higher limit.
    if (recent_.size() > 8) recent_.erase(recent_.begin());
  }

  // recent_ ends just before the ')' being emitted.
  void MatchRequireCall(const Token& /*close*/) {
    const std::size_t n = recent_.size();
    auto at = [&](std::size_t back) -> const Token* {
      // Counts backwards from 1, the newest token; a null result stands for the start of the text,
      // and the helpers below accept it.
      return back <= n ? &recent_[n - back] : nullptr;
    };
    auto is_punct = [](const Token* t, const char* text) {
      return t && t->type == TokenType::kPunctuator && t->text == text;
    };
    auto is_ident = [](const Token* t, const char* text) {
      return t && t->type == TokenType::kIdentifier && t->text == text;
    };
    auto is_member_access = [](const Token* t) { return t && IsMemberAccess(*t); };
    const Token* argument = at(1);
    if (!argument || !argument->literal ||
        (argument->type != TokenType::kString &&
         argument->type != TokenType::kTemplate) ||
        !is_punct(at(2), "(")) {
      return;
    }
    // `obj.require("x")` is some other function, so a member access before the name rules it out.
    // A call with a second argument has that argument at at(1) and something other than '(' at
    // at(2), so it is not matched.
    if (is_ident(at(3), "require") && !is_member_access(at(4))) {
      scan_.requests.push_back({argument->text, RequestKind::kRequire});
    } else if (is_ident(at(3), "resolve") && is_punct(at(4), ".") &&
               is_ident(at(5), "require") && !is_member_access(at(6))) {
      scan_.requests.push_back({argument->text, RequestKind::kRequireResolve});
    }
  }

  // The order of the tests matters: `.5` has to be tried as a number before '.' becomes a
  // punctuator. A '/' that starts no regular expression falls through to ScanPunctuator as a
  // division.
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
    // The '#' of a private name stays in the text, so `#require("x")` inside a class never equals
    // `require`.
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
    // A backslash without a 'u' starts a name but cannot continue one. Taking that one byte keeps
    // the scan moving; otherwise Run would stay at this position forever.
    if (pos_ == start) ++pos_;
    Emit({TokenType::kIdentifier, std::string(src_.substr(start, pos_ - start))});
  }

  void ScanNumber() {
    const std::size_t start = pos_;
    // Setting the bit 0x20 lowers a letter's case. The test matters for a sign after 'e': `1e-5`
    // is one number, but `0xe-1` is a subtraction and its number ends at the 'e'.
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
    // From here on pos_ is behind the escaped character, so the cases below look at what follows
    // it.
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
        // CR LF is one line break, so a line continuation removes both characters and adds nothing
        // to the value.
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
            // The second escape is not the other half of a pair, so it is left to be read again as
            // a character of its own.
            pos_ = keep;
          }
        }
        AppendUtf8(out, cp);
        return;
      }
      // A multi-byte character works as well: its first byte is appended below and the caller's
      // loop copies the others.
      default:
        break;
    }
    // Any other character stands for itself (legacy octal escapes never
    // occur in module names and are kept as written).
    out += static_cast<char>(c);
  }

  // Called with pos_ behind the 'u'. Reads either `{...}` or up to four hex digits and stops in
  // front of the first byte that does not fit.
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
        // The line break is not consumed, and the code on the next line is tokenized normally.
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
          // Emit is bypassed because it would compare this token with last_, which is the final
          // token inside the substitution and not what stands before the template.
          last_ = Token{TokenType::kTemplate, "", false};  // the whole template
          last_follows_member_access_ = false;
          have_last_ = true;
          Remember(last_);
        }
        return;
      }
      if (c == '$' && At(pos_ + 1) == '{') {
        pos_ += 2;
        if (first_piece) {
          // Keeps the tokens before the template apart from those inside it. Without this entry,
          // the ',' in import(`${"x", y}`) would find `import ( "x"` in recent_ and record a
          // request.
          Remember(Token{TokenType::kTemplate, "", false});
        }
        // Braces opened inside the substitution go on top of this entry, so ScanPunctuator resumes
        // the template only at the '}' that really closes it.
        PushBrace(Brace::kTemplateSubstitution, false);
        // Inside the substitution an expression starts.
        last_ = Token{TokenType::kPunctuator, "${"};
        last_follows_member_access_ = false;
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
        // An escaped character is skipped unseen, so `\/` does not end the literal and `\[` opens
        // no class. A line break is left for the loop to stop at.
        if (!IsLineBreak(At(pos_))) ++pos_;
      } else if (c == '[') {
        // Inside a class a '/' is an ordinary character: `/[/]/` is one complete literal.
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
    // Only the operators that some check depends on are joined. Others come out one character at a
    // time, so `===` is three '=' tokens, which answer RegexAllowedHere just as the whole operator
    // would.
    if (c == '=' && next == '>') {
      text = "=>";
    } else if (c == '?' && next == '.' && !IsDigit(At(pos_ + 2))) {
      // The digit test keeps `a?.5:1` a conditional with the number .5.
      text = "?.";
    } else if ((c == '+' || c == '-') && next == c) {
      text = std::string(2, static_cast<char>(c));
    } else if (c == '.' && next == '.' && At(pos_ + 2) == '.') {
      text = "...";
    }
    pos_ += text.size();

    if (c == '(') {
      // last_ is still the token before the '(', so the keyword is noted here and read back at the
      // matching ')'.
      parens_.push_back(last_is_control_keyword());
      paren_heads_statement_.push_back(have_last_ && last_.type == TokenType::kIdentifier &&
                                       HeadsBlockStatement(last_.text));
    } else if (c == ')') {
      // Both flags are read before the stacks are popped and hold until the next ')'. An unmatched
      // ')' sets them to false.
      last_paren_was_control_ = !parens_.empty() && parens_.back();
      last_paren_headed_statement_ =
          !paren_heads_statement_.empty() && paren_heads_statement_.back();
      if (!parens_.empty()) parens_.pop_back();
      if (!paren_heads_statement_.empty()) paren_heads_statement_.pop_back();
    } else if (c == '[') {
      ++brackets_;
    } else if (c == ']') {
      if (brackets_ > 0) --brackets_;
    } else if (c == '{') {
      PushBrace(KindOfOpeningBrace(), OpensFunctionBody());
    } else if (c == '}') {
      // This '}' is never emitted: it belongs to the template, whose text goes on right behind it.
      if (!braces_.empty() && braces_.back() == Brace::kTemplateSubstitution) {
        PopBrace();
        ScanTemplateRest(/*first_piece=*/false);
        return;
      }
      // Must be read before PopBrace removes the entry. A '}' without a partner counts as the end
      // of a block.
      last_brace_was_block_ = braces_.empty() || braces_.back() == Brace::kBlock;
      PopBrace();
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
  bool last_paren_headed_statement_ = false;
  bool last_follows_member_access_ = false;
  bool from_clause_ = false;  // inside an import or export that may end in `from "x"`
  bool await_at_top_level_ = false;
  // Has one entry per open '(', in step with paren_heads_statement_. This one is true for if,
  // while, for and with; the other also for switch and catch.
  std::vector<bool> parens_;
  std::vector<bool> paren_heads_statement_;
  std::vector<Brace> braces_;
  std::vector<bool> brace_is_function_;
  std::size_t open_function_bodies_ = 0;
  std::size_t brackets_ = 0;
  std::size_t depth_before_token_ = 0;
  // Holds, for each open arrow body without braces, the depth at which it started, innermost last.
  std::vector<std::size_t> concise_arrow_levels_;
  std::vector<Token> recent_;
  ModuleScan scan_;
};

}  // namespace

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kRequire: return "require";
    case RequestKind::kRequireResolve: return "require.resolve";
    case RequestKind::kImport: return "import";
    case RequestKind::kDynamicImport: return "import()";
  }
  return "?";
}

ModuleScan ScanModuleRequests(std::string_view source) {
  return Tokenizer(source).Run();
}

std::vector<RequireCall> FindLiteralRequires(std::string_view source) {
  std::vector<RequireCall> calls;
  // The loop's range is a member of the temporary scan, which keeps the whole scan alive until the
  // loop ends, so the specifiers can be moved out of it. Import requests are dropped.
  for (ModuleRequest& request : Tokenizer(source).Run().requests) {
    if (request.kind == RequestKind::kRequire) {
      calls.push_back({std::move(request.specifier), false});
    } else if (request.kind == RequestKind::kRequireResolve) {
      calls.push_back({std::move(request.specifier), true});
    }
  }
  return calls;
}

}  // namespace larvix::image
