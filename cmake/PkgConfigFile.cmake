# The package's pkg-config file. Its prefix is found from the file's own
# folder (${pcfiledir}) so that a moved install still resolves: the way up
# takes one ".." per component of the library folder and "pkgconfig", whatever
# the folder's depth (lib, lib64, lib/x86_64-linux-gnu on a multiarch system).
# A folder given as an absolute path is written as it is; with an absolute
# library folder the prefix is the one configured.
#
# Run as a script to write one file:
#   cmake -DKORVEL_PC_FILE=<file> -DKORVEL_PC_PREFIX=<configured prefix> -DKORVEL_PC_LIBDIR=<dir>
#         -DKORVEL_PC_INCLUDEDIR=<dir> [-DKORVEL_PC_ASSETSDIR=<dir>] -DKORVEL_PC_VERSION=<version> -P PkgConfigFile.cmake

function(korvel_pc_folder out folder)
  if(IS_ABSOLUTE "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

function(korvel_pc_prefix out configured_prefix libdir)
  if(IS_ABSOLUTE "${libdir}")
    set(${out} "${configured_prefix}" PARENT_SCOPE)
    return()
  endif()
  # Any absolute stand-in for the prefix gives the same way up.
  set(stand_in "/prefix")
  cmake_path(APPEND stand_in "${libdir}" pkgconfig OUTPUT_VARIABLE pc_folder)
  cmake_path(NORMAL_PATH pc_folder)
  file(RELATIVE_PATH up "${pc_folder}" "${stand_in}")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(${out} "\${pcfiledir}/${up}" PARENT_SCOPE)
endfunction()

# Libs carries the library's folder as the host's run path: an install
# prefix such as /opt/korvel is no folder the loader searches by itself.
# An empty assets folder leaves the assetsdir variable out.
function(korvel_write_pc_file file configured_prefix libdir includedir assetsdir version)
  korvel_pc_prefix(pc_prefix "${configured_prefix}" "${libdir}")
  korvel_pc_folder(pc_libdir "${libdir}")
  korvel_pc_folder(pc_includedir "${includedir}")
  set(pc_assets_line "")
  if(NOT assetsdir STREQUAL "")
    korvel_pc_folder(pc_assetsdir "${assetsdir}")
    set(pc_assets_line "assetsdir=${pc_assetsdir}")
  endif()
  file(CONFIGURE OUTPUT "${file}" @ONLY CONTENT [=[
prefix=@pc_prefix@
libdir=@pc_libdir@
includedir=@pc_includedir@
@pc_assets_line@

Name: korvel_shared
Description: Reads, converts and places Minecraft building files into Bedrock worlds
Version: @version@
Cflags: -I${includedir}
Libs: -L${libdir} -Wl,-rpath,${libdir} -lkorvel_shared
]=])
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  korvel_write_pc_file("${KORVEL_PC_FILE}" "${KORVEL_PC_PREFIX}" "${KORVEL_PC_LIBDIR}" "${KORVEL_PC_INCLUDEDIR}"
    "${KORVEL_PC_ASSETSDIR}" "${KORVEL_PC_VERSION}")
endif()
