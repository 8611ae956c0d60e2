// korvel: a small command-line host over the public header of korvel_shared.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "korvel_shared.h"

namespace {

namespace fs = std::filesystem;

// 1 reports work that failed, including missing assets, while 2 is kept for a command line that
// was refused before any context existed.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void print_usage() {
    std::fputs(
        "usage: korvel [--assets DIR] COMMAND ...\n"
        "  formats                               list the formats with their capabilities\n"
        "  info FILE [--budget BYTES]            describe a building file\n"
        "  convert INPUT TARGET OUTPUT [limits]  convert into the format named TARGET\n"
        "  place INPUT WORLD [X Y Z] [limits]    place into a Bedrock world at chunk X, subchunk Y, chunk Z\n"
        "limits: --threads N  --budget BYTES  --window N  --no-spool\n"
        "MCFunction output: --clear-area (air fills over the box first)  --single-chunk-batches\n",
        stderr);
}

// ---- progress on standard error ----

// On a terminal one line is redrawn in place; elsewhere (a pipe, a log) a
// stage gets a line when it starts, at every tenth of its work and at least
// every few seconds while it moves, and nothing is ever overwritten.
struct ProgressBar {
    bool terminal = isatty(STDERR_FILENO) != 0;
    // True while the cursor stands at the end of an unfinished bar. Only redraw_bar sets it, so on
    // a pipe or in a log end_progress_line adds no stray blank line.
    bool drawn = false;
    // No uint8_t stage equals -1, so the first callback counts as a new stage and gets its line.
    int last_stage = -1;
    uint64_t last_tenth = 0;
    std::chrono::steady_clock::time_point last_line{};
};

constexpr auto kQuietLineInterval = std::chrono::seconds(5);
// Serves both as the scale of tenths_done and as its value for finished work, so tenths run from 0
// to 10.
constexpr uint64_t kLinesPerStage = 10;

// A bar left mid-line when Ctrl-C arrives would leave the shell prompt after it.
volatile std::sig_atomic_t g_line_open = 0;

