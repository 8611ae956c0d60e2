/* korvel_shared: reads Minecraft building files, converts between their
 * formats and places them into Bedrock worlds.
 *
 * Texts are NUL-terminated UTF-8. Calls that can fail return 1/0 or a pointer
 * or NULL; the reason is then kr_last_error(ctx). A NULL context, handle, path
 * or format name makes a call fail without touching the last error; a
 * successful call clears it. A context serves one call at a time. */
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

/* Progress stages: 0 opening the source, 1 source ready, 2 converting chunks,
 * 3 writing chunks into a world, 4 finished. May be called from a library
 * thread, never from two at once. */
typedef void (*kr_progress_callback)(void* user_data, uint8_t stage, uint64_t done, uint64_t total);

/* Library and catalogue. Ids are one byte: only the low 8 bits count. */
KR_API const char* kr_version(void);
KR_API int kr_abi_version(void);
KR_API size_t kr_format_count(void);
KR_API const char* kr_format_name(unsigned id);
KR_API uint32_t kr_format_capabilities(unsigned id);

/* Contexts. assets_dir may be NULL (then ./assets); a folder not named
 * "assets" gets an "assets" component appended. */
KR_API kr_context* kr_context_create(const char* assets_dir);
KR_API void kr_context_destroy(kr_context* ctx);
KR_API const char* kr_last_error(const kr_context* ctx);

/* Readers. Close readers before destroying their context. */
KR_API kr_reader* kr_reader_open(kr_context* ctx, const char* path, int lazy);
KR_API int kr_reader_info(kr_reader* reader, kr_structure_info* info);
KR_API const char* kr_reader_format(const kr_reader* reader);
KR_API void kr_reader_close(kr_reader* reader);

/* Conversion into the catalogue format named target (ASCII case ignored).
 * threads 0 is automatic; soft_memory_budget 0 means 450 MiB. */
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

/* Placement into a Bedrock world folder or .mcworld/.zip archive; (x, y, z) is
 * the origin in chunk x, subchunk y, chunk z (16 blocks each). */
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
