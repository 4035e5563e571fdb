# Built-in settings: compiled into one small library of their own, so that the program links
# the shipped values and the integration tests link loopback values, with the same core.
set(ZOBRIN_API_HOST "api.zobrin.app" CACHE STRING "Web service API host, optionally with :port")
set(ZOBRIN_ACCOUNT_HOST "account.zobrin.app" CACHE STRING "Account web site host, optionally with :port")
set(ZOBRIN_LIVE_HOST "live.zobrin.app" CACHE STRING "Live-view site host, optionally with :port")
set(ZOBRIN_WEB_HOST "zobrin.app" CACHE STRING "Main web host (relay and privacy page), optionally with :port")
set(ZOBRIN_RELAY_PORT "443" CACHE STRING "Relay port on the main web host")
set(ZOBRIN_UPDATER_PUBKEY "" CACHE STRING "minisign public key of update packages (Base64 of the key file)")

# zobrin_settings(target API ACCOUNT LIVE WEB RELAY_PORT PUBKEY): a library with these values.
function(zobrin_settings target api account live web relay_port pubkey)
  set(ZOBRIN_API_HOST ${api})
  set(ZOBRIN_ACCOUNT_HOST ${account})
  set(ZOBRIN_LIVE_HOST ${live})
  set(ZOBRIN_WEB_HOST ${web})
  set(ZOBRIN_RELAY_PORT ${relay_port})
  set(ZOBRIN_UPDATER_PUBKEY "${pubkey}")
  set(out ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/src/config/config.cpp.in ${out} @ONLY)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
endfunction()