// Runs as a signal handler, possibly in the middle of a stdio call, so it uses write() rather than
// fputc, which could deadlock or corrupt the stream's state.
void finish_line_and_stop(int signal_number) {
    if (g_line_open) {
        const char newline = '\n';
        [[maybe_unused]] const auto written = write(STDERR_FILENO, &newline, 1);
    }
    // Restoring the default action before raising again lets the process die of the signal itself,
    // so the shell or parent sees an interrupted program and not an ordinary exit status.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The numbers are the stage codes the library hands to draw_progress. Code 4 also has meaning in
// print_stage_line and redraw_bar, which treat it as the end; a code not listed here still gets a
// neutral text.
const char* stage_text(uint8_t stage) {
    switch (stage) {
        case 0: return "opening source";
        case 1: return "source ready";
        case 2: return "converting chunks";
        case 3: return "writing world";
        case 4: return "finished";
        case 5: return "extracting world archive";
        case 6: return "packing world archive";
        case 7: return "writing output";
        default: return "working";
    }
}

// A total of 0 counts as complete, which also avoids dividing by zero. Dividing as doubles first
// keeps large byte counts from overflowing: 37 of 120 gives 3.08, cut to 3.
uint64_t tenths_done(uint64_t done, uint64_t total) {
    if (total == 0 || done >= total) return kLinesPerStage;
    return static_cast<uint64_t>(static_cast<double>(done) / static_cast<double>(total) * kLinesPerStage);
}

void print_stage_line(ProgressBar& bar, uint8_t stage, uint64_t done, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t tenth = tenths_done(done, total);
    const bool new_stage = bar.last_stage != stage || stage == 4;
    // With a total of 200 and the last line printed at 40 (tenth 2), an update at 59 stays silent
    // and one at 61 prints, as it reaches tenth 3. After five seconds an update prints even within
    // the same tenth, but only when a callback arrives; there is no timer.
    if (!new_stage && tenth <= bar.last_tenth && now - bar.last_line < kQuietLineInterval) return;
    // The state moves only when a line is printed, so the quiet interval is measured from the last
    // visible line and not from the last callback.
    bar.last_stage = stage;
    bar.last_tenth = tenth;
    bar.last_line = now;
    std::fprintf(stderr, "%s %llu/%llu\n", stage_text(stage), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
}

void redraw_bar(ProgressBar& bar, uint8_t stage, uint64_t done, uint64_t total) {
    // The literal of # marks below must be at least this long, or a full bar would be padded with
    // spaces instead of filled.
    constexpr int kWidth = 30;
    const double fraction = total == 0 ? 1.0 : (done >= total ? 1.0 : static_cast<double>(done) / total);
    // Used as the precision of the %s, so that many marks are printed and the field width pads the
    // rest. 45 of 120 is 0.375: 11 marks, 19 spaces and 37%.
    const int filled = static_cast<int>(fraction * kWidth);
    // "\x1b[K" clears what a longer earlier line left to the right.
    std::fprintf(stderr, "\r[%-*.*s] %3d%% %s %llu/%llu\x1b[K", kWidth, filled, "##############################",
                 static_cast<int>(fraction * 100), stage_text(stage), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    // The last stage starts at 0 like every other; its completion ends the line.
    const bool finished = stage == 4 && done >= total;
    if (finished) std::fputc('\n', stderr);
    bar.drawn = !finished;
    // A copy of bar.drawn for the signal handler, which has no way to reach the bar, a local of
    // run_convert or run_place.
    g_line_open = bar.drawn ? 1 : 0;
}

// The callback given to the library. user_data must be the address of a ProgressBar that outlives
// the call, which holds because the callers keep it on their stack until the library returns.
void draw_progress(void* user_data, uint8_t stage, uint64_t done, uint64_t total) {
    auto* bar = static_cast<ProgressBar*>(user_data);
    if (bar->terminal) {
        redraw_bar(*bar, stage, done, total);
    } else {
        print_stage_line(*bar, stage, done, total);
    }
    std::fflush(stderr);
}

// Must run after the library call and before any message, since a failed run can leave the bar
// mid-line and the error would be appended to it. A second call does nothing.
void end_progress_line(ProgressBar& bar) {
    if (bar.drawn) std::fputc('\n', stderr);
    bar.drawn = false;
    g_line_open = 0;
}

// ---- arguments ----

bool parse_u64(const char* text, uint64_t& value) {
    // strtoull itself would skip leading spaces and accept a sign, turning "-1" into a huge
    // number; demanding a digit first rules out both.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // errno catches values beyond 64 bits, and the end check catches trailing text such as "12x".
    // The caller's value stays untouched on failure.
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

bool parse_int(const char* text, int& value) {
    // An empty string has to be refused here, because strtol would return 0 with end on the
    // terminator and pass the later check. A minus sign is allowed, as origins may be negative.
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // long is wider than int on 64-bit Linux, so a number can fit strtol and still need the
    // explicit int range check.
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = static_cast<int>(parsed);
    return true;
}

struct Limits {
    uint64_t threads = 0;
    uint64_t budget = 0;
    uint64_t window = 0;
    int allow_spool = 1;
    int clear_area = 0;
    int single_chunk_batches = 0;

    // Compares every field, so only_budget_given also covers a limit added later without being
    // changed.
    bool operator==(const Limits&) const = default;
};

// Splits off the limit options; what remains are the positional arguments.
bool take_limits(const std::vector<const char*>& args, Limits& limits, std::vector<const char*>& positional) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--no-spool") {
            limits.allow_spool = 0;
        } else if (arg == "--clear-area") {
            limits.clear_area = 1;
        } else if (arg == "--single-chunk-batches") {
            limits.single_chunk_batches = 1;
        } else if (arg == "--threads" || arg == "--budget" || arg == "--window") {
            uint64_t value = 0;
            // The next argument is taken as the value whatever it looks like, so "--threads
            // --budget" fails here because "--budget" does not start with a digit.
            if (!has_value || !parse_u64(args[i + 1], value)) {
                std::fprintf(stderr, "korvel: %s needs a whole number\n", arg.c_str());
                return false;
            }
            (arg == "--threads" ? limits.threads : arg == "--budget" ? limits.budget : limits.window) = value;
            ++i;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            // This also catches --assets placed after the command, since main accepts it only as
            // the first argument.
            std::fprintf(stderr, "korvel: unknown option %s\n", arg.c_str());
            return false;
        } else {
            // A single dash lands here, which lets place take coordinates such as -5. The stored
            // pointers lead into argv and so stay valid for the whole run.
            positional.push_back(args[i]);
        }
    }
    return true;
}

constexpr const char* kMappingFile = "block_mappings_v1.json";

// The folder the library reads for an --assets argument: the argument itself
// when it is named "assets", else its "assets" subfolder; trailing slashes
// name the same folder, as they do for the library.
fs::path library_assets_folder(const fs::path& argument) {
    // A path ending in a slash has an empty filename, so "data/assets/" is first cut to
    // "data/assets" and used as it is, while "data/" becomes "data/assets". The root has no
    // relative part, which ends the loop and gives "/assets".
    fs::path folder = argument;
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder.filename() == "assets" ? folder : folder / "assets";
}

bool holds_mapping_file(const fs::path& assets_folder) {
    // The error_code overload turns an unreadable or missing folder into false instead of an
    // exception, so the search can go on to the next candidate.
    std::error_code ignored;
    return fs::is_regular_file(assets_folder / kMappingFile, ignored);
}

// The assets beside the binary or in one of its parent folders (the repository
// when the binary lies in its build tree), then those of the repository the
// binary was built from; empty when none holds the mapping file.
fs::path find_default_assets() {
    std::error_code ec;
    // Linux keeps a link to the running binary here. If it cannot be read, ec is set and the walk
    // below is skipped.
    fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !ec && !folder.empty(); folder = folder.parent_path()) {
        if (holds_mapping_file(folder / "assets")) return folder / "assets";
        // The parent of the root is the root itself, so without this stop the walk would never
        // end.
        if (folder == folder.root_path()) break;
    }
#ifdef KORVEL_REPOSITORY_DIR
    if (holds_mapping_file(fs::path(KORVEL_REPOSITORY_DIR) / "assets")) return fs::path(KORVEL_REPOSITORY_DIR) / "assets";
#endif
    return {};
}

