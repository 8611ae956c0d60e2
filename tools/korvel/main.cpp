// korvel: a small command-line host over the public header of korvel_shared.
#include <cerrno>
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

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void print_usage() {
    std::fputs(
        "usage: korvel [--assets DIR] COMMAND ...\n"
        "  formats                               list the formats with their capabilities\n"
        "  info FILE                             describe a building file\n"
        "  convert INPUT TARGET OUTPUT [limits]  convert into the format named TARGET\n"
        "  place INPUT WORLD [X Y Z] [limits]    place into a Bedrock world at chunk X, subchunk Y, chunk Z\n"
        "limits: --threads N  --budget BYTES  --window N  --no-spool\n",
        stderr);
}

// ---- progress bar on standard error ----

struct ProgressBar {
    bool drawn = false;
};

const char* stage_text(uint8_t stage) {
    switch (stage) {
        case 0: return "opening source";
        case 1: return "source ready";
        case 2: return "converting chunks";
        case 3: return "writing world";
        case 4: return "finished";
        default: return "working";
    }
}

void draw_progress(void* user_data, uint8_t stage, uint64_t done, uint64_t total) {
    auto* bar = static_cast<ProgressBar*>(user_data);
    constexpr int kWidth = 30;
    const double fraction = total == 0 ? 1.0 : (done >= total ? 1.0 : static_cast<double>(done) / total);
    const int filled = static_cast<int>(fraction * kWidth);
    std::fprintf(stderr, "\r[%-*.*s] %3d%% %-18s %llu/%llu", kWidth, filled, "##############################",
                 static_cast<int>(fraction * 100), stage_text(stage), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    if (stage == 4) std::fputc('\n', stderr);
    bar->drawn = stage != 4;
    std::fflush(stderr);
}

void end_progress_line(const ProgressBar& bar) {
    if (bar.drawn) std::fputc('\n', stderr);
}

// ---- arguments ----

bool parse_u64(const char* text, uint64_t& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = parsed;
    return true;
}

bool parse_int(const char* text, int& value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = static_cast<int>(parsed);
    return true;
}

struct Limits {
    uint64_t threads = 0;
    uint64_t budget = 0;
    uint64_t window = 0;
    int allow_spool = 1;
};

// Splits off the limit options; what remains are the positional arguments.
bool take_limits(const std::vector<const char*>& args, Limits& limits, std::vector<const char*>& positional) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--no-spool") {
            limits.allow_spool = 0;
        } else if (arg == "--threads" || arg == "--budget" || arg == "--window") {
            uint64_t value = 0;
            if (!has_value || !parse_u64(args[i + 1], value)) {
                std::fprintf(stderr, "korvel: %s needs a whole number\n", arg.c_str());
                return false;
            }
            (arg == "--threads" ? limits.threads : arg == "--budget" ? limits.budget : limits.window) = value;
            ++i;
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "korvel: unknown option %s\n", arg.c_str());
            return false;
        } else {
            positional.push_back(args[i]);
        }
    }
    return true;
}

// The assets folder next to the binary or in one of its parent folders (the
// repository when the binary lies in its build tree), else none.
std::string default_assets_dir() {
    std::error_code ec;
    fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !ec && !folder.empty(); folder = folder.parent_path()) {
        if (fs::is_directory(folder / "assets", ec)) return (folder / "assets").string();
        if (folder == folder.root_path()) break;
    }
    return std::string();
}

// ---- commands ----

int fail_with(const kr_context* ctx) {
    std::fprintf(stderr, "korvel: %s\n", kr_last_error(ctx));
    return kExitFailure;
}

int run_formats() {
    std::printf("%-3s %-14s %-6s %s\n", "id", "name", "caps", "reader writer");
    for (unsigned id = 1; id <= kr_format_count(); ++id) {
        const uint32_t caps = kr_format_capabilities(id);
        std::printf("%-3u %-14s 0x%02X   %-6s %s\n", id, kr_format_name(id), caps, (caps & 1u) ? "yes" : "no",
                    (caps & 2u) ? "yes" : "no");
    }
    return 0;
}

