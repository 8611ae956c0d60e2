# All dependencies are Debian packages; nothing is downloaded.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson 3.0 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_path(LEVELDB_INCLUDE_DIR leveldb/db.h REQUIRED)
find_library(LEVELDB_STATIC_LIBRARY NAMES libleveldb.a REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/LevelDbLayout.cmake)
korvel_require_leveldb_layout(${LEVELDB_INCLUDE_DIR})
# A package update that changes the header configures again, and so meets the check.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LEVELDB_INCLUDE_DIR}/leveldb/db.h)
find_library(SNAPPY_STATIC_LIBRARY NAMES libsnappy.a REQUIRED)
# ISA-L's inflate, about twice zlib's speed (Debian libisal-dev).
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h REQUIRED)
find_library(ISAL_LIBRARY NAMES isal REQUIRED)
# MD5 of the TIBI key derivation (Debian libmd-dev).
find_path(LIBMD_INCLUDE_DIR md5.h REQUIRED)
find_library(LIBMD_LIBRARY NAMES md REQUIRED)

add_library(korvel_dependencies INTERFACE)
target_include_directories(korvel_dependencies INTERFACE ${LEVELDB_INCLUDE_DIR} ${ISAL_INCLUDE_DIR})
target_link_libraries(korvel_dependencies INTERFACE
  ZLIB::ZLIB PkgConfig::BROTLI nlohmann_json::nlohmann_json $<LINK_ONLY:simdjson::simdjson> Threads::Threads ${LIBMD_LIBRARY} ${ISAL_LIBRARY})
