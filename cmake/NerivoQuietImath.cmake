# SPDX-License-Identifier: BSD-3-Clause
# Debian's Imath package config also describes the Python binding Imath::PyImath_Python3_11,
# whose library only the python3-imath package ships, and prints a page about the missing file
# on every configure that finds OpenImageIO. Nothing here uses the binding, so Imath is looked up
# once with status lines hidden; OpenImageIO's own lookup then finds the targets defined and
# checks nothing again. `cmake --log-level=VERBOSE` shows the page.
set(_nerivo_log_level "${CMAKE_MESSAGE_LOG_LEVEL}")
set(CMAKE_MESSAGE_LOG_LEVEL NOTICE)
find_package(Imath CONFIG QUIET)
set(CMAKE_MESSAGE_LOG_LEVEL "${_nerivo_log_level}")
unset(_nerivo_log_level)
