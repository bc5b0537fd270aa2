// The recognizer over the lexer's tokens.  One stack of frames says what
// encloses the current token (brackets, blocks, function bodies, template
// substitutions, arrow bodies without braces); from it and the last token
// come the lexer's goal and the verdicts the forms need: top level or not,
// inside a function or not.
#include "require_scanner.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "js_lexer.h"

namespace larvix::image {
namespace {

// Keywords after which an expression, and so a regular expression, starts.
bool StartsExpression(const std::string& word) {
  static const std::unordered_set<std::string> words = {
      "return", "typeof", "instanceof", "in",   "of",    "new",   "delete",
      "void",   "throw",  "case",       "do",   "else",  "yield", "await",
      "extends"};
  return words.count(word) > 0;
}

// Keywords whose parenthesised head is followed by a statement, so that a
// '/' after the closing ')' starts a regular expression.
bool IsControlKeyword(const std::string& word) {
  // `switch` and `catch` are left out because a '{' has to follow their head, so no '/' can come
  // right after the ')'.
  return word == "if" || word == "while" || word == "for" || word == "with";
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

bool IsIdentifier(const Token& token, const char* text) {
  return token.type == TokenType::kIdentifier && token.text == text;
}

// A name right after one of these is a property, never a keyword or a
// free variable: `x.require(...)`, `a?.import`, `obj.await`.
bool IsMemberAccess(const Token& token) {
  return IsPunctuator(token, ".") || IsPunctuator(token, "?.");
}

// A string, or a template without substitutions: the only arguments whose
// value is known without running the code.
bool IsLiteral(const Token& token) {
  return token.type == TokenType::kString || token.type == TokenType::kTemplate;
}

// Whether `await` followed by `token` is an await expression rather than
// a script's identifier named await (`await(x)`, `await[x]`, `await - 1`
// and a tagged template are all valid in a script).
bool AwaitsOperand(const Token& token) {
  if (token.type == TokenType::kIdentifier) {
    return token.text != "in" && token.text != "instanceof" && token.text != "of";
  }
  return token.type == TokenType::kString || token.type == TokenType::kNumber ||
         IsPunctuator(token, "!") || IsPunctuator(token, "~");
}

enum class FrameKind {
  kParen,              // a call, a group or a parameter list
  kControlHead,        // the head of if, while, for or with
  kSwitchOrCatchHead,  // the head of switch or catch
  kBracket,
  kBlock,              // a statement block
  kFunctionBody,
  kExpressionBrace,    // an object literal, a class body and the like
  kSubstitution,       // a template's ${...}
  kArrowBody,          // an arrow function's body without braces
};

enum class Closer { kParen, kBracket, kBrace };

Closer CloserOf(FrameKind kind) {
  switch (kind) {
    case FrameKind::kParen:
    case FrameKind::kControlHead:
    case FrameKind::kSwitchOrCatchHead:
      return Closer::kParen;
    case FrameKind::kBracket:
      return Closer::kBracket;
    default:
      return Closer::kBrace;
  }
}

struct Frame {
  FrameKind kind;
  // An arrow body: the number of brackets open around it.  It runs to the
  // ',' or ';' at that depth, or to the bracket that closes around it.
  std::size_t depth = 0;
};

// The open frames, innermost last.  A closer ends the innermost frame of
// its own kind, so text whose brackets cross (a syntax error) keeps the
// frames of the other kinds open.
class Frames {
 public:
  void Open(FrameKind kind, std::size_t depth = 0) { frames_.push_back({kind, depth}); }

  // The kind of the frame the closer ended, or nothing when none was open.
  std::optional<FrameKind> Close(Closer closer) {
    const auto frame = Innermost([&](const Frame& f) {
      return f.kind != FrameKind::kArrowBody && CloserOf(f.kind) == closer;
    });
    if (frame == frames_.rend()) return std::nullopt;
    const FrameKind kind = frame->kind;
    frames_.erase(std::next(frame).base());
    return kind;
  }

  // The open brackets, braces and substitutions.
  std::size_t Depth() const {
    return static_cast<std::size_t>(std::count_if(frames_.begin(), frames_.end(), [](const Frame& f) {
      return f.kind != FrameKind::kArrowBody;
    }));
  }

  bool InnermostBraceIsSubstitution() const {
    const auto brace = Innermost([](const Frame& f) {
      return f.kind != FrameKind::kArrowBody && CloserOf(f.kind) == Closer::kBrace;
    });
    return brace != frames_.rend() && brace->kind == FrameKind::kSubstitution;
  }

  // Ends the arrow bodies that `token`, at the depth it leaves, ends.
  void EndArrowBodies(const Token& token) {
    const bool separator = IsPunctuator(token, ",") || IsPunctuator(token, ";");
    const std::size_t depth = Depth();
    for (;;) {
      const auto arrow = Innermost([](const Frame& f) { return f.kind == FrameKind::kArrowBody; });
      if (arrow == frames_.rend() ||
          !(depth < arrow->depth || (separator && depth == arrow->depth))) {
        return;
      }
      frames_.erase(std::next(arrow).base());
    }
  }

  bool InsideFunction() const {
    return std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) {
      return f.kind == FrameKind::kFunctionBody || f.kind == FrameKind::kArrowBody;
    });
  }

