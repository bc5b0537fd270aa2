# Writes OUTPUT, a C++ file defining NAME as the text of INPUT (a script the
# image maker carries inside itself).
file(READ "${INPUT}" text)
string(FIND "${text}" ")larvix_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT}; do not edit.\n"
  "namespace larvix::image {\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] = R\"larvix_text(${text})larvix_text\";\n"
  "}  // namespace larvix::image\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
