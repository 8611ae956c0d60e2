// A large uniform build, made by a one-line fill, through every writer and
// back through the reader of what it wrote: whatever a writer writes, its
// reader reads, with every block.
#include <gtest/gtest.h>

#include <string>

#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"

namespace korvel::mcfunction_test {
namespace {

namespace fs = std::filesystem;

struct UniformTarget {
    const char* format;
    const char* file;
    std::int32_t side;  // the build is side x 16 x side blocks of stone
};

// FuHong spells every block's coordinates in JSON; a smaller build keeps it quick.
const UniformTarget kUniformTargets[] = {
    {"Schematic", "out.schematic", 256}, {"SchemV2", "out.schem", 256},   {"Litematic", "out.litematic", 256},
    {"MCStructure", "out.mcstructure", 256}, {"BDX", "out.bdx", 256},     {"AxiomBP", "out.bp", 256},
    {"MCFunction", "out.mcfunction", 256}, {"IBImport", "out.ibi", 256}, {"FuHongV4", "out.json", 64},
    {"FuHongV5", "out.fhbuild", 64}};

TEST(UniformRoundTrip, EveryWriterWritesWhatItsReaderReadsBack) {
    kr_context* context = testkit::full_assets_context();
    if (context == nullptr) GTEST_SKIP() << "mapping assets missing";
    const testkit::TempDir dir;
    for (const UniformTarget& target : kUniformTargets) {
        SCOPED_TRACE(target.format);
        const std::string last = std::to_string(target.side - 1);
        const fs::path script = dir.path() / (std::string(target.format) + ".mcfunction");
        testkit::write_file_text(script, "fill 0 0 0 " + last + " 15 " + last + " stone\n");
        const fs::path output = dir.path() / target.file;
        ASSERT_EQ(kr_convert(context, script.string().c_str(), target.format, output.string().c_str(), 0), 1)
            << kr_last_error(context);
        kr_reader* back = kr_reader_open(context, output.string().c_str(), 0);
        ASSERT_NE(back, nullptr) << kr_last_error(context);
        kr_structure_info info{};
        EXPECT_EQ(kr_reader_info(back, &info), 1);
        EXPECT_EQ(info.size_x, target.side);
        EXPECT_EQ(info.size_y, 16);
        EXPECT_EQ(info.size_z, target.side);
        EXPECT_EQ(info.non_air_blocks, static_cast<std::uint64_t>(target.side) * 16u * static_cast<std::uint64_t>(target.side));
        kr_reader_close(back);
        fs::remove(output);
    }
}

}  // namespace
}  // namespace korvel::mcfunction_test
