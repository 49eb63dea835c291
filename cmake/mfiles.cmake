# The m-files beside the modules in build/octave: every module's help file
# (help/NAME.m) and the m-code functions (mfiles/*.m). Octave, like MATLAB,
# runs NAME.mex in preference to NAME.m in the same folder, and `help NAME`
# shows the comment block of NAME.m found beside NAME.mex; a NAME.m in another
# folder earlier on the path would shadow the module instead.
set(earstage_mfiles "")
foreach(module IN LISTS EARSTAGE_MODULES)
  if(EXISTS ${PROJECT_SOURCE_DIR}/help/${module}.m)
    list(APPEND earstage_mfiles ${PROJECT_SOURCE_DIR}/help/${module}.m)
  endif()
endforeach()
file(GLOB earstage_mcode CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/mfiles/*.m)
list(APPEND earstage_mfiles ${earstage_mcode})

# The native build (build/octave-native) gets the same m-files; there `help
# NAME` shows the module's own copy of its help text (octave_native.cmake).
set(earstage_mfile_dirs ${EARSTAGE_OCTAVE_DIR})
if(EARSTAGE_OCTAVE_NATIVE)
  list(APPEND earstage_mfile_dirs ${EARSTAGE_OCTAVE_NATIVE_DIR})
endif()

set(earstage_mfile_copies "")
foreach(dir IN LISTS earstage_mfile_dirs)
  foreach(file IN LISTS earstage_mfiles)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${dir}/${name}
                       COMMAND ${CMAKE_COMMAND} -E copy ${file} ${dir}/${name}
                       DEPENDS ${file})
    list(APPEND earstage_mfile_copies ${dir}/${name})
  endforeach()
endforeach()
add_custom_target(earstage_mfiles ALL DEPENDS ${earstage_mfile_copies})
