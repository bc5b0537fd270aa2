// Reads the runtime helper's answers (plain_runtime_helper.js).  Every
// object of an answer names its fields and must have exactly the fields
// expected, so that a field the other side renamed, dropped or swapped is
// an error, never a value read from the wrong place.  Each refusal is one
// line naming the runtime and the request.
#ifndef LARVIX_IMAGE_HELPER_ANSWER_H_
#define LARVIX_IMAGE_HELPER_ANSWER_H_

#include <cstddef>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace larvix::image {

class HelperAnswer {
 public:
  // `runtime` names the helper's runtime in errors, `op` the request.
  HelperAnswer(std::string runtime, std::string op);

  // The answer of `line`, with exactly `fields`; the helper's own failure
  // is an error that carries its message.
  nlohmann::json Parse(const std::string& line, std::initializer_list<const char*> fields) const;

  // `object` when it has exactly `fields`; `what` names it in the answer.
  const nlohmann::json& Fields(const nlohmann::json& object,
                               std::initializer_list<const char*> fields,
                               const std::string& what) const;

  // A field of an object whose fields were checked, of the type named.
  const nlohmann::json& List(const nlohmann::json& object, const char* field) const;
  std::string Text(const nlohmann::json& object, const char* field) const;
  bool Flag(const nlohmann::json& object, const char* field) const;
  std::size_t Length(const nlohmann::json& value, const std::string& what) const;

  [[noreturn]] void Refuse(const std::string& problem) const;

 private:
  std::string runtime_;
  std::string op_;
};

}  // namespace larvix::image

#endif  // LARVIX_IMAGE_HELPER_ANSWER_H_
