# SPDX-License-Identifier: BSD-3-Clause
# NERIVO_SANITIZE and NERIVO_BUILD_FUZZ applied to every target of the tree, bundles included, so
# that a fault inside a plug-in that the host loaded is reported like one in the executable.
#
# Address and undefined-behaviour reports stop the process at the first one
# (-fno-sanitize-recover): a report must fail the test it happens in, whatever that test checks
# afterwards. GCC's -fsanitize=undefined leaves out float-cast-overflow (an out-of-range float
# converted to an integer), which clang's includes; it is added here so both report the same.

if(NERIVO_SANITIZE)
    add_compile_options(-fsanitize=${NERIVO_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${NERIVO_SANITIZE})
    if(NERIVO_SANITIZE MATCHES "address|undefined")
        add_compile_options(-fno-sanitize-recover=all)
    endif()
    if(NERIVO_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-fsanitize=float-cast-overflow)
        add_link_options(-fsanitize=float-cast-overflow)
    endif()
endif()

if(NERIVO_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "NERIVO_BUILD_FUZZ needs clang: configure with "
                            "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()
    # Coverage for libFuzzer in every library and bundle; only the fuzz targets link its main.
    add_compile_options(-fsanitize=fuzzer-no-link)
    add_link_options(-fsanitize=fuzzer-no-link)
endif()

# clang links a sanitizer's run time into executables only and leaves its symbols undefined in
# shared objects, to be found in the executable that loads them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (NERIVO_SANITIZE OR NERIVO_BUILD_FUZZ))
    set(NERIVO_RUNTIME_IN_EXECUTABLE ON)
else()
    set(NERIVO_RUNTIME_IN_EXECUTABLE OFF)
endif()

# ThreadSanitizer does not see the synchronisation inside an OpenMP run time that was not built
# for it and reports races that are none. clang's libomp loads its Archer tool (libarcher.so)
# when one is on the library path, and Archer tells ThreadSanitizer what OpenMP orders; the
# executables carry Archer's folder as an RPATH (which, unlike RUNPATH, also serves libomp's own
# dlopen). The run times that are not instrumented (libomp itself, libstdc++, the image
# libraries) must be left out of the reports with TSAN_OPTIONS=ignore_noninstrumented_modules=1,
# which Archer also checks for (it warns on stderr without it): the tsan test preset sets it.
if(NERIVO_SANITIZE MATCHES "thread" AND OpenMP_CXX_FOUND)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "NERIVO_SANITIZE=thread with OpenMP needs clang and libomp (Archer)")
    endif()
    string(REGEX MATCH "^[0-9]+" _nerivo_clang_major "${CMAKE_CXX_COMPILER_VERSION}")
    find_library(NERIVO_ARCHER_LIBRARY archer
        PATHS /usr/lib/llvm-${_nerivo_clang_major}/lib NO_DEFAULT_PATH)
    if(NOT NERIVO_ARCHER_LIBRARY)
        message(FATAL_ERROR "libarcher.so not found (Debian: apt-get install libomp-dev)")
    endif()
    get_filename_component(_nerivo_archer_dir "${NERIVO_ARCHER_LIBRARY}" DIRECTORY)
    add_link_options("LINKER:--disable-new-dtags,-rpath,${_nerivo_archer_dir}")
    message(STATUS "Race check: ThreadSanitizer with Archer from ${_nerivo_archer_dir}")
endif()
