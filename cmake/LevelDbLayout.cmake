# src/world_storage/leveldb_block_format.hpp declares LevelDB's private
# table-block types again, with the layout of one release, and our object takes
# the place of the archive's member at link time. Another release may lay them
# out differently and corrupt memory without a build error, so configuring
# stops unless the LevelDB found is that release.
set(KORVEL_LEVELDB_LAYOUT_VERSION 1.23)

# The "major.minor" release a LevelDB include folder declares in leveldb/db.h.
function(korvel_leveldb_release include_dir out)
  set(header ${include_dir}/leveldb/db.h)
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "LevelDB header not found: ${header}")
  endif()
  file(STRINGS ${header} lines REGEX "k(Major|Minor)Version = [0-9]+;")
  set(major "")
  set(minor "")
  foreach(line IN LISTS lines)
    if(line MATCHES "kMajorVersion = ([0-9]+);")
      set(major ${CMAKE_MATCH_1})
    elseif(line MATCHES "kMinorVersion = ([0-9]+);")
      set(minor ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(major STREQUAL "" OR minor STREQUAL "")
    message(FATAL_ERROR "${header} names no LevelDB release (kMajorVersion, kMinorVersion)")
  endif()
  set(${out} ${major}.${minor} PARENT_SCOPE)
endfunction()

function(korvel_require_leveldb_layout include_dir)
  korvel_leveldb_release(${include_dir} found)
  if(NOT found VERSION_EQUAL KORVEL_LEVELDB_LAYOUT_VERSION)
    message(FATAL_ERROR
      "LevelDB ${found} found in ${include_dir}, but src/world_storage/leveldb_block_format.hpp "
      "declares the table-block types of LevelDB ${KORVEL_LEVELDB_LAYOUT_VERSION}. Compare that release's "
      "table/format.h with this one's, update the declarations and KORVEL_LEVELDB_LAYOUT_VERSION "
      "in cmake/LevelDbLayout.cmake, or install LevelDB ${KORVEL_LEVELDB_LAYOUT_VERSION}.")
  endif()
endfunction()

# Run as a script (cmake -DLEVELDB_INCLUDE_DIR=... -P LevelDbLayout.cmake), it checks that folder.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  korvel_require_leveldb_layout(${LEVELDB_INCLUDE_DIR})
endif()
