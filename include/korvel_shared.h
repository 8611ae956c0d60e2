/* korvel_shared: reads Minecraft building files, converts between their
 * formats and places them into Bedrock worlds.
 *
 * Texts are NUL-terminated UTF-8. Calls that can fail return 1/0 or a pointer
 * or NULL; the reason is then kr_last_error(ctx). A NULL context, handle, path
 * or format name makes a call fail without touching the last error; a
 * successful call clears it. An empty path fails with a message naming the
 * argument (it would otherwise stand for the current folder).
 *
 * Threads: a context serves one call at a time; different contexts may be
 * used from different threads at once, and each call resolves blocks through
 * its own context's mapping assets only. The catalogue queries (kr_version,
 * kr_abi_version, kr_format_*) are safe from any thread at any time. Readers
 * belong to the context that opened them and share its one-call-at-a-time rule.
 *
 * Returned texts: kr_version and kr_format_name return static texts, valid for
 * the life of the process. kr_last_error's text belongs to the context and stays
 * valid until the next call on that context that sets or clears it, or until the
 * context is destroyed. kr_reader_format's text stays valid until the reader is
 * closed. Never free a returned text.
 *
 * Memory and spool arguments of the _ex3 calls (for the numbers 0 takes the
 * default; allow_temporary_spool is a yes/no switch):
 *   soft_memory_budget     bytes a call may hold in memory; 0 means 450 MiB.
 *                          Every writer needs at least 64 KiB.
 *   queue_chunks           chunk columns queued between the reading and the
 *                          writing side of a conversion; 0 takes max_in_flight_chunks.
 *   max_in_flight_chunks   chunk columns held at once (the window); 0 leaves it
 *                          to the budget.
 *   allow_temporary_spool  1 lets the call use temporary files in the system's
 *                          temporary folder (needed to place into an archive and
 *                          by some readers and writers of large inputs); 0 makes
 *                          such calls fail with "capability error: ...".
 *   threads                worker threads; 0 chooses automatically.
 * The forms without these arguments (kr_convert, kr_convert_ex, _ex2,
 * kr_to_world and their _with_progress forms) take the defaults: 450 MiB,
 * the window left to the budget, automatic threads and allow_temporary_spool 1.
 *
 * MCFunction output (ignored by every other target):
 *   mcf_clear_area            1 writes "fill ... minecraft:air" commands over
 *                             the structure's whole box before its blocks, so
 *                             running the function replaces what stood there
 *                             (over its air cells alone, leaving out cells of
 *                             no block, when an MCStructure source has any);
 *                             0 leaves the blocks the structure holds as air
 *                             untouched. kr_convert and
 *                             kr_convert_with_progress use 1.
 *   mcf_single_chunk_batches  1 writes the commands one chunk column at a
 *                             time; 0 (what the shorter forms use) lets a
 *                             batch span up to 32 columns of a row, which
 *                             gives fewer, larger fill commands. */
#ifndef KORVEL_SHARED_H
#define KORVEL_SHARED_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KORVEL_BUILDING_LIBRARY)
#    define KR_API __declspec(dllexport)
#  else
#    define KR_API __declspec(dllimport)
#  endif
#elif defined(KORVEL_BUILDING_LIBRARY)
#  define KR_API __attribute__((visibility("default")))
#else
#  define KR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kr_context kr_context;
typedef struct kr_reader kr_reader;

/* What kr_reader_info reports about an opened structure: 40 bytes, fixed layout. */
typedef struct kr_structure_info {
    uint8_t format_id;
    uint8_t reserved0[3];
    int32_t size_x;
    int32_t size_y;
    int32_t size_z;
    int32_t offset_x;
    int32_t offset_y;
    int32_t offset_z;
    uint32_t reserved1;
    uint64_t non_air_blocks;
} kr_structure_info;

