# Assembles the page: the markup with the joined script inlined as one classic <script>, and
# the stylesheet copied beside it. Run as a script: cmake -DSRC=ui -DOUT=dir -D<HOST>=... -P.
# The script files are joined in file-name order; the page's own addresses are filled in
# from the build's settings, so a loopback build's page talks to loopback peers.
cmake_minimum_required(VERSION 3.25)
foreach(var SRC OUT API_HOST ACCOUNT_HOST LIVE_HOST WEB_HOST STATIC_DATA_URL BUILD_SITE_URL VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "assemble_ui: ${var} is not set")
  endif()
endforeach()

file(GLOB scripts "${SRC}/script/*.js")
list(SORT scripts)
set(joined "")
foreach(f ${scripts})
  file(READ "${f}" text)
  string(APPEND joined "${text}")
  if(NOT joined MATCHES "\n$")
    string(APPEND joined "\n")
  endif()
endforeach()
# A "</script" inside the script would end the inline element early.
string(TOLOWER "${joined}" lower)
string(FIND "${lower}" "</script" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "assemble_ui: the page's script holds \"</script\"")
endif()
foreach(token API_HOST ACCOUNT_HOST LIVE_HOST WEB_HOST STATIC_DATA_URL BUILD_SITE_URL VERSION)
  string(REPLACE "@${token}@" "${${token}}" joined "${joined}")
endforeach()

file(READ "${SRC}/index.html" markup)
set(placeholder "<!-- page script -->")
string(FIND "${markup}" "${placeholder}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "assemble_ui: ${SRC}/index.html has no \"${placeholder}\"")
endif()
string(REPLACE "${placeholder}" "<script>\n${joined}</script>" page "${markup}")

file(MAKE_DIRECTORY "${OUT}")
# Written only when changed, so that what is built from the page is rebuilt only then.
set(old "")
if(EXISTS "${OUT}/index.html")
  file(READ "${OUT}/index.html" old)
endif()
if(NOT old STREQUAL page)
  file(WRITE "${OUT}/index.html" "${page}")
endif()
file(COPY_FILE "${SRC}/style.css" "${OUT}/style.css" ONLY_IF_DIFFERENT)
