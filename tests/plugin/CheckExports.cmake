# SPDX-License-Identifier: BSD-3-Clause
# Fails unless the dynamic symbol table of BINARY defines exactly the two OpenFX entry points
# and the library asks not to be unmapped on dlclose.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${BINARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "OfxGetNumberOfPlugins;OfxGetPlugin")
    message(FATAL_ERROR "unexpected exported symbols: ${names}")
endif()

# The bundle stays mapped after a host's dlclose: the thread runtime's parked workers may still
# reach its code.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "FLAGS_1[^\n]*NODELETE")
    message(FATAL_ERROR "${BINARY} is not marked NODELETE")
endif()