  bool AtTopLevel() const { return frames_.empty(); }

 private:
  template <typename Matches>
  std::vector<Frame>::reverse_iterator Innermost(Matches matches) {
    return std::find_if(frames_.rbegin(), frames_.rend(), matches);
  }
  template <typename Matches>
  std::vector<Frame>::const_reverse_iterator Innermost(Matches matches) const {
    return std::find_if(frames_.rbegin(), frames_.rend(), matches);
  }

  std::vector<Frame> frames_;
};

class RequestRecognizer {
 public:
  ModuleScan Run(std::string_view source) {
    Lexer lexer(source);
    Token token;
    while (lexer.Next(Goal(), &token)) Take(std::move(token));
    return std::move(scan_);
  }

 private:
  LexicalGoal Goal() const { return {SlashStartsRegex(), frames_.InnermostBraceIsSubstitution()}; }

  bool SlashStartsRegex() const {
    switch (last_.type) {
      case TokenType::kNumber:
      case TokenType::kString:
      case TokenType::kTemplate:
      case TokenType::kTemplateTail:
      case TokenType::kRegex:
        return false;
      case TokenType::kTemplateHead:
      case TokenType::kTemplateMiddle:
        return true;
      case TokenType::kIdentifier:
        return StartsExpression(last_.text);
      case TokenType::kPunctuator:
        if (last_.text == ")") return last_closed_ == FrameKind::kControlHead;
        if (last_.text == "]") return false;
        if (last_.text == "}") {
          return !last_closed_ || last_closed_ == FrameKind::kBlock ||
                 last_closed_ == FrameKind::kFunctionBody;
        }
        if (last_.text == "++" || last_.text == "--") return false;
        return true;
    }
    return true;
  }

  // The pieces of a template with substitutions only open and close its
  // substitution frames; a tail the end of the text cuts short is taken as
  // code, like any other operand.
  void Take(Token token) {
    switch (token.type) {
      case TokenType::kTemplateHead:
        Remember(token);
        frames_.Open(FrameKind::kSubstitution);
        last_ = std::move(token);
        return;
      case TokenType::kTemplateMiddle:
        frames_.Close(Closer::kBrace);
        frames_.Open(FrameKind::kSubstitution);
        last_ = std::move(token);
        return;
      case TokenType::kTemplateTail:
        if (token.terminated) {
          // The whole template is one operand; the tokens of its
          // substitutions have been taken already.
          frames_.Close(Closer::kBrace);
          Remember(token);
          last_ = std::move(token);
          return;
        }
        break;
      default:
        break;
    }
    TakeCode(std::move(token));
  }

  // Updates the frames around `token`, then lets each form look at it.
  void TakeCode(Token token) {
    if (IsPunctuator(last_, "=>") && !IsPunctuator(token, "{")) {
      frames_.Open(FrameKind::kArrowBody, frames_.Depth());
    }
    if (token.type == TokenType::kTemplateTail) {
      frames_.Close(Closer::kBrace);
    } else if (token.type == TokenType::kPunctuator) {
      OpenOrClose(token.text);
    }
    frames_.EndArrowBodies(token);
    if (IsPunctuator(token, ")")) MatchRequireCall();
    if (IsPunctuator(token, ")") || IsPunctuator(token, ",")) MatchDynamicImport();
    NoteModuleSyntax(token);
    Remember(token);
    last_follows_member_access_ = IsMemberAccess(last_);
    last_ = std::move(token);
  }

  void OpenOrClose(const std::string& punctuator) {
    if (punctuator == "(") {
      frames_.Open(ParenKind());
    } else if (punctuator == ")") {
      last_closed_ = frames_.Close(Closer::kParen);
    } else if (punctuator == "[") {
      frames_.Open(FrameKind::kBracket);
    } else if (punctuator == "]") {
      frames_.Close(Closer::kBracket);
    } else if (punctuator == "{") {
      frames_.Open(BraceKind());
    } else if (punctuator == "}") {
      last_closed_ = frames_.Close(Closer::kBrace);
    }
  }

  FrameKind ParenKind() const {
    if (last_.type != TokenType::kIdentifier) return FrameKind::kParen;
    if (IsControlKeyword(last_.text)) return FrameKind::kControlHead;
    if (last_.text == "switch" || last_.text == "catch") return FrameKind::kSwitchOrCatchHead;
    return FrameKind::kParen;
  }

