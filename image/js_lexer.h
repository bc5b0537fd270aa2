// Splits JavaScript text into tokens for the require scanner.  Two things a
// lexer cannot tell from the characters alone are the reader's to say, as
// the language's grammar says them: whether a '/' starts a regular
// expression or divides, and whether a '}' ends a template's substitution.
// Never fails: text that does not tokenize (a syntax error) still gives
// tokens, up to the end of the text.
#ifndef LARVIX_IMAGE_JS_LEXER_H_
#define LARVIX_IMAGE_JS_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace larvix::image {

enum class TokenType {
  kIdentifier,      // also keywords and private names (#x)
  kPunctuator,
  kString,
  kNumber,
  kRegex,
  kTemplate,        // a template without substitutions
  kTemplateHead,    // '`' up to its first '${'
  kTemplateMiddle,  // a substitution's '}' up to the next '${'
  kTemplateTail,    // a substitution's '}' up to the closing '`'
};

struct Token {
  TokenType type = TokenType::kPunctuator;
  // Identifiers, punctuators, numbers and regular expressions as written;
  // strings and template pieces by their value, escapes decoded (UTF-8).
  std::string text;
  // False for a template piece that the end of the text cuts short.
  bool terminated = true;
};

struct LexicalGoal {
  bool slash_starts_regex = false;
  bool brace_continues_template = false;
};

class Lexer {
 public:
  explicit Lexer(std::string_view source);

  // The next token, read under `goal`; false at the end of the text.
  bool Next(const LexicalGoal& goal, Token* token);

 private:
  unsigned char At(std::size_t i) const;
  void SkipSpaceAndComments();
  Token ScanIdentifier();
  Token ScanNumber();
  Token ScanString(unsigned char quote);
  Token ScanTemplatePiece(bool first_piece);
  Token ScanRegex();
  Token ScanPunctuator();
  void ScanEscape(std::string& out);
  std::uint32_t ScanUnicodeEscapeValue();

  std::string_view src_;
  std::size_t pos_ = 0;
};

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_JS_LEXER_H_
