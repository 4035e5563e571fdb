# Built-in settings: compiled into one translation unit, no run-time override.
# The defaults are the product's own hosts; test builds pass loopback values.
set(ZOBRIN_API_HOST "api.zobrin.app" CACHE STRING "Web service API host, optionally with :port")
set(ZOBRIN_ACCOUNT_HOST "account.zobrin.app" CACHE STRING "Account web site host, optionally with :port")
set(ZOBRIN_LIVE_HOST "live.zobrin.app" CACHE STRING "Live-view site host, optionally with :port")
set(ZOBRIN_WEB_HOST "zobrin.app" CACHE STRING "Main web host (relay and privacy page), optionally with :port")
set(ZOBRIN_RELAY_PORT "443" CACHE STRING "Relay port on the main web host")
set(ZOBRIN_UPDATER_PUBKEY "" CACHE STRING "minisign public key of update packages")
configure_file(${CMAKE_CURRENT_LIST_DIR}/../src/main/config.cpp.in ${CMAKE_BINARY_DIR}/generated/config.cpp @ONLY)
