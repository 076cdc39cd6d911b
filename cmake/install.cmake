# What `cmake --install` puts where, and the package CPack makes of it.
#
# Linux: bin/vesk and lib/vesk/ (the plug-ins and the Win32 layer they and the
# tool share); the tool finds its plug-ins at ../lib/vesk from itself, and
# each module finds the layer beside it or there through its run path.
# Windows: one flat directory, the way the editor's users handle plug-ins:
# vesk.exe, the three plug-ins and a read-me; CPack makes a ZIP of it.
set(VESK_PLUGIN_TARGETS vesk_srv vesk_cli_yuy2 vesk_cli_yc48)

if(WIN32)
  install(TARGETS ${VESK_PLUGIN_TARGETS} RUNTIME DESTINATION .)
  if(TARGET vesk)
    install(TARGETS vesk RUNTIME DESTINATION .)
  endif()
  # Windows line endings, so that Notepad of every version shows the lines.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt ${PROJECT_BINARY_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VESK_PACKAGE_ARCH windows-x64)
  else()
    set(VESK_PACKAGE_ARCH windows-i686)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME vesk)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME vesk-${PROJECT_VERSION}-${VESK_PACKAGE_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
else()
  # The tool looks for its plug-ins at ../lib/vesk from bin/ (tool/editor/plugin_loader.cpp),
  # so the directory is lib/vesk whatever the distribution calls its lib.
  install(TARGETS ${VESK_PLUGIN_TARGETS} vesk_win32 LIBRARY DESTINATION lib/vesk)
  set_target_properties(${VESK_PLUGIN_TARGETS} vesk_win32 PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET vesk)
    install(TARGETS vesk RUNTIME DESTINATION bin)
    set_target_properties(vesk PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/vesk")
  endif()
endif()
