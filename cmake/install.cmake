# Installation: `cmake --install build --prefix ~/.local` puts the program in bin/, its
# desktop entry in share/applications/ and its icon in the hicolor theme (16 to 256 px),
# all under the application identifier. Only the windowed build has a program to install.
include(GNUInstallDirs)
set(ZOBRIN_APP_ID "app.zobrin.Connector" CACHE STRING "Application identifier: the desktop entry's and the icon's name")

if(TARGET zobrin-connector)
  install(TARGETS zobrin-connector RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(size 16 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${ZOBRIN_APP_ID}.png)
  endforeach()
  # The desktop entry names the installed program by its absolute path, which is known only
  # at install time (--prefix), so it is written then; the path is quoted as the Desktop
  # Entry rules say, so a prefix with spaces, quotes or "%" works.
  install(CODE "
    set(exe \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zobrin-connector\")
    if(NOT IS_ABSOLUTE \"\${exe}\")
      get_filename_component(exe \"\${exe}\" ABSOLUTE)
    endif()
    string(REPLACE \"\\\\\" \"\\\\\\\\\\\\\\\\\" q \"\${exe}\")
    string(REPLACE \"\\\"\" \"\\\\\\\\\\\"\" q \"\${q}\")
    string(REPLACE \"\\\$\" \"\\\\\\\\\\\$\" q \"\${q}\")
    string(REPLACE \"`\" \"\\\\\\\\`\" q \"\${q}\")
    string(REPLACE \"%\" \"%%\" q \"\${q}\")
    set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${ZOBRIN_APP_ID}.desktop\")
    message(STATUS \"Installing: \${entry}\")
    file(WRITE \"\${entry}\" \"[Desktop Entry]
Type=Application
Name=Zobrin Connector
Comment=Streams champion select to your team
Exec=\\\"\${q}\\\"
Icon=${ZOBRIN_APP_ID}
StartupWMClass=${ZOBRIN_APP_ID}
Categories=Game;
Terminal=false
\")
  ")
endif()
