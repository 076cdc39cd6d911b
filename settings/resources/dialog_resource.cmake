# vesk_link_settings_dialog(target): links dialog 102 into the output plug-in
# as its resource. Windows: a small host tool writes the template bytes as a
# .res file (RT_DIALOG 102, language 1041) and windres turns it into an object.
# POSIX: a source that hands the same bytes to the platform at module load.
function(vesk_link_settings_dialog target)
  set(resources_dir ${PROJECT_SOURCE_DIR}/settings/resources)
  if(NOT WIN32)
    target_sources(${target} PRIVATE ${resources_dir}/posix_module_resources.cpp)
    return()
  endif()

  # The cross-build's compiler makes Windows programs; the writer runs here.
  find_program(VESK_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(rc_compiler ${CMAKE_RC_COMPILER})
  if(NOT rc_compiler)
    find_program(rc_compiler NAMES i686-w64-mingw32-windres windres REQUIRED)
  endif()
  set(writer ${CMAKE_CURRENT_BINARY_DIR}/write_dialog_res)
  set(res_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_dialog.res)
  set(res_object ${CMAKE_CURRENT_BINARY_DIR}/${target}_dialog_res.o)
  add_custom_command(OUTPUT ${writer}
    COMMAND ${VESK_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR} -I${PROJECT_SOURCE_DIR}/platform
            ${resources_dir}/write_dialog_res.cpp ${PROJECT_SOURCE_DIR}/settings/dialog_template.cpp
            -o ${writer}
    DEPENDS ${resources_dir}/write_dialog_res.cpp ${PROJECT_SOURCE_DIR}/settings/dialog_template.cpp
            ${PROJECT_SOURCE_DIR}/settings/dialog_template.h
    COMMENT "Building the dialog resource writer (host)")
  add_custom_command(OUTPUT ${res_file}
    COMMAND ${writer} ${res_file}
    DEPENDS ${writer}
    COMMENT "Writing dialog 102 as ${target}_dialog.res")
  add_custom_command(OUTPUT ${res_object}
    COMMAND ${rc_compiler} -J res -O coff -i ${res_file} -o ${res_object}
    DEPENDS ${res_file}
    COMMENT "Converting ${target}_dialog.res to an object")
  target_sources(${target} PRIVATE ${res_object})
endfunction()
