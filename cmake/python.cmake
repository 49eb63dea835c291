# The Python package earstage: every gateway compiled for the buffer host and
# linked into one extension, earstage._earstage, assembled with the package's
# Python sources in build/python/earstage (or EARSTAGE_PYTHON_OUTPUT_DIR,
# which pip's build sets).
#
# Debian's interpreter is the default; another one is chosen with
# -DPython_EXECUTABLE=...
set(earstage_python_required "")
if(EARSTAGE_PYTHON_REQUIRED)
  set(earstage_python_required REQUIRED)
endif()
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python 3 COMPONENTS Interpreter Development.Module ${earstage_python_required})
if(Python_FOUND)
  find_package(pybind11 CONFIG ${earstage_python_required})
endif()
if(NOT Python_FOUND OR NOT pybind11_FOUND)
  message(STATUS "earstage: Python or pybind11 not found; the Python package is not built")
  set(EARSTAGE_PYTHON OFF)
  return()
endif()

set(EARSTAGE_PYTHON_OUTPUT_DIR ${CMAKE_BINARY_DIR}/python/earstage CACHE PATH
    "Where the Python package earstage is assembled")

# An extension of the package finds the libraries it loads beside itself.
function(earstage_python_extension_rpath target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
endfunction()

# The host's symbols and every gateway stay private to the extension, so that
# they never meet another host loaded into the same process.
set(earstage_python_gateway_objects "")
foreach(module IN LISTS EARSTAGE_MODULES_python)
  add_library(${module}_python OBJECT modules/${module}.cpp)
  target_include_directories(${module}_python PRIVATE ${PROJECT_SOURCE_DIR})
  earstage_renamed_gateway(${module}_python ${module})
  set_target_properties(${module}_python PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  list(APPEND earstage_python_gateway_objects $<TARGET_OBJECTS:${module}_python>)
endforeach()
earstage_gateway_list(${CMAKE_BINARY_DIR}/generated/python/python_gateways.inc
                      ${EARSTAGE_MODULES_python})

pybind11_add_module(earstage_python MODULE NO_EXTRAS
  hosts/python/extension.cpp hosts/python/bufferhost.cpp hosts/common/hostcall.cpp
  gateway/gateway.cpp gateway/stream.cpp
  ${earstage_python_gateway_objects})
target_include_directories(earstage_python PRIVATE ${PROJECT_SOURCE_DIR}
                           ${CMAKE_BINARY_DIR}/generated/python)
target_link_libraries(earstage_python PRIVATE earstage_kernels)
# The init function is the only export. NO_EXTRAS: no link-time optimisation,
# so every object keeps the arithmetic exactly as compiled.
target_link_options(earstage_python PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/hosts/python/extension.map)
set_target_properties(earstage_python PROPERTIES
  OUTPUT_NAME _earstage
  LIBRARY_OUTPUT_DIRECTORY ${EARSTAGE_PYTHON_OUTPUT_DIR}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/hosts/python/extension.map)
# The pool of threads, beside the package's extensions, which load it from
# their own folder (also where pip installs them).
earstage_python_extension_rpath(earstage_python)
add_custom_command(TARGET earstage_python POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:earstage_threads>
          ${EARSTAGE_PYTHON_OUTPUT_DIR}/$<TARGET_FILE_NAME:earstage_threads>)

# earstage._adjoint: the adjoint kernels for earstage.torch, an extension of
# its own beside the first, built with it.
pybind11_add_module(earstage_adjoint_python MODULE NO_EXTRAS hosts/python/adjoint.cpp)
target_include_directories(earstage_adjoint_python PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(earstage_adjoint_python PRIVATE earstage_kernels)
target_link_options(earstage_adjoint_python PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/hosts/python/adjoint.map)
set_target_properties(earstage_adjoint_python PROPERTIES
  OUTPUT_NAME _adjoint
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${EARSTAGE_PYTHON_OUTPUT_DIR}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/hosts/python/adjoint.map)
earstage_python_extension_rpath(earstage_adjoint_python)
add_dependencies(earstage_python earstage_adjoint_python)

# The package's Python sources beside the extension.
file(GLOB earstage_python_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/python/earstage/*.py)
set(earstage_python_copies "")
foreach(source IN LISTS earstage_python_sources)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${EARSTAGE_PYTHON_OUTPUT_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source}
            ${EARSTAGE_PYTHON_OUTPUT_DIR}/${name}
    DEPENDS ${source})
  list(APPEND earstage_python_copies ${EARSTAGE_PYTHON_OUTPUT_DIR}/${name})
endforeach()
# Every module's help file, the functions' documentation.
foreach(module IN LISTS EARSTAGE_MODULES_python)
  set(help ${PROJECT_SOURCE_DIR}/help/${module}.m)
  if(EXISTS ${help})
    add_custom_command(OUTPUT ${EARSTAGE_PYTHON_OUTPUT_DIR}/help/${module}.m
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${help}
              ${EARSTAGE_PYTHON_OUTPUT_DIR}/help/${module}.m
      DEPENDS ${help})
    list(APPEND earstage_python_copies ${EARSTAGE_PYTHON_OUTPUT_DIR}/help/${module}.m)
  endif()
endforeach()
# The module table, from which the package takes each function's outputs and
# call, and the version.
add_custom_command(OUTPUT ${EARSTAGE_PYTHON_OUTPUT_DIR}/modules.txt
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/modules.txt
          ${EARSTAGE_PYTHON_OUTPUT_DIR}/modules.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/modules.txt)
list(APPEND earstage_python_copies ${EARSTAGE_PYTHON_OUTPUT_DIR}/modules.txt)
file(CONFIGURE OUTPUT ${EARSTAGE_PYTHON_OUTPUT_DIR}/_version.py
     CONTENT "\"\"\"The version of this build of earstage (the project's VERSION).\"\"\"\n\n__version__ = \"${PROJECT_VERSION}\"\n")
add_custom_target(earstage_python_package ALL DEPENDS ${earstage_python_copies})
add_dependencies(earstage_python earstage_python_package)

# One pytest run, the CTest test NAME: the file SCRIPT with ROOTDIR as its
# root, under ENVIRONMENT, with the test PROPERTIES beside. A skipped test
# fails it: a missing package or host must never pass unnoticed.
function(earstage_pytest name script rootdir)
  cmake_parse_arguments(arg "" "" "ENVIRONMENT;PROPERTIES" ${ARGN})
  add_test(NAME ${name}
           COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider --rootdir=${rootdir}
                   ${script})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${arg_ENVIRONMENT}" TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "[0-9]+ skipped;no tests ran" ${arg_PROPERTIES})
endfunction()

# pytest: every python/tests/test_*.py is one CTest test, with the assembled
# package first on the path and the Octave modules for the comparisons
# (test_octave only where the Octave modules are built). A skipped test fails
# its CTest test: a missing package or host must never pass unnoticed.
if(EARSTAGE_TESTS)
  file(GLOB earstage_python_tests CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/python/tests/test_*.py)
  if(NOT EARSTAGE_OCTAVE)
    list(FILTER earstage_python_tests EXCLUDE REGEX "/test_octave\\.py$")
  endif()
  get_filename_component(earstage_python_root ${EARSTAGE_PYTHON_OUTPUT_DIR} DIRECTORY)
  set(earstage_python_env
    "PYTHONPATH=${earstage_python_root}"
    "PYTHONDONTWRITEBYTECODE=1"
    "EARSTAGE_CASES=${EARSTAGE_CASES}")
  if(EARSTAGE_OCTAVE)
    list(APPEND earstage_python_env
      "EARSTAGE_OCTAVE_CLI=${EARSTAGE_OCTAVE_CLI}"
      "EARSTAGE_OCTAVE_DIR=${EARSTAGE_OCTAVE_DIR}")
  endif()
  foreach(script IN LISTS earstage_python_tests)
    get_filename_component(name ${script} NAME_WE)
    earstage_pytest(python.${name} ${script} ${PROJECT_SOURCE_DIR}/python/tests
      ENVIRONMENT ${earstage_python_env}
      PROPERTIES FIXTURES_REQUIRED earstage_cases)
  endforeach()
  # Every code block of README.md and docs/*.md, run as written against this
  # build (tests/docs_blocks.py).
  if(EARSTAGE_OCTAVE AND EARSTAGE_OCTAVE_NATIVE)
    add_test(NAME docs.blocks
             COMMAND ${Python_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/docs_blocks.py ${CMAKE_BINARY_DIR})
    set_tests_properties(docs.blocks PROPERTIES TIMEOUT 600
      ENVIRONMENT "PYTHONPATH=${earstage_python_root};PYTHONDONTWRITEBYTECODE=1")
  endif()
endif()
