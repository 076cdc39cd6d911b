# Helpers shared by the directories of the system.

# vesk_publish_headers(target [BASE dir] HEADERS header...)
# The headers `target` offers the targets that link it, named as they are
# included: by their path from BASE (the repository root by default, so
# "convert/conversion_plan.h"). They are linked into an include folder of the
# target's own in the build tree, and that folder is all the target exports:
# its other headers stay private to its directory, so a library that includes
# one of them, or a header of a library it does not link, fails to compile.
function(vesk_publish_headers target)
  cmake_parse_arguments(P "" "BASE" "HEADERS" ${ARGN})
  if(NOT P_BASE)
    set(P_BASE ${PROJECT_SOURCE_DIR})
  endif()
  set(root ${CMAKE_BINARY_DIR}/published/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header ${P_HEADERS})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${target} publishes ${header}, which does not exist")
    endif()
    file(RELATIVE_PATH name ${P_BASE} ${source})
    get_filename_component(folder ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${source} ${root}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# vesk_add_plugin(target SUFFIX .auo DEF file.def SOURCES ... LIBS ...)
# A plug-in is a shared library that exports only its table function.
# On Linux a module constructor hands DllMain the module's own handle; on
# Windows the .def file keeps the export undecorated. The layer itself (or the
# system's libraries) comes through LIBS, which all link vesk_common.
function(vesk_add_plugin target)
  cmake_parse_arguments(P "" "SUFFIX;DEF" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${P_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "${P_SUFFIX}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  if(WIN32)
    target_sources(${target} PRIVATE ${P_DEF})
    target_link_options(${target} PRIVATE -static -Wl,--enable-stdcall-fixup -Wl,--kill-at)
  else()
    target_link_libraries(${target} PRIVATE vesk_module_entry)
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