// The assets folder to hand to the library, or empty after saying why there is none.
std::string choose_assets(const char* argument) {
    // An explicit folder is final: when it lacks the mapping file the run fails rather than
    // falling back to the default assets.
    if (argument != nullptr) {
        const fs::path folder = library_assets_folder(argument);
        if (holds_mapping_file(folder)) return folder.string();
        std::fprintf(stderr, "korvel: %s has no %s\n", folder.string().c_str(), kMappingFile);
        return {};
    }
    const fs::path found = find_default_assets();
    if (found.empty()) {
        std::fprintf(stderr,
                     "korvel: no mapping assets found beside the program or in its repository; "
                     "run ./run.sh once to generate them, or pass --assets DIR\n");
    }
    return found.string();
}

// ---- commands ----

int fail_with(const kr_context* ctx) {
    // The text is fetched from the context, so this has to run before kr_context_destroy.
    std::fprintf(stderr, "korvel: %s\n", kr_last_error(ctx));
    return kExitFailure;
}

int run_formats() {
    std::printf("%-3s %-14s %-6s %s\n", "id", "name", "caps", "reader writer");
    // Format ids start at 1, so the count itself is the last valid id. Bit 1 of the capabilities
    // means a reader and bit 2 a writer: 0x03 prints yes twice.
    for (unsigned id = 1; id <= kr_format_count(); ++id) {
        const uint32_t caps = kr_format_capabilities(id);
        std::printf("%-3u %-14s 0x%02X   %-6s %s\n", id, kr_format_name(id), caps, (caps & 1u) ? "yes" : "no",
                    (caps & 2u) ? "yes" : "no");
    }
    return 0;
}