#if defined(__cplusplus)
static_assert(sizeof(kr_structure_info) == 40, "kr_structure_info is 40 bytes");
static_assert(offsetof(kr_structure_info, size_x) == 4, "size_x at 4");
static_assert(offsetof(kr_structure_info, offset_x) == 16, "offset_x at 16");
static_assert(offsetof(kr_structure_info, offset_z) == 24, "offset_z at 24");
static_assert(offsetof(kr_structure_info, non_air_blocks) == 32, "non_air_blocks at 32");
#else
_Static_assert(sizeof(kr_structure_info) == 40, "kr_structure_info is 40 bytes");
_Static_assert(offsetof(kr_structure_info, size_x) == 4, "size_x at 4");
_Static_assert(offsetof(kr_structure_info, offset_x) == 16, "offset_x at 16");
_Static_assert(offsetof(kr_structure_info, offset_z) == 24, "offset_z at 24");
_Static_assert(offsetof(kr_structure_info, non_air_blocks) == 32, "non_air_blocks at 32");
#endif

/* What the last successful conversion or placement of a context left out,
 * as kr_last_left_out reports it: 32 bytes, fixed layout.
 *   non_air_blocks      non-air blocks of the source, where the call counted
 *                       them (conversions; placements from BDX count the
 *                       blocks placed), else 0
 *   unnamed_blocks      blocks the target format has no name for, written as
 *                       air (conversions; a placement fails instead)
 *   left_out_item_data  pieces of item data in block entities the game has no
 *                       form for, left out: items it lacks, enchantments and
 *                       potions without its ids, contents nested too deep
 *   left_out_block_entities
 *                       block entities of the source the target does not keep
 *                       (conversions): MCStructure keeps all, FuHongV4/V5
 *                       those of command blocks, signs and containers,
 *                       IBImport those of command blocks, the Java targets
 *                       (Litematic, SchemV1/V2, AxiomBP) those whose content
 *                       they write into the block (note pitch, chest half,
 *                       bed colour, ...), every other target none; a
 *                       placement keeps all: 0 */
typedef struct kr_left_out {
    uint64_t non_air_blocks;
    uint64_t unnamed_blocks;
    uint64_t left_out_item_data;
    uint64_t left_out_block_entities;
} kr_left_out;

#if defined(__cplusplus)
static_assert(sizeof(kr_left_out) == 32, "kr_left_out is 32 bytes");
static_assert(offsetof(kr_left_out, unnamed_blocks) == 8, "unnamed_blocks at 8");
static_assert(offsetof(kr_left_out, left_out_item_data) == 16, "left_out_item_data at 16");
static_assert(offsetof(kr_left_out, left_out_block_entities) == 24, "left_out_block_entities at 24");
#else
_Static_assert(sizeof(kr_left_out) == 32, "kr_left_out is 32 bytes");
_Static_assert(offsetof(kr_left_out, unnamed_blocks) == 8, "unnamed_blocks at 8");
_Static_assert(offsetof(kr_left_out, left_out_item_data) == 16, "left_out_item_data at 16");
_Static_assert(offsetof(kr_left_out, left_out_block_entities) == 24, "left_out_block_entities at 24");
#endif

/* Progress stages: 0 opening the source, 1 source ready, 2 converting chunks,
 * 3 writing chunks into a world, 4 finished; a placement into an existing
 * .mcworld also reports 5 extracting the archive (before 3) and, into any
 * .mcworld, 6 packing it (after 3), both counted in archive entries. A
 * conversion whose writer has work left once it holds every chunk (Schematic,
 * SchemV1, SchemV2, Litematic, MCStructure, AxiomBP, FuHongV4, FuHongV5)
 * reports 7 writing the output after 2, counted in the writer's own units
 * (cells, regions, layers, coordinates).
 * A stage starts with done 0; counts are passed on at most every 100 ms,
 * except that a count reaching a tenth of the total no report of the stage
 * has reached, and the count that reaches the total, are always passed on.
 * May be called from a library thread, never from two at once. */
typedef void (*kr_progress_callback)(void* user_data, uint8_t stage, uint64_t done, uint64_t total);

