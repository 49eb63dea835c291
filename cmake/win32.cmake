# The cross build for the host on 32-bit Windows (cmake/mingw-i686.cmake):
# every module as NAME.dll in this build's own directory, and the test host
# as matlab.exe beside them.
#
# Each DLL exports mexFunction alone (hosts/win32/module.def), imports the host
# operations by name from matlab.exe through an import library made from
# hosts/win32/matlab.def, carries the version tag (hosts/win32/version.rc), and links
# libgcc and libstdc++ statically, so it needs no DLL but Windows' own and
# matlab.exe.
enable_language(RC)

set(earstage_host_def ${PROJECT_SOURCE_DIR}/hosts/win32/matlab.def)
set(earstage_host_implib ${CMAKE_BINARY_DIR}/lib/libmatlab.a)
add_custom_command(
  OUTPUT ${earstage_host_implib}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${CMAKE_DLLTOOL} --input-def ${earstage_host_def} --dllname matlab.exe
          --output-lib ${earstage_host_implib}
  DEPENDS ${earstage_host_def}
  COMMENT "Import library for the host operations of matlab.exe")
add_custom_target(earstage_host_implib DEPENDS ${earstage_host_implib})

add_library(earstage_gateway_win32 OBJECT gateway/gateway.cpp)
target_include_directories(earstage_gateway_win32 PUBLIC ${PROJECT_SOURCE_DIR})
# The host there has the operations of the original interface only: every
# output zero-filled, no interrupt question.
target_compile_definitions(earstage_gateway_win32 PUBLIC EARSTAGE_HOST_LEGACY)

foreach(module IN LISTS EARSTAGE_MODULES_win32)
  add_library(${module}_dll SHARED modules/${module}.cpp hosts/win32/version.rc
              hosts/win32/module.def)
  target_link_libraries(${module}_dll PRIVATE earstage_gateway_win32 earstage_kernels
                        ${earstage_host_implib})
  add_dependencies(${module}_dll earstage_host_implib)
  set_target_properties(${module}_dll PROPERTIES
    OUTPUT_NAME ${module} PREFIX "" SUFFIX ".dll"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_options(${module}_dll PRIVATE
    -static-libgcc -static-libstdc++)
endforeach()

# The test host, exporting the host operations from the same definition file.
add_executable(earstage_win32_host tests/support/testhost.cpp hosts/common/hostcall.cpp
               tests/support/dllhost.cpp
               tests/support/caselog.cpp tests/win32/harness.cpp)
# The modules built here, whose calls of a case log matlab.exe replays.
earstage_gateway_list(${CMAKE_BINARY_DIR}/generated/win32_modules.inc ${EARSTAGE_MODULES_win32})
target_include_directories(earstage_win32_host PRIVATE ${PROJECT_SOURCE_DIR}
                           ${CMAKE_BINARY_DIR}/generated)
set_target_properties(earstage_win32_host PROPERTIES
  OUTPUT_NAME matlab RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  LINK_DEPENDS ${earstage_host_def})
target_link_options(earstage_win32_host PRIVATE -static-libgcc -static-libstdc++
                    ${earstage_host_def})

# Modules that break the calling conditions, one each, for matlab.exe's check
# of its own checks (tests/win32/faulty_module.cpp).
foreach(fault RANGE 1 7)
  add_library(earstage_faulty_${fault} SHARED tests/win32/faulty_module.cpp
              hosts/win32/module.def)
  target_include_directories(earstage_faulty_${fault} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(earstage_faulty_${fault} PRIVATE FAULT=${fault})
  target_link_libraries(earstage_faulty_${fault} PRIVATE ${earstage_host_implib})
  add_dependencies(earstage_faulty_${fault} earstage_host_implib)
  set_target_properties(earstage_faulty_${fault} PROPERTIES
    OUTPUT_NAME faulty_${fault} PREFIX "" SUFFIX ".dll"
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/faulty
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_options(earstage_faulty_${fault} PRIVATE -static-libgcc -static-libstdc++)
endforeach()
