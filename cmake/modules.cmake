# The module table, modules.txt, read once for the whole build:
#
#   EARSTAGE_MODULES            every module with a gateway (modules/NAME.cpp),
#                               in the table's order
#   EARSTAGE_MODULES_<host>     the modules that <host> builds (mex, oct,
#                               python, win32)
#   EARSTAGE_CHAINS, EARSTAGE_CHAINS_<host>   the same for the modules of
#                               kind chain, the chain engine's (cmake/engine.cmake)
#   EARSTAGE_MODULE_<name>_KIND, _INPUTS, _OUTPUTS   the module's fields
#
# and two helpers for the hosts: earstage_gateway_list() writes the list that
# a host holding several gateways includes, earstage_renamed_gateway() makes
# the flags that compile a gateway for such a host.
set(EARSTAGE_HOSTS mex oct python win32)
# The stages' kinds, and those of modules that are no stage of their own.
set(EARSTAGE_STAGE_KINDS bank channel matrix elementwise)
set(EARSTAGE_KINDS ${EARSTAGE_STAGE_KINDS} control chain)
set(earstage_table ${PROJECT_SOURCE_DIR}/modules.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${earstage_table})

file(STRINGS ${earstage_table} earstage_table_lines REGEX "^[a-z]")
set(EARSTAGE_MODULES "")
set(EARSTAGE_CHAINS "")
foreach(host IN LISTS EARSTAGE_HOSTS)
  set(EARSTAGE_MODULES_${host} "")
  set(EARSTAGE_CHAINS_${host} "")
endforeach()
foreach(line IN LISTS earstage_table_lines)
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 5)
    message(FATAL_ERROR "modules.txt: a module has five fields (name kind hosts inputs outputs): ${line}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 kind)
  list(GET fields 2 hosts)
  list(GET fields 3 inputs)
  list(GET fields 4 outputs)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$" OR name IN_LIST EARSTAGE_MODULES OR
     name IN_LIST EARSTAGE_CHAINS)
    message(FATAL_ERROR "modules.txt: ${name}: a module's name is lower case, unique")
  endif()
  if(NOT kind IN_LIST EARSTAGE_KINDS)
    message(FATAL_ERROR "modules.txt: ${name}: kind ${kind} is none of ${EARSTAGE_KINDS}")
  endif()
  if(hosts STREQUAL "all")
    set(hosts "${EARSTAGE_HOSTS}")
  else()
    string(REPLACE "," ";" hosts "${hosts}")
  endif()
  set(list MODULES)
  if(kind STREQUAL "chain")
    set(list CHAINS)
  endif()
  foreach(host IN LISTS hosts)
    if(NOT host IN_LIST EARSTAGE_HOSTS)
      message(FATAL_ERROR "modules.txt: ${name}: host ${host} is none of ${EARSTAGE_HOSTS}")
    endif()
    list(APPEND EARSTAGE_${list}_${host} ${name})
  endforeach()
  if(NOT inputs STREQUAL "-" AND
     NOT inputs MATCHES "^(\\[?[a-z][a-z0-9_]*:(matrix|vector|complex|scalar|rate|state|text|count)\\]?,?)+$")
    message(FATAL_ERROR "modules.txt: ${name}: inputs are NAME:TYPE or [NAME:TYPE], comma-separated, or - for none: ${inputs}")
  endif()
  list(APPEND EARSTAGE_${list} ${name})
  set(EARSTAGE_MODULE_${name}_KIND ${kind})
  set(EARSTAGE_MODULE_${name}_INPUTS "${inputs}")
  set(EARSTAGE_MODULE_${name}_OUTPUTS "${outputs}")
endforeach()

# Writes to FILE one line EARSTAGE_GATEWAY(name) for every module named after
# it, the list a host that holds several gateways includes.
function(earstage_gateway_list file)
  set(text "")
  foreach(module IN LISTS ARGN)
    string(APPEND text "EARSTAGE_GATEWAY(${module})\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()

# Compiles TARGET's gateway of MODULE with its entry point named after the
# module (gateway/entry.h), for a host that calls it by that name.
function(earstage_renamed_gateway target module)
  target_compile_definitions(${target} PRIVATE EARSTAGE_MODULE=${module})
endfunction()

# Writes to FILE the table as the C++ tests read it: one line
# EARSTAGE_MODULE_ROW("name", "kind", "inputs", "outputs") a module.
function(earstage_module_table_inc file)
  set(text "")
  foreach(module IN LISTS EARSTAGE_MODULES)
    string(APPEND text "EARSTAGE_MODULE_ROW(\"${module}\", \"${EARSTAGE_MODULE_${module}_KIND}\", "
                       "\"${EARSTAGE_MODULE_${module}_INPUTS}\", \"${EARSTAGE_MODULE_${module}_OUTPUTS}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()
