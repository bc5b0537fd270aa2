/*
 * Turns one line of the helper's JSON into checked values. Parse reads the line and checks the top
 * object's fields; the caller then passes nested objects through Fields before taking values out
 * with List, Text, Flag or Length. A wrong shape ends in Refuse, which throws, so code after a
 * check can rely on it.
 */
#include "helper_answer.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "error.h"

namespace larvix::image {
using nlohmann::json;

HelperAnswer::HelperAnswer(std::string runtime, std::string op)
    : runtime_(std::move(runtime)), op_(std::move(op)) {}

json HelperAnswer::Parse(const std::string& line, std::initializer_list<const char*> fields) const {
  json answer;
  try {
    answer = json::parse(line);
  } catch (const json::exception&) {
    Refuse("the answer is no JSON");
  }
  // Looked at before Fields, which would refuse a failure answer for its unknown "failure" field
  // and lose the helper's own message.
  if (answer.is_object() && answer.contains("failure")) {
    throw FileError(runtime_, "the runtime helper failed: " + Text(answer, "failure"));
  }
  Fields(answer, fields, "the answer");
  return answer;
}

// Checks both ways, first for names not expected, then for expected names that are absent. It
// returns the very object passed in, so the reference lives no longer than the argument.
const json& HelperAnswer::Fields(const json& object, std::initializer_list<const char*> fields,
                                 const std::string& what) const {
  if (!object.is_object()) Refuse(what + " is not an object");
  for (const auto& item : object.items()) {
    const bool expected = std::any_of(fields.begin(), fields.end(),
                                      [&](const char* field) { return item.key() == field; });
    if (!expected) Refuse(what + " has an unknown field \"" + item.key() + "\"");
  }
  for (const char* field : fields) {
    if (!object.contains(field)) Refuse(what + " has no field \"" + field + "\"");
  }
  return object;
}

const json& HelperAnswer::List(const json& object, const char* field) const {
  // at() throws the JSON library's own exception for an absent field, not an Error, so the object
  // must have passed Fields with this name first.
  const json& list = object.at(field);
  if (!list.is_array()) Refuse("its field \"" + std::string(field) + "\" is not a list");
  return list;
}

std::string HelperAnswer::Text(const json& object, const char* field) const {
  const json& value = object.at(field);
  if (!value.is_string()) Refuse("a field \"" + std::string(field) + "\" is not a string");
  return value.get<std::string>();
}

bool HelperAnswer::Flag(const json& object, const char* field) const {
  const json& value = object.at(field);
  if (!value.is_boolean()) Refuse("a field \"" + std::string(field) + "\" is not true or false");
  return value.get<bool>();
}

std::size_t HelperAnswer::Length(const json& value, const std::string& what) const {
  // The unsigned test comes first so that a value above the signed 64-bit maximum is not converted
  // and taken for negative. -1 and 3.0 are both refused.
  const bool length = value.is_number_unsigned() ||
                      (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!length) Refuse(what + " is not a length");
  return value.get<std::size_t>();
}

void HelperAnswer::Refuse(const std::string& problem) const {
  throw FileError(runtime_, "the runtime helper's " + op_ + " answer: " + problem);
}

}  // namespace larvix::image
