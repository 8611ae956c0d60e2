# The LevelDB release guard: the installed headers pass it, and a copy of them
# that names another release stops it with its message.
# Run with -DGUARD=<cmake/LevelDbLayout.cmake> -DLEVELDB_INCLUDE_DIR=<dir> -DWORK_DIR=<scratch dir>.
function(run_guard include_dir result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DLEVELDB_INCLUDE_DIR=${include_dir} -P ${GUARD}
    RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_QUIET)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} ${output} PARENT_SCOPE)
endfunction()

run_guard(${LEVELDB_INCLUDE_DIR} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the linked LevelDB fails the guard:\n${output}")
endif()

file(READ ${LEVELDB_INCLUDE_DIR}/leveldb/db.h header)
string(REGEX REPLACE "kMinorVersion = [0-9]+;" "kMinorVersion = 999;" faked "${header}")
if(faked STREQUAL header)
  message(FATAL_ERROR "leveldb/db.h names no minor version to fake")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/leveldb/db.h "${faked}")
run_guard(${WORK_DIR} result output)
if(result EQUAL 0)
  message(FATAL_ERROR "the guard accepted a faked LevelDB 1.999")
endif()
string(REGEX REPLACE "[ \t\n]+" " " output "${output}")
if(NOT output MATCHES "LevelDB 1\\.999 found in .* declares the table-block types of LevelDB")
  message(FATAL_ERROR "the guard stopped without its message:\n${output}")
endif()
