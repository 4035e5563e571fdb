# The page's addresses that only the page uses: the game's public static-data service and
# the champion-build site (scheme and host, no trailing slash).
set(ZOBRIN_STATIC_DATA_URL "https://ddragon.leagueoflegends.com" CACHE STRING "The game's public static-data service")
set(ZOBRIN_BUILD_SITE_URL "https://u.gg" CACHE STRING "Champion-build web site")

# zobrin_ui(target OUT_DIR API ACCOUNT LIVE WEB STATIC_DATA BUILD_SITE): assembles ui/ into
# OUT_DIR/index.html and OUT_DIR/style.css with these addresses.
function(zobrin_ui target out_dir api account live web static_data build_site)
  set(src ${PROJECT_SOURCE_DIR}/ui)
  file(GLOB scripts CONFIGURE_DEPENDS ${src}/script/*.js)
  add_custom_command(
    OUTPUT ${out_dir}/index.html ${out_dir}/style.css
    COMMAND ${CMAKE_COMMAND} -DSRC=${src} -DOUT=${out_dir}
      -DAPI_HOST=${api} -DACCOUNT_HOST=${account} -DLIVE_HOST=${live} -DWEB_HOST=${web}
      -DSTATIC_DATA_URL=${static_data} -DBUILD_SITE_URL=${build_site}
      -DVERSION=${PROJECT_VERSION}
      -P ${PROJECT_SOURCE_DIR}/cmake/assemble_ui.cmake
    DEPENDS ${src}/index.html ${src}/style.css ${scripts} ${PROJECT_SOURCE_DIR}/cmake/assemble_ui.cmake
    COMMENT "Assembling the page into ${out_dir}")
  add_custom_target(${target} ALL DEPENDS ${out_dir}/index.html ${out_dir}/style.css)
endfunction()
