# What `cmake --install` lays out for a Linux desktop:
#   <prefix>/bin/vellamoor                                     the game
#   <prefix>/share/vellamoor/                                  its resources (meshes; see Tools/), found from the binary
#   <prefix>/lib/vellamoor/vellam-vision-opencv.so             the camera and face-detector module, loaded from the
#                                                              binary's ../lib/vellamoor on first use (Platform/Vision)
#   <prefix>/share/applications/com.drumveil.vellamoor.desktop the desktop entry
#   <prefix>/share/icons/hicolor/scalable/apps/com.drumveil.vellamoor.svg and <n>x<n>/apps/…png

set(VELLAM_APP_ID com.drumveil.vellamoor)
set(VELLAM_ICON_SIZES 16 24 32 48 64 128 256 512)
# SDL names the X window class after the executable.
set(VELLAM_WM_CLASS vellamoor)

# The icon is drawn in code (one drawing for the vector file and every bitmap size).
pkg_check_modules(CAIRO_SVG REQUIRED IMPORTED_TARGET cairo cairo-svg)
add_executable(vellam-app-icon ${CMAKE_SOURCE_DIR}/Tools/AppIconTool.cpp)
target_link_libraries(vellam-app-icon PRIVATE PkgConfig::CAIRO_SVG plat_core)
vellam_apply_flags(vellam-app-icon)

set(_iconDir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(_iconOutputs ${_iconDir}/${VELLAM_APP_ID}.svg)
foreach(_size IN LISTS VELLAM_ICON_SIZES)
  list(APPEND _iconOutputs ${_iconDir}/${_size}/${VELLAM_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${_iconOutputs}
  COMMAND vellam-app-icon ${_iconDir} ${VELLAM_APP_ID} ${VELLAM_ICON_SIZES}
  DEPENDS vellam-app-icon
  COMMENT "Drawing the application icon"
  VERBATIM)
add_custom_target(VellamAppIcon ALL DEPENDS ${_iconOutputs})
add_dependencies(Vellamoor VellamAppIcon)

install(PROGRAMS $<TARGET_FILE:Vellamoor> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vellamoor)
# The binary looks for the module at its own ../${VELLAM_VISION_MODULE_DIR}, so the folder is fixed, not LIBDIR.
install(TARGETS ${VELLAM_VISION_MODULE} LIBRARY DESTINATION ${VELLAM_VISION_MODULE_DIR})
install(FILES ${_iconDir}/${VELLAM_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size IN LISTS VELLAM_ICON_SIZES)
  install(FILES ${_iconDir}/${_size}/${VELLAM_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()

# The desktop entry names the installed binary by its full path, which is known only at install time
# (`cmake --install --prefix` may differ from the configured prefix); DESTDIR stays out of it. Each
# prefix gets its own staging copy, so installs side by side do not trade entries.
install(CODE "
  set(VELLAM_INSTALLED_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vellamoor\")
  set(VELLAM_WM_CLASS \"${VELLAM_WM_CLASS}\")
  string(MD5 _prefixKey \"\${CMAKE_INSTALL_PREFIX}\")
  set(_entry \"${CMAKE_CURRENT_BINARY_DIR}/desktop/\${_prefixKey}/${VELLAM_APP_ID}.desktop\")
  configure_file(\"${CMAKE_SOURCE_DIR}/Resources/Desktop/${VELLAM_APP_ID}.desktop.in\" \"\${_entry}\" @ONLY)
  file(INSTALL \"\${_entry}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")
