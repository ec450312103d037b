# SPDX-License-Identifier: BSD-3-Clause
# nerivo_add_ofx_bundle(NAME [NO_INSTALL] SOURCES...)
#
# Builds NAME.ofx as a loadable module laid out the way OpenFX hosts look for it:
#   <build>/NAME.ofx.bundle/Contents/<arch>/NAME.ofx
# Only OfxGetNumberOfPlugins and OfxGetPlugin are exported (hidden visibility plus a
# version script), and `cmake --install` copies the bundle into the platform's plug-in folder
# unless NO_INSTALL is given (bundles that only tests load).

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
        set(NERIVO_OFX_ARCH "Linux-x86-64")
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "i.86")
        set(NERIVO_OFX_ARCH "Linux-x86")
    else()
        set(NERIVO_OFX_ARCH "Linux-${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    set(_nerivo_default_ofx_dir "/usr/OFX/Plugins")
elseif(APPLE)
    set(NERIVO_OFX_ARCH "MacOS")
    set(_nerivo_default_ofx_dir "/Library/OFX/Plugins")
elseif(WIN32)
    set(NERIVO_OFX_ARCH "Win64")
    set(_nerivo_default_ofx_dir "C:/Program Files/Common Files/OFX/Plugins")
endif()

set(NERIVO_OFX_INSTALL_DIR "${_nerivo_default_ofx_dir}" CACHE PATH
    "Folder into which `cmake --install` puts the .ofx.bundle")

function(nerivo_add_ofx_bundle name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_INSTALL" "" "")
    add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS})
    set(bundle_dir "${CMAKE_BINARY_DIR}/${name}.ofx.bundle")
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        SUFFIX ".ofx"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY "${bundle_dir}/Contents/${NERIVO_OFX_ARCH}")
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set(version_script "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports")
        file(WRITE "${version_script}"
             "{\n  global: OfxGetNumberOfPlugins; OfxGetPlugin;\n  local: *;\n};\n")
        # nodelete: the thread runtime parks worker threads that outlive any render; a host that
        # unloads the plug-in must not unmap the code they may still reach.
        target_link_options(${name} PRIVATE
            "LINKER:--version-script=${version_script}" "LINKER:-z,nodelete")
        # A bundle that needs a symbol nobody provides fails when the host loads it, far from
        # the build; only a sanitizer run time that the loading executable carries is left open.
        if(NOT NERIVO_RUNTIME_IN_EXECUTABLE)
            target_link_options(${name} PRIVATE "LINKER:--no-undefined")
        endif()
        set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${version_script}")
    elseif(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # MinGW: a module definition file names the exports, and the GCC, C++ and thread
        # run times are linked in, so that the bundle's folder needs no DLL beside the plug-in.
        set(def_file "${CMAKE_CURRENT_BINARY_DIR}/${name}.def")
        file(WRITE "${def_file}" "EXPORTS\n    OfxGetNumberOfPlugins\n    OfxGetPlugin\n")
        target_sources(${name} PRIVATE "${def_file}")
        # The static run times' symbol tables are most of an unstripped DLL; no host reads them.
        target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++
            $<$<CONFIG:Release,MinSizeRel>:-s>)
    endif()
    set_property(GLOBAL PROPERTY NERIVO_BUNDLE_${name} "${bundle_dir}")
    if(NOT arg_NO_INSTALL)
        install(DIRECTORY "${bundle_dir}" DESTINATION "${NERIVO_OFX_INSTALL_DIR}"
                USE_SOURCE_PERMISSIONS)
    endif()
endfunction()