// A command line checked in full before any context (and its asset load) exists.
struct Command {
    std::string name;
    std::vector<const char*> positional;
    Limits limits;
    // Chunk X, subchunk Y and chunk Z for place, left at zero when the coordinates are omitted.
    int origin[3] = {0, 0, 0};
};

// Reading a file needs a budget only; the other limits concern writing.
bool only_budget_given(const Limits& limits) {
    Limits budget_alone;
    budget_alone.budget = limits.budget;
    if (limits == budget_alone) return true;
    std::fputs("korvel: info takes no limit but --budget\n", stderr);
    return false;
}

// On false the caller prints the usage. A wrong number of positional arguments has no message of
// its own, while the other failures say first what was wrong.
bool parse_command(const std::string& name, const std::vector<const char*>& args, Command& command) {
    command.name = name;
    // run_with_context relies on this check: its last branch runs place for whatever is neither
    // info nor convert.
    if (name != "info" && name != "convert" && name != "place") {
        std::fprintf(stderr, "korvel: unknown command %s\n", name.c_str());
        return false;
    }
    if (!take_limits(args, command.limits, command.positional)) return false;
    const std::size_t count = command.positional.size();
    if (name == "info") return only_budget_given(command.limits) && count == 1;
    if (name == "convert") return count == 3;
    // The origin is given whole or not at all: two paths alone, or two paths and three numbers,
    // which go from positional 2, 3 and 4 to origin 0, 1 and 2.
    if (count != 2 && count != 5) return false;
    for (std::size_t i = 2; i < count; ++i) {
        if (!parse_int(command.positional[i], command.origin[i - 2])) {
            std::fprintf(stderr, "korvel: origin %s is not a whole number\n", command.positional[i]);
            return false;
        }
    }
    return true;
}

int run_info(kr_context* ctx, const Command& command) {
    kr_reader* reader = kr_reader_open_ex(ctx, command.positional[0], 0, command.limits.budget);
    if (reader == nullptr) return fail_with(ctx);
    kr_structure_info info{};
    const int described = kr_reader_info(reader, &info);
    if (described) {
        std::printf("format: %s (id %u)\n", kr_reader_format(reader), static_cast<unsigned>(info.format_id));
        std::printf("size: %d x %d x %d\n", info.size_x, info.size_y, info.size_z);
        std::printf("offset: %d %d %d\n", info.offset_x, info.offset_y, info.offset_z);
        std::printf("non-air blocks: %llu\n", static_cast<unsigned long long>(info.non_air_blocks));
    }
    // The reader is closed on both paths. The failure text is read afterwards, which works because
    // it is asked of the context, still alive here.
    kr_reader_close(reader);
    return described ? 0 : fail_with(ctx);
}

// A target without a form for a block writes air in its place, and the call
// succeeds all the same; item data the game has no form for, and block
// entities the target does not keep, are dropped the same way. The user
// should hear of each now rather than find out later.
void report_left_out(kr_context* ctx, const char* target) {
    kr_left_out left_out{};
    if (!kr_last_left_out(ctx, &left_out)) return;
    if (left_out.unnamed_blocks != 0) {
        std::printf("left out: %llu of %llu non-air blocks, which %s cannot hold (written as air)\n",
                    static_cast<unsigned long long>(left_out.unnamed_blocks),
                    static_cast<unsigned long long>(left_out.non_air_blocks), target);
    }
    if (left_out.left_out_item_data != 0) {
        std::printf("left out: %llu piece%s of item data the game has no form for\n",
                    static_cast<unsigned long long>(left_out.left_out_item_data),
                    left_out.left_out_item_data == 1 ? "" : "s");
    }
    if (left_out.left_out_block_entities != 0) {
        std::printf("left out: %llu block entit%s, which %s does not keep\n",
                    static_cast<unsigned long long>(left_out.left_out_block_entities),
                    left_out.left_out_block_entities == 1 ? "y" : "ies", target);
    }
}

