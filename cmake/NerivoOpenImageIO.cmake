# SPDX-License-Identifier: BSD-3-Clause
# Looks OpenImageIO up once, early, and mends two faults of Debian 12's package configs before
# the command's own lookup (which then finds the targets defined and checks nothing again).
#
# - Imath's config also describes its Python binding Imath::PyImath_Python3_11, whose library
#   only python3-imath ships, and prints a page about the missing file on every configure.
#   Nothing here uses the binding, so Imath is looked up with status lines hidden
#   (`cmake --log-level=VERBOSE` shows the page).
# - OpenImageIO's target lists /usr/include/opencv4 among its include folders although none of
#   its headers need OpenCV, and CMake refuses to generate when that folder is missing. Folders
#   that do not exist are dropped, so that the plug-in and the command build without OpenCV,
#   which only the benchmarks use.
set(_nerivo_log_level "${CMAKE_MESSAGE_LOG_LEVEL}")
set(CMAKE_MESSAGE_LOG_LEVEL NOTICE)
find_package(Imath CONFIG QUIET)
set(CMAKE_MESSAGE_LOG_LEVEL "${_nerivo_log_level}")
unset(_nerivo_log_level)

find_package(OpenImageIO CONFIG QUIET)
foreach(_nerivo_target OpenImageIO::OpenImageIO OpenImageIO::OpenImageIO_Util)
    if(TARGET ${_nerivo_target})
        get_target_property(_nerivo_dirs ${_nerivo_target} INTERFACE_INCLUDE_DIRECTORIES)
        set(_nerivo_existing "")
        foreach(_nerivo_dir IN LISTS _nerivo_dirs)
            if(EXISTS "${_nerivo_dir}")
                list(APPEND _nerivo_existing "${_nerivo_dir}")
            endif()
        endforeach()
        set_target_properties(${_nerivo_target} PROPERTIES
            INTERFACE_INCLUDE_DIRECTORIES "${_nerivo_existing}")
    endif()
endforeach()
unset(_nerivo_target)
unset(_nerivo_dirs)
unset(_nerivo_dir)
unset(_nerivo_existing)
