/* The public header compiled as C: every export is called once through it. */
#include <stddef.h>
#include <string.h>

#include "korvel_shared.h"

/* Counts calls and ignores what they report; the check on the total depends only on how often it
   is called. */
static void count_progress(void* user_data, uint8_t stage, uint64_t done, uint64_t total) {
    (void)stage;
    (void)done;
    (void)total;
    /* user_data must point to an int that lives through the call, here the local reports. */
    ++*(int*)user_data;
}

/* Returns the number of checks that failed. */
int call_every_export_from_c(const char* missing_file, const char* assets) {
    /* Each check adds 0 or 1, so a failed one does not stop the calls after it and the sum tells
       how many went wrong. */
    int failures = 0;
    int reports = 0;
    kr_structure_info info;
    kr_left_out left_out;
    memset(&info, 0, sizeof info);
    /* Filled with set bits so that the zeros expected near the end can only come from the library
       having written them. */
    memset(&left_out, 0xFF, sizeof left_out);
    failures += strcmp(kr_version(), "0.1.7") != 0;
    failures += kr_abi_version() != 1;
    failures += kr_format_count() != 37;
    failures += strcmp(kr_format_name(7), "BDX") != 0;
    failures += kr_format_capabilities(7) != 0x7F;

    kr_context* ctx = kr_context_create(assets);
    failures += ctx == NULL;
    failures += kr_reader_open(ctx, missing_file, 0) != NULL;
    /* The path follows this prefix in the message, so only the length of the prefix is compared. */
    failures += strncmp(kr_last_error(ctx), "文件不存在: ", strlen("文件不存在: ")) != 0;
    failures += kr_reader_open_ex(ctx, missing_file, 0, 65536) != NULL;
    failures += strncmp(kr_last_error(ctx), "文件不存在: ", strlen("文件不存在: ")) != 0;
    /* The reader calls must accept NULL: info answers 0, and close has no result, so returning at
       all is its check. */
    failures += kr_reader_info(NULL, &info) != 0;
    failures += strcmp(kr_reader_format(NULL), "") != 0;
    kr_reader_close(NULL);

    /* The conversion and placement calls return 0 on failure. The source does not exist, so 0 is
       expected from each form down to the last placement. */
    failures += kr_convert(ctx, missing_file, "SchemV2", "out.schem", 0) != 0;
    failures += kr_convert_ex(ctx, missing_file, "SchemV2", "out.schem", 0, 1) != 0;
    failures += kr_convert_ex2(ctx, missing_file, "SchemV2", "out.schem", 0, 1, 0) != 0;
    failures += kr_convert_ex3(ctx, missing_file, "SchemV2", "out.schem", 0, 1, 0, 0, 0, 0, 1) != 0;
    /* The counter is shared by four conversion forms and two placement forms. One report from each
       makes the 6 checked below. */
    failures += kr_convert_with_progress(ctx, missing_file, "SchemV2", "out.schem", 0, count_progress, &reports) != 0;
    failures += kr_convert_with_progress_ex(ctx, missing_file, "SchemV2", "o", 0, 1, count_progress, &reports) != 0;
    failures += kr_convert_with_progress_ex2(ctx, missing_file, "SchemV2", "o", 0, 1, 0, count_progress, &reports) != 0;
    failures += kr_convert_with_progress_ex3(ctx, missing_file, "SchemV2", "o", 0, 1, 0, 0, 0, 0, 1, count_progress,
                                             &reports) != 0;
    failures += kr_to_world(ctx, missing_file, "w", 0, 0, 0) != 0;
    failures += kr_to_world_ex3(ctx, missing_file, "w", 0, 0, 0, 0, 0, 0, 1) != 0;
    failures += kr_to_world_with_progress(ctx, missing_file, "w", 0, 0, 0, count_progress, &reports) != 0;
    failures += kr_to_world_with_progress_ex3(ctx, missing_file, "w", 0, 0, 0, 0, 0, 0, 1, count_progress, &reports) != 0;
    /* Each progress form reports the start of opening, then fails to open. */
    failures += reports != 6;
    /* The failed placement left no record. */
    failures += kr_last_left_out(ctx, &left_out) != 0;
    failures += left_out.non_air_blocks != 0 || left_out.unnamed_blocks != 0 || left_out.left_out_item_data != 0 ||
                left_out.left_out_block_entities != 0;
    /* ctx must not be used after this; the remaining calls pass NULL. */
    kr_context_destroy(ctx);
    kr_context_destroy(NULL);
    /* Without a context there is nowhere to store an error, so a fixed text is expected. */
    failures += strcmp(kr_last_error(NULL), "invalid context") != 0;
    return failures;
}
