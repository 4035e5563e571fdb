# Script mode: writes OUT, a C++ header holding the bridge's two scripts, PAGE_JS and
# WORLD_JS, as raw string literals CONNECTOR_PAGE_JS and CONNECTOR_WORLD_JS.
set(out "// Generated at build time from the shell's script files.\n#pragma once\n#include <string_view>\n\nnamespace zc::shell {\n")
foreach(pair "CONNECTOR_PAGE_JS=${PAGE_JS}" "CONNECTOR_WORLD_JS=${WORLD_JS}")
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" _ "${pair}")
  file(READ ${CMAKE_MATCH_2} text)
  string(APPEND out "inline constexpr std::string_view ${CMAKE_MATCH_1} = R\"zobrin_js(${text})zobrin_js\";\n")
endforeach()
string(APPEND out "}  // namespace zc::shell\n")
file(WRITE ${OUT}.tmp "${out}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
