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

set(earstage_mfile_copies "")
foreach(file IN LISTS earstage_mfiles)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${EARSTAGE_OCTAVE_DIR}/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy ${file} ${EARSTAGE_OCTAVE_DIR}/${name}
                     DEPENDS ${file})
  list(APPEND earstage_mfile_copies ${EARSTAGE_OCTAVE_DIR}/${name})
endforeach()
add_custom_target(earstage_mfiles ALL DEPENDS ${earstage_mfile_copies})
