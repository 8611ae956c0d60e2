#pragma once
// What a world's database files must survive. A world the user keeps is
// written as LevelDB writes it: synced tables and a log that replays what a
// crash left unwritten. A world unpacked into a spool folder is packed into
// an archive and removed, so a crash loses it whatever was synced: its files
// are never synced, its log keeps no bytes, and its write buffer always
// becomes a table before the database closes.
namespace leveldb {
class Env;
}

namespace Delvane {

enum class DatabaseDurability { crashSafe, disposable };

namespace detail {

// The file environment of disposable databases; lives as long as the process.
leveldb::Env* disposableDatabaseEnv();

}  // namespace detail
}  // namespace Delvane
