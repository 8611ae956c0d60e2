# Links the core into a target. The block-format object comes first so that
# LevelDB's own table code resolves ReadBlock and the handle codecs to ours,
# and that code's calls of the block destructor go through the object, which
# counts the data blocks held; the static LevelDB archive and snappy follow
# the core as its dependencies.
function(korvel_link_core target)
  set(mode ${ARGN})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:korvel_block_format>)
  target_link_options(${target} PRIVATE ${KORVEL_BLOCK_FORMAT_LINK_OPTIONS})
  if(mode STREQUAL "WHOLE")
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,korvel_core>")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE korvel_dependencies ${LEVELDB_STATIC_LIBRARY} ${SNAPPY_STATIC_LIBRARY})
  else()
    target_link_libraries(${target} PRIVATE korvel_core)
  endif()
endfunction()
