# SPDX-License-Identifier: BSD-3-Clause
# Fails unless, of the symbols LIBRARY (a static library) defines with default visibility, the
# only ones of its own are the two OpenFX entry points. Template code of the standard library
# keeps the visibility its headers give it and is left out. With this, a bundle exports nothing
# else even where no linker version script is at hand.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -sW ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(names "")
foreach(line IN LISTS lines)
    # Num: Value Size Type Bind Vis Ndx Name
    if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK) +DEFAULT +([0-9]+) +([^ ]+)$")
        set(name "${CMAKE_MATCH_3}")
        if(NOT name MATCHES "^_ZN?K?(St|9__gnu_cxx)" AND NOT name MATCHES "^_ZGVZ?N?K?St")
            list(APPEND names "${name}")
        endif()
    endif()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
if(NOT names STREQUAL "OfxGetNumberOfPlugins;OfxGetPlugin")
    message(FATAL_ERROR "symbols of default visibility: ${names}")
endif()