int run_info(kr_context* ctx, const std::vector<const char*>& args) {
    if (args.size() != 1) return print_usage(), kExitUsage;
    kr_reader* reader = kr_reader_open(ctx, args[0], 0);
    if (reader == nullptr) return fail_with(ctx);
    kr_structure_info info{};
    const int described = kr_reader_info(reader, &info);
    if (described) {
        std::printf("format: %s (id %u)\n", kr_reader_format(reader), static_cast<unsigned>(info.format_id));
        std::printf("size: %d x %d x %d\n", info.size_x, info.size_y, info.size_z);
        std::printf("offset: %d %d %d\n", info.offset_x, info.offset_y, info.offset_z);
        std::printf("non-air blocks: %llu\n", static_cast<unsigned long long>(info.non_air_blocks));
    }
    kr_reader_close(reader);
    return described ? 0 : fail_with(ctx);
}

int run_convert(kr_context* ctx, const std::vector<const char*>& args) {
    Limits limits;
    std::vector<const char*> positional;
    if (!take_limits(args, limits, positional)) return kExitUsage;
    if (positional.size() != 3) return print_usage(), kExitUsage;
    ProgressBar bar;
    const int converted = kr_convert_with_progress_ex3(ctx, positional[0], positional[1], positional[2],
                                                       limits.threads, 1, 0, limits.budget, 0, limits.window,
                                                       limits.allow_spool, draw_progress, &bar);
    end_progress_line(bar);
    if (!converted) return fail_with(ctx);
    std::printf("wrote %s\n", positional[2]);
    return 0;
}

int run_place(kr_context* ctx, const std::vector<const char*>& args) {
    Limits limits;
    std::vector<const char*> positional;
    if (!take_limits(args, limits, positional)) return kExitUsage;
    if (positional.size() != 2 && positional.size() != 5) return print_usage(), kExitUsage;
    int origin[3] = {0, 0, 0};
    for (std::size_t i = 2; i < positional.size(); ++i) {
        if (!parse_int(positional[i], origin[i - 2])) {
            std::fprintf(stderr, "korvel: origin %s is not a whole number\n", positional[i]);
            return kExitUsage;
        }
    }
    ProgressBar bar;
    const int placed = kr_to_world_with_progress_ex3(ctx, positional[0], positional[1], origin[0], origin[1],
                                                     origin[2], limits.threads, limits.budget, limits.window,
                                                     limits.allow_spool, draw_progress, &bar);
    end_progress_line(bar);
    if (!placed) return fail_with(ctx);
    std::printf("placed %s into %s\n", positional[0], positional[1]);
    return 0;
}

int run_with_context(const std::string& assets, const std::string& command, const std::vector<const char*>& args) {
    kr_context* ctx = kr_context_create(assets.empty() ? nullptr : assets.c_str());
    if (ctx == nullptr) {
        std::fputs("korvel: cannot create a context\n", stderr);
        return kExitFailure;
    }
    if (*kr_last_error(ctx) != '\0') std::fprintf(stderr, "korvel: warning: %s\n", kr_last_error(ctx));
    int status = kExitUsage;
    if (command == "info") {
        status = run_info(ctx, args);
    } else if (command == "convert") {
        status = run_convert(ctx, args);
    } else if (command == "place") {
        status = run_place(ctx, args);
    } else {
        std::fprintf(stderr, "korvel: unknown command %s\n", command.c_str());
        print_usage();
    }
    kr_context_destroy(ctx);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string assets;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--assets") == 0) {
        assets = argv[2];
        first = 3;
    } else {
        assets = default_assets_dir();
    }
    if (first >= argc) return print_usage(), kExitUsage;
    const std::string command = argv[first];
    if (command == "formats") return run_formats();
    if (command == "--help" || command == "-h" || command == "help") return print_usage(), 0;
    const std::vector<const char*> args(argv + first + 1, argv + argc);
    return run_with_context(assets, command, args);
}
