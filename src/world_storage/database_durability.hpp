#pragma once
// What a world's database files must survive. A world the user keeps is
// written as LevelDB writes it: synced tables and a log that replays what a
// crash left unwritten. A world unpacked into a spool folder is packed into
// an archive and removed, so a crash loses it whatever was synced: its files
// are never synced, its log keeps no bytes, and its write buffer always
// becomes a table before the database closes. A world copied or unpacked only
// to be read is disposable and is never compacted: a compaction would rewrite
// files no one keeps, holding a block of every table it merges at once (a
// block as large as the record it holds), so its background work reads no
// table, creates no file and fails, leaving the database as its open left it.
namespace leveldb {
class Env;
}

namespace Delvane {

enum class DatabaseDurability { crashSafe, disposable, readOnly };

namespace detail {

// The file environment of databases of that durability; lives as long as the process.
leveldb::Env* databaseEnv(DatabaseDurability durability);

}  // namespace detail
}  // namespace Delvane
