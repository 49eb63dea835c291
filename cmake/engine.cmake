# The chain engine (engine/): its host-free library (sound input, the chain
# and its stages' adapters, the schedule and the run, taps, result folders),
# the modules of kind chain that modules.txt gives to a host (earstage_chain:
# a native Octave function, and earstage._engine for Python), the engine's
# C++ tests beside its sources, and its Octave and Python tests
# (engine/tests/) with the result readers'.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
find_package(nlohmann_json 3 REQUIRED CONFIG)
find_package(Threads REQUIRED)
set(earstage_engine_dir ${PROJECT_SOURCE_DIR}/engine)

file(GLOB earstage_engine_sources CONFIGURE_DEPENDS ${earstage_engine_dir}/*.cpp
     ${earstage_engine_dir}/stages/*.cpp)
list(FILTER earstage_engine_sources EXCLUDE REGEX "(_test|/testtool)\\.cpp$")
add_library(earstage_engine STATIC ${earstage_engine_sources})
target_include_directories(earstage_engine PUBLIC ${PROJECT_SOURCE_DIR})
# The version that results record: the project's one version (VERSION).
target_compile_definitions(earstage_engine PRIVATE EARSTAGE_VERSION="${PROJECT_VERSION}")
target_link_libraries(earstage_engine PUBLIC PkgConfig::SNDFILE nlohmann_json::nlohmann_json
                      earstage_kernels Threads::Threads)

# A chain module for Octave: a native function of its own
# (hosts/octave_native/chain.cpp), with its help as its doc string, exporting
# only its installer. The MEX build gets only the help file, which says so.
set(earstage_octave_chains "")
if(EARSTAGE_OCTAVE)
  set(earstage_octave_chains ${EARSTAGE_CHAINS_oct})
endif()
foreach(chain IN LISTS earstage_octave_chains)
  if(EARSTAGE_OCTAVE_NATIVE)
    earstage_native_function(${chain} SOURCES ${PROJECT_SOURCE_DIR}/hosts/octave_native/chain.cpp
                             LIBRARIES earstage_engine)
  endif()
  set(help_copies "")
  foreach(dir IN ITEMS ${EARSTAGE_OCTAVE_DIR} ${EARSTAGE_OCTAVE_NATIVE_DIR})
    if(dir)
      add_custom_command(OUTPUT ${dir}/${chain}.m
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/help/${chain}.m ${dir}/${chain}.m
        DEPENDS ${PROJECT_SOURCE_DIR}/help/${chain}.m)
      list(APPEND help_copies ${dir}/${chain}.m)
    endif()
  endforeach()
  add_custom_target(${chain}_help ALL DEPENDS ${help_copies})
endforeach()

# For Python (hosts/python/engine.cpp): earstage._engine beside the package's
# other extension, built with it, so that pip's build of that target builds
# this one too.
if(EARSTAGE_PYTHON AND EARSTAGE_CHAINS_python)
  pybind11_add_module(earstage_engine_python MODULE NO_EXTRAS
                      ${PROJECT_SOURCE_DIR}/hosts/python/engine.cpp)
  target_link_libraries(earstage_engine_python PRIVATE earstage_engine)
  target_link_options(earstage_engine_python PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/hosts/python/engine.map)
  set_target_properties(earstage_engine_python PROPERTIES
    OUTPUT_NAME _engine
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${EARSTAGE_PYTHON_OUTPUT_DIR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/hosts/python/engine.map)
  earstage_python_extension_rpath(earstage_engine_python)
  add_dependencies(earstage_python earstage_engine_python)
endif()

if(NOT EARSTAGE_TESTS)
  return()
endif()

# A test-only command that makes result folders, sound files and the bank's
# coefficients for the tests in every language.
add_executable(engine_testtool ${earstage_engine_dir}/testtool.cpp)
target_link_libraries(engine_testtool PRIVATE earstage_engine)
set(earstage_testtool_env "EARSTAGE_TESTTOOL=$<TARGET_FILE:engine_testtool>")

file(GLOB earstage_engine_tests CONFIGURE_DEPENDS ${earstage_engine_dir}/*_test.cpp)
add_executable(engine_tests ${earstage_engine_tests})
target_link_libraries(engine_tests PRIVATE earstage_engine GTest::gtest_main)
target_compile_definitions(engine_tests PRIVATE
  EARSTAGE_TESTTOOL="$<TARGET_FILE:engine_testtool>"
  EARSTAGE_ENGINE_TESTS_DIR="${earstage_engine_dir}/tests"
  EARSTAGE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(engine_tests engine_testtool)
gtest_discover_tests(engine_tests TEST_PREFIX "engine." DISCOVERY_TIMEOUT 60)

# The readers, on folders the C++ writer made, and the chain engine's hosts:
# every engine/tests/test_*.m in Octave (with the m-files of the build and
# the Octave tests' helpers on the path; test_chain* against the native
# build, the chain module's), every engine/tests/test_*.py under pytest.
if(EARSTAGE_OCTAVE)
  file(GLOB earstage_engine_octave_tests CONFIGURE_DEPENDS ${earstage_engine_dir}/tests/test_*.m)
  foreach(script IN LISTS earstage_engine_octave_tests)
    get_filename_component(name ${script} NAME_WE)
    set(modules ${EARSTAGE_OCTAVE_DIR})
    if(name MATCHES "^test_chain")
      if(NOT EARSTAGE_OCTAVE_NATIVE OR NOT earstage_octave_chains)
        continue()
      endif()
      set(modules ${EARSTAGE_OCTAVE_NATIVE_DIR})
    endif()
    earstage_octave_test(engine.octave.${name} ${name} ${modules}
      PATHS ${earstage_engine_dir}/tests ${PROJECT_SOURCE_DIR}/tests/octave
      ENVIRONMENT ${earstage_testtool_env})
  endforeach()
endif()
if(EARSTAGE_PYTHON)
  file(GLOB earstage_engine_python_tests CONFIGURE_DEPENDS ${earstage_engine_dir}/tests/test_*.py)
  get_filename_component(earstage_engine_python_root ${EARSTAGE_PYTHON_OUTPUT_DIR} DIRECTORY)
  foreach(script IN LISTS earstage_engine_python_tests)
    get_filename_component(name ${script} NAME_WE)
    earstage_pytest(engine.python.${name} ${script} ${earstage_engine_dir}/tests
      ENVIRONMENT "PYTHONPATH=${earstage_engine_python_root}" "PYTHONDONTWRITEBYTECODE=1"
                  ${earstage_testtool_env})
  endforeach()
endif()