  // A '{' right after '=>', or after the ')' of a parameter list (any ')'
  // but that of an if, for, while, with, switch or catch head), opens a
  // function body; after an operator or a keyword that starts an
  // expression, an object literal; otherwise a block.
  FrameKind BraceKind() const {
    switch (last_.type) {
      case TokenType::kIdentifier:
        return StartsExpression(last_.text) && last_.text != "do" && last_.text != "else"
                   ? FrameKind::kExpressionBrace
                   : FrameKind::kBlock;
      case TokenType::kTemplateHead:
      case TokenType::kTemplateMiddle:
        return FrameKind::kExpressionBrace;
      case TokenType::kPunctuator:
        break;
      default:
        return FrameKind::kBlock;
    }
    const std::string& p = last_.text;
    if (p == "=>") return FrameKind::kFunctionBody;
    if (p == ")") {
      const bool statement_head = last_closed_ == FrameKind::kControlHead ||
                                  last_closed_ == FrameKind::kSwitchOrCatchHead;
      return statement_head ? FrameKind::kBlock : FrameKind::kFunctionBody;
    }
    if (p == ";" || p == "{" || p == "}") return FrameKind::kBlock;
    return FrameKind::kExpressionBrace;
  }

  // `require("x")` and `require.resolve("x")`; recent_ ends just before
  // the ')' being taken.
  void MatchRequireCall() {
    const Token* argument = Back(1);
    if (!argument || !IsLiteral(*argument) || !BackIsPunctuator(2, "(")) return;
    if (BackIsIdentifier(3, "require") && !BackIsMemberAccess(4)) {
      scan_.requests.push_back({argument->text, RequestKind::kRequire});
    } else if (BackIsIdentifier(3, "resolve") && BackIsPunctuator(4, ".") &&
               BackIsIdentifier(5, "require") && !BackIsMemberAccess(6)) {
      scan_.requests.push_back({argument->text, RequestKind::kRequireResolve});
    }
  }

  // `import("x")` and `import("x", options)`; recent_ ends just before the
  // ')' or ',' being taken.
  void MatchDynamicImport() {
    const Token* argument = Back(1);
    if (!argument || !IsLiteral(*argument) || !BackIsPunctuator(2, "(") ||
        !BackIsIdentifier(3, "import") || BackIsMemberAccess(4)) {
      return;
    }
    scan_.requests.push_back({argument->text, RequestKind::kDynamicImport});
  }

  // Looks at the token before `token` (last_) to recognise the ES module
  // forms: `import "x"`, `import ... from "x"`, `export ... from "x"`,
  // import.meta and a top-level await.  `import` and `export` are reserved
  // words, so outside a member access or a property name they can only
  // begin these forms.
  void NoteModuleSyntax(const Token& token) {
    if (IsPunctuator(token, ";")) from_clause_ = false;
    if (last_.type == TokenType::kIdentifier && !last_follows_member_access_) {
      const std::string& word = last_.text;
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
        if (!IsPunctuator(token, ":") && !IsPunctuator(token, "(")) {
          scan_.module_syntax = true;
          from_clause_ = IsPunctuator(token, "{") || IsPunctuator(token, "*");
        }
      } else if (word == "from" && from_clause_ && token.type == TokenType::kString) {
        scan_.requests.push_back({token.text, RequestKind::kImport});
        from_clause_ = false;
      } else if (word == "await" && await_at_top_level_ && AwaitsOperand(token)) {
        scan_.module_syntax = true;
      } else if ((word == "let" || word == "const" || word == "class") &&
                 frames_.AtTopLevel() && token.type == TokenType::kIdentifier &&
                 IsWrapperName(token.text)) {
        scan_.module_syntax = true;
      }
    }
    if (IsIdentifier(token, "await")) {
      await_at_top_level_ = !IsMemberAccess(last_) && !frames_.InsideFunction();
      if (await_at_top_level_ && IsIdentifier(last_, "for")) {
        scan_.module_syntax = true;  // for await
      }
    }
  }

  // The last few tokens, enough for the longest form:
  // `require . resolve ( "x"` and the token before it.
  static constexpr std::size_t kRecentTokens = 6;

  void Remember(const Token& token) {
    recent_.push_back(token);
    if (recent_.size() > kRecentTokens) recent_.erase(recent_.begin());
  }
  // The token `back` places back (1: the last one remembered).
  const Token* Back(std::size_t back) const {
    return back <= recent_.size() ? &recent_[recent_.size() - back] : nullptr;
  }
  bool BackIsPunctuator(std::size_t back, const char* text) const {
    const Token* t = Back(back);
    return t && IsPunctuator(*t, text);
  }
  bool BackIsIdentifier(std::size_t back, const char* text) const {
    const Token* t = Back(back);
    return t && IsIdentifier(*t, text);
  }
  bool BackIsMemberAccess(std::size_t back) const {
    const Token* t = Back(back);
    return t && IsMemberAccess(*t);
  }

  Frames frames_;
  // The text starts as if after the end of a statement.
  Token last_{TokenType::kPunctuator, ";"};
  bool last_follows_member_access_ = false;
  // The frame the last ')' or '}' ended (nothing: none was open).
  std::optional<FrameKind> last_closed_;
  bool from_clause_ = false;  // inside an import or export that may end in `from "x"`
  bool await_at_top_level_ = false;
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
  return RequestRecognizer().Run(source);
}

}  // namespace larvix::image