int run_convert(kr_context* ctx, const Command& command) {
    const Limits& limits = command.limits;
    const auto& positional = command.positional;
    ProgressBar bar;
    const int converted = kr_convert_with_progress_ex3(ctx, positional[0], positional[1], positional[2],
                                                       limits.threads, limits.clear_area, limits.single_chunk_batches,
                                                       limits.budget, 0, limits.window,
                                                       limits.allow_spool, draw_progress, &bar);
    end_progress_line(bar);
    if (!converted) return fail_with(ctx);
    std::printf("wrote %s\n", positional[2]);
    report_left_out(ctx, positional[1]);
    // Blocks or data left out do not change the exit status; they are only reported on standard
    // output.
    return 0;
}

int run_place(kr_context* ctx, const Command& command) {
    const Limits& limits = command.limits;
    const auto& positional = command.positional;
    ProgressBar bar;
    const int placed = kr_to_world_with_progress_ex3(ctx, positional[0], positional[1], command.origin[0],
                                                     command.origin[1], command.origin[2], limits.threads,
                                                     limits.budget, limits.window, limits.allow_spool,
                                                     draw_progress, &bar);
    end_progress_line(bar);
    if (!placed) return fail_with(ctx);
    std::printf("placed %s into %s\n", positional[0], positional[1]);
    // The second positional argument is a world's path here, not a format name as in convert, so
    // the target is named by a fixed text.
    report_left_out(ctx, "MCWorld");
    return 0;
}

int run_with_context(const std::string& assets, const Command& command) {
    kr_context* ctx = kr_context_create(assets.c_str());
    if (ctx == nullptr) {
        std::fputs("korvel: cannot create a context\n", stderr);
        return kExitFailure;
    }
    // A context can be created and still carry an error from loading the assets, so a non-null
    // pointer alone is not enough to go on.
    if (*kr_last_error(ctx) != '\0') {
        std::fprintf(stderr, "korvel: cannot load the mapping assets: %s\n", kr_last_error(ctx));
        kr_context_destroy(ctx);
        return kExitFailure;
    }
    // Installed before any bar can be drawn; until this point both signals keep their default
    // action.
    std::signal(SIGINT, finish_line_and_stop);
    std::signal(SIGTERM, finish_line_and_stop);
    int status = kExitFailure;
    if (command.name == "info") {
        status = run_info(ctx, command);
    } else if (command.name == "convert") {
        status = run_convert(ctx, command);
    } else {
        status = run_place(ctx, command);
    }
    kr_context_destroy(ctx);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const char* assets_argument = nullptr;
    int first = 1;
    // With --assets alone, argc is 2 and the word is taken as the command name, then refused as
    // unknown. With a folder but no command, first equals argc and the usage is printed.
    if (argc > 2 && std::strcmp(argv[1], "--assets") == 0) {
        assets_argument = argv[2];
        first = 3;
    }
    if (first >= argc) return print_usage(), kExitUsage;
    const std::string name = argv[first];
    // Needs neither assets nor a context, so it is answered before both; further arguments are
    // ignored.
    if (name == "formats") return run_formats();
    if (name == "--help" || name == "-h" || name == "help") return print_usage(), 0;
    Command command;
    if (!parse_command(name, std::vector<const char*>(argv + first + 1, argv + argc), command)) {
        print_usage();
        return kExitUsage;
    }
    // Searched for only after the command line has passed, so a typing error is reported even
    // where no assets are installed.
    const std::string assets = choose_assets(assets_argument);
    if (assets.empty()) return kExitFailure;
    return run_with_context(assets, command);
}
