# The app's images, built into tembrinvpn-ui as a GResource under
# /tembrinvpn/assets/ (registered when the library loads), and copied to
# bin/assets/ for what needs them as files (the tray).
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(TVPN_ASSETS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TVPN_ASSET_FILES ${TVPN_ASSETS_DIR}/logo.png ${TVPN_ASSETS_DIR}/tray_on.png ${TVPN_ASSETS_DIR}/tray_off.png)
set(TVPN_ASSETS_C ${CMAKE_CURRENT_BINARY_DIR}/assets_resource.c)
add_custom_command(
  OUTPUT ${TVPN_ASSETS_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --sourcedir=${TVPN_ASSETS_DIR}
          --c-name=tvpn_assets --target=${TVPN_ASSETS_C} ${TVPN_ASSETS_DIR}/assets.gresource.xml
  DEPENDS ${TVPN_ASSETS_DIR}/assets.gresource.xml ${TVPN_ASSET_FILES}
  VERBATIM)
target_sources(tembrinvpn-ui PRIVATE ${TVPN_ASSETS_C})
set_source_files_properties(${TVPN_ASSETS_C} PROPERTIES COMPILE_OPTIONS "-w")
add_custom_command(TARGET tembrinvpn-ui POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin/assets
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TVPN_ASSET_FILES} ${CMAKE_BINARY_DIR}/bin/assets/
  VERBATIM)