/* Library and catalogue. Ids are one byte: only the low 8 bits count.
 * Capability bits of kr_format_capabilities:
 *   bit 0  the format has a reader
 *   bit 1  the format has a writer (a conversion target)
 *   bit 2  a file of the format can be a conversion source
 *   bit 3  the format is a conversion target; always equal to bit 1
 *   bit 4  the reader learns the structure's size from a header or an index
 *          before any block, so a lazy open is cheap: SchemV1, SchemV2,
 *          MCWorld, BDX and Construction (exactly these)
 *   bit 5  the format has a streaming road into a world that holds a window
 *          of the structure rather than all of it: SchemV1, SchemV2, BDX,
 *          MCFunction and IBImport (exactly these)
 *   bit 6  a writer other than MCStructure's
 * 0 for an id without a catalogue row. Format ids run from 1 to
 * kr_format_count() inclusive: loop with id = 1; id <= kr_format_count(). */
KR_API const char* kr_version(void);
KR_API int kr_abi_version(void);
KR_API size_t kr_format_count(void);
KR_API const char* kr_format_name(unsigned id);
KR_API uint32_t kr_format_capabilities(unsigned id);

/* Contexts. assets_dir may be NULL (then ./assets); a folder not named
 * "assets" gets an "assets" component appended, and trailing slashes name the
 * same folder. The folder must hold block_mappings_v1.json (and its companion
 * files). A context is returned even when they are missing or fail to load:
 * kr_last_error then says why, and every call that reads or writes blocks
 * (kr_reader_open, the conversions and placements) fails with that text
 * rather than write unnamed blocks. kr_context_create returns NULL when the
 * context itself cannot be made (for instance when memory is exhausted). */
KR_API kr_context* kr_context_create(const char* assets_dir);
KR_API void kr_context_destroy(kr_context* ctx);
KR_API const char* kr_last_error(const kr_context* ctx);
/* Fills *out with what the context's last conversion or placement left out
 * and returns 1 when that call succeeded; each conversion and placement
 * forgets the record of the one before as it starts. Returns 0, with *out
 * zeroed, when the last such call failed or there was none yet, and 0 without
 * touching anything for a NULL context or out. Follows the context's
 * one-call-at-a-time rule, like kr_last_error. */
KR_API int kr_last_left_out(const kr_context* ctx, kr_left_out* out);

/* Readers. Close readers before destroying their context. lazy = 1 reads
 * only what the size needs where the format allows it (Schem, BDX), so the
 * non-air count of kr_reader_info may then be computed on demand. */
KR_API kr_reader* kr_reader_open(kr_context* ctx, const char* path, int lazy);
/* kr_reader_open within a soft memory budget of the caller's (0 means
 * 450 MiB, what kr_reader_open uses): the reader keeps what it reads for the
 * open and for kr_reader_info's count within it, and fails with a message
 * naming soft_memory_budget where a file needs more. */
KR_API kr_reader* kr_reader_open_ex(kr_context* ctx, const char* path, int lazy, uint64_t soft_memory_budget);
KR_API int kr_reader_info(kr_reader* reader, kr_structure_info* info);
KR_API const char* kr_reader_format(const kr_reader* reader);
KR_API void kr_reader_close(kr_reader* reader);

/* Conversion into the catalogue format named target (ASCII case ignored).
 * threads 0 is automatic; soft_memory_budget 0 means 450 MiB. An output name
 * the format would not be recognised by again is refused with the extension
 * to use (BDX and IBImport files are recognised under any name, MCStructure
 * under any but a text or another format's own extension). */
KR_API int kr_convert(kr_context* ctx, const char* input, const char* target, const char* output, uint64_t threads);
KR_API int kr_convert_ex(kr_context* ctx, const char* input, const char* target, const char* output, uint64_t threads,
                         int mcf_clear_area);
KR_API int kr_convert_ex2(kr_context* ctx, const char* input, const char* target, const char* output,
                          uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches);
KR_API int kr_convert_ex3(kr_context* ctx, const char* input, const char* target, const char* output,
                          uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches,
                          uint64_t soft_memory_budget, uint64_t queue_chunks, uint64_t max_in_flight_chunks,
                          int allow_temporary_spool);
