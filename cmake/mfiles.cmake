# The m-files beside the modules: every module's help file (help/NAME.m) and
# the m-code functions (mfiles/*.m), in build/octave beside the MEX modules
# and in build/octave-native beside the native ones. Octave, like MATLAB, runs
# NAME.mex in preference to NAME.m in the same folder, and `help NAME` shows
# the comment block of NAME.m found beside NAME.mex; a NAME.m in another
# folder earlier on the path would shadow the module instead. In the native
# build `help NAME` shows the module's own copy of its help text
# (octave_native.cmake).
file(GLOB earstage_mcode CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/mfiles/*.m)

set(earstage_mfile_builds "${EARSTAGE_OCTAVE_DIR}=mex")
if(EARSTAGE_OCTAVE_NATIVE)
  list(APPEND earstage_mfile_builds "${EARSTAGE_OCTAVE_NATIVE_DIR}=oct")
endif()

set(earstage_mfile_copies "")
foreach(build IN LISTS earstage_mfile_builds)
  string(REGEX REPLACE "=.*" "" dir "${build}")
  string(REGEX REPLACE "^[^=]*=" "" host "${build}")
  set(files ${earstage_mcode})
  foreach(module IN LISTS EARSTAGE_MODULES_${host})
    if(EXISTS ${PROJECT_SOURCE_DIR}/help/${module}.m)
      list(APPEND files ${PROJECT_SOURCE_DIR}/help/${module}.m)
    endif()
  endforeach()
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${dir}/${name}
                       COMMAND ${CMAKE_COMMAND} -E copy ${file} ${dir}/${name}
                       DEPENDS ${file})
    list(APPEND earstage_mfile_copies ${dir}/${name})
  endforeach()
endforeach()
add_custom_target(earstage_mfiles ALL DEPENDS ${earstage_mfile_copies})
