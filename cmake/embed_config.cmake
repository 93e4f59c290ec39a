# Writes the C++ definitions of built_in_app_config_json() and
# built_in_permissions_json() (src/lib/built_in_config.h), holding the bytes
# of the two configuration documents, so the program reads no file for them.
#
#   cmake -DAPP_JSON=... -DPERMISSIONS_JSON=... -DOUTPUT=... -P embed_config.cmake

function(byte_list path out_var)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Twenty bytes a line keeps the generated file readable by tools.
  string(REPEAT "0x[0-9a-f][0-9a-f]," 20 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

foreach(input APP_JSON PERMISSIONS_JSON)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "configuration document ${${input}} is missing")
  endif()
endforeach()

byte_list("${APP_JSON}" app_bytes)
byte_list("${PERMISSIONS_JSON}" permissions_bytes)

set(content "// Generated from config/app.json and config/permissions.json; do not edit.
#include \"lib/built_in_config.h\"

namespace keyloft {

namespace {
// A trailing zero byte keeps an empty document a valid array; it is not part of the text.
const unsigned char kAppConfig[] = {
${app_bytes}0};
const unsigned char kPermissions[] = {
${permissions_bytes}0};
}  // namespace

std::string_view built_in_app_config_json() {
  return std::string_view(reinterpret_cast<const char*>(kAppConfig), sizeof(kAppConfig) - 1);
}

std::string_view built_in_permissions_json() {
  return std::string_view(reinterpret_cast<const char*>(kPermissions), sizeof(kPermissions) - 1);
}

}  // namespace keyloft
")

file(WRITE "${OUTPUT}" "${content}")