KR_API int kr_convert_with_progress(kr_context* ctx, const char* input, const char* target, const char* output,
                                    uint64_t threads, kr_progress_callback callback, void* user_data);
KR_API int kr_convert_with_progress_ex(kr_context* ctx, const char* input, const char* target, const char* output,
                                       uint64_t threads, int mcf_clear_area, kr_progress_callback callback,
                                       void* user_data);
KR_API int kr_convert_with_progress_ex2(kr_context* ctx, const char* input, const char* target, const char* output,
                                        uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches,
                                        kr_progress_callback callback, void* user_data);
KR_API int kr_convert_with_progress_ex3(kr_context* ctx, const char* input, const char* target, const char* output,
                                        uint64_t threads, int mcf_clear_area, int mcf_single_chunk_batches,
                                        uint64_t soft_memory_budget, uint64_t queue_chunks,
                                        uint64_t max_in_flight_chunks, int allow_temporary_spool,
                                        kr_progress_callback callback, void* user_data);

/* Placement into a Bedrock world. A world name ending in .mcworld or .zip
 * (ASCII case ignored) is an archive: it is unpacked into a temporary folder
 * (which needs allow_temporary_spool), changed there and packed back over the
 * archive only when the whole placement succeeded; any other name is a world
 * folder, changed in place. A missing world of either kind is created, and
 * removed again when the placement fails. A folder that holds other files
 * but neither db/ nor level.dat is not a world and is refused. An existing
 * world is opened only as what it is: a database without a readable CURRENT,
 * a level.dat that cannot be read (or is missing beside a database), or a
 * world file that is no regular file (a FIFO, a device) is refused with a
 * message naming the file, and nothing of the world is changed. Any failure to
 * write, flush or sync on the way fails the call: an archive then stays as it
 * was; in an existing world folder every record the placement replaced is
 * written back as it was (the database keeps the former values until the
 * call ends, and the keys written are listed in the temporary folder, or in
 * memory when allow_temporary_spool is 0, within the call's limits, which a
 * placement that outgrows them fails on), so the folder's records stay as
 * they were. When the database itself failed a write (a full disk) nothing
 * more is written into it, and the message, like that of any failed
 * restore, says how many of the replaced records the world got back; the
 * folder then keeps the batches written before the failure, as one cut short
 * by a crash or a kill does, so it may hold a part of the structure, while
 * everything outside the structure's box stays as it was; each chunk is
 * either as it was or placed whole, its block entities with its blocks. A structure that
 * does not fit the height range is refused before anything is written.
 * A placement keeps the world's name (levelname.txt), level.dat and every
 * other archive entry, and never lowers a chunk's version record.
 * (x, y, z) is the origin of the structure's minimum corner in chunk x,
 * subchunk y and chunk z (16 blocks each); y runs from -4 to 19 (blocks -64 to
 * 319) and the whole structure must fit in that range.
 * In each 16x16x16 subchunk the structure writes, every position inside the
 * structure's box takes the structure's block in both layers (positions it
 * leaves empty become air); the world's blocks outside the box stay. When the
 * structure stores block entities in a chunk, that chunk's record keeps its
 * entries outside the box and the structure's replace those inside it.
 * The call fails rather than writing a block its context cannot name. */
KR_API int kr_to_world(kr_context* ctx, const char* input, const char* world, int x, int y, int z);
KR_API int kr_to_world_ex3(kr_context* ctx, const char* input, const char* world, int x, int y, int z,
                           uint64_t threads, uint64_t soft_memory_budget, uint64_t max_in_flight_chunks,
                           int allow_temporary_spool);
KR_API int kr_to_world_with_progress(kr_context* ctx, const char* input, const char* world, int x, int y, int z,
                                     kr_progress_callback callback, void* user_data);
KR_API int kr_to_world_with_progress_ex3(kr_context* ctx, const char* input, const char* world, int x, int y, int z,
                                         uint64_t threads, uint64_t soft_memory_budget,
                                         uint64_t max_in_flight_chunks, int allow_temporary_spool,
                                         kr_progress_callback callback, void* user_data);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_SHARED_H */
