# Writes a C++ source that holds the PEM certificate bundle as one raw string literal, so the
# tool trusts exactly the authorities it was built with. Run as: cmake -DINPUT=... -DOUTPUT=... -P
file(READ "${INPUT}" pem)
string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"platform/built_in_certificates.h\"\n\n"
  "namespace kestrune::platform {\n\n"
  "std::string_view built_in_certificates() {\n"
  "    static constexpr std::string_view k_pem = R\"pem(${pem})pem\";\n"
  "    return k_pem;\n"
  "}\n\n"
  "} // namespace kestrune::platform\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
