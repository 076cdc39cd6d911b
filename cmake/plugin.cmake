# Helpers shared by the directories of the system.

# vesk_add_plugin(target SUFFIX .auo DEF file.def SOURCES ... LIBS ...)
# A plug-in is a shared library that exports only its table function.
# On Linux a module constructor hands DllMain the module's own handle; on
# Windows the .def file keeps the export undecorated.
function(vesk_add_plugin target)
  cmake_parse_arguments(P "" "SUFFIX;DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "${P_SUFFIX}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  if(WIN32)
    target_sources(${target} PRIVATE ${P_DEF})
    target_link_libraries(${target} PRIVATE user32 kernel32 shlwapi shell32 comctl32)
    target_link_options(${target} PRIVATE -static -Wl,--enable-stdcall-fixup -Wl,--kill-at)
  else()
    target_link_libraries(${target} PRIVATE vesk_module_entry vesk_win32)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Adds every subdirectory of `dir`, so each area owns its own list without
# touching a shared one. A subdirectory without a CMakeLists.txt is an error
# rather than a silently missing suite.
function(vesk_add_all_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    if(NOT EXISTS ${child}/CMakeLists.txt)
      message(FATAL_ERROR "${child} has no CMakeLists.txt")
    endif()
    add_subdirectory(${child})
  endforeach()
endfunction()
