// A placement into a world the game saved that fails, at whatever stage,
// leaves every record of the world folder as it was, as an independent
// reader (world_records.py) sees the world before and after.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/call_options.hpp"
#include "api/context.hpp"
#include "api/reader_factory.hpp"
#include "api/world_placement.hpp"
#include "korvel_shared.h"
#include "support/full_assets_context.hpp"
#include "support/test_support.hpp"
#include "world/bedrock_world_adapter.hpp"
#include "world/subchunk_merge.hpp"
#include "world/world_pipeline.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

// Sponge version 3 Schem files of gold blocks, written by Python's gzip: a
// plain 64x32x64 box, a 16x336x16 tower, and the box with one chest at its
// far corner whose data nests 100,000 compounds.
void write_schem_files(const fs::path& folder) {
    // Palette gives the one block index 0, so Data is w * h * l zero bytes, 64 * 32 * 64 = 131072
    // for the box. The chest's Pos starts with the array length 3, then x=63, y=31, z=63, the
    // box's last block. The nested tag opens Data and depth compounds named n, so it needs depth +
    // 1 zero bytes to close them; with fewer, the file would be broken for another reason than its
    // depth.
    const std::string script = R"(
import gzip, struct, sys
def tag(kind, name, payload):
    return bytes([kind]) + struct.pack('>H', len(name)) + name.encode() + payload
def schem(path, w, h, l, entities=b''):
    blocks = tag(10, 'Palette', tag(3, 'minecraft:gold_block', struct.pack('>i', 0)) + b'\0')
    blocks += tag(7, 'Data', struct.pack('>i', w * h * l) + bytes(w * h * l))
    if entities:
        blocks += tag(9, 'BlockEntities', bytes([10]) + struct.pack('>i', 1) + entities)
    body = b''.join([
        tag(3, 'Version', struct.pack('>i', 3)), tag(3, 'DataVersion', struct.pack('>i', 3578)),
        tag(2, 'Width', struct.pack('>h', w)), tag(2, 'Height', struct.pack('>h', h)),
        tag(2, 'Length', struct.pack('>h', l)), tag(10, 'Blocks', blocks + b'\0')])
    root = tag(10, '', tag(10, 'Schematic', body + b'\0') + b'\0')
    open(path, 'wb').write(gzip.compress(root))
depth = 100000
nested = tag(10, 'Data', tag(10, 'n', b'') * depth + b'\0' * (depth + 1))
chest = tag(11, 'Pos', struct.pack('>iiii', 3, 63, 31, 63)) + tag(8, 'Id', struct.pack('>H', 15) + b'minecraft:chest')
folder = sys.argv[1]
schem(folder + '/box.schem', 64, 32, 64)
schem(folder + '/tower.schem', 16, 336, 16)
schem(folder + '/deep.schem', 64, 32, 64, chest + nested + b'\0')
)";
    // ASSERT_EQ returns from the function it stands in, so this helper has to stay void.
    testkit::write_file_text(folder / "schems.py", script);
    ASSERT_EQ(testkit::run_command("/usr/bin/python3 '" + (folder / "schems.py").string() + "' '" + folder.string() + "'"),
              0);
}

// A world target whose second batch of chunks fails as a refused write would.
class FailingWrite final : public WorldTarget {
public:
    // Holds a reference, so the adapter must outlive this object.
    explicit FailingWrite(BedrockWorldAdapter& adapter) : adapter_(adapter) {}
    // Passed on without counting; the injected failure counts calls of save_chunks, not chunks.
    Result<void> save_chunk(ChunkPos pos, const ChunkData& data) override { return adapter_.save_chunk(pos, data); }
    Result<void> save_chunks(std::span<const ChunkWrite> chunks) override {
        // The first batch reaches the adapter and the second is refused before it does, so the
        // failure comes when the world already has a batch to take back.
        if (++batches_ == 2) return make_error("injected write failure");
        return adapter_.save_chunks(chunks);
    }
    Result<void> save_block_entities(ChunkPos pos, std::span<const BlockEntity> entities) override {
        return adapter_.save_block_entities(pos, entities);
    }

private:
    BedrockWorldAdapter& adapter_;
    int batches_ = 0;
};

// Members are destroyed in reverse order, so temp, declared first, goes last and its folder
// outlives whatever the others hold.
class FailedPlacement : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path fixture = testkit::fixtures_dir() / "worlds" / "game-1.21.72-v9.mcworld";
        KORVEL_REQUIRE_FIXTURE(fixture);
        ctx = testkit::full_assets_context();
        ASSERT_NE(ctx, nullptr);
        pristine = temp / "pristine";
        fs::create_directories(pristine);
        // No placement is given this folder. Each case works on a copy, and the copy is compared
        // with it afterwards.
        ASSERT_EQ(testkit::run_command("unzip -q '" + fixture.string() + "' -d '" + pristine.string() + "'"), 0);
        write_schem_files(temp.path());
        // Made before the cases name it as their temporary directory, and so that the search for
        // leftover files at the end looks into a real folder.
        fs::create_directories(temp / "tmp");
        bound = std::make_unique<Delvane::BoundBlockResolver>(ctx->registry.dlv_resolver());
    }

    // As the placement export opens it, or whole for the generic pipeline.
    std::unique_ptr<IStructure> open_schem(const std::string& name, bool as_placement = true) {
        // The request takes a bare pointer to this text, so the string needs a name that lives
        // until the options are built.
        const std::string input = (temp / name).string();
        PlacementRequest request{input.c_str(), "", 0, -4, 0, 0, 0, 0, 1, nullptr, nullptr};
        const OpenOptions options = as_placement ? placement_open_options(request) : OpenOptions{};
        auto opened = open_structure(temp / name, ctx->registry, options);
        // An ASSERT can't be used in a function that returns a value, so a failed open is recorded
        // here and handed on as null, which the callers turn into an error.
        EXPECT_TRUE(opened.ok) << opened.error;
        return opened.ok ? std::move(opened.value) : nullptr;
    }

    // The digests of both folders' databases, from one run of the reader.
    std::string digests(const fs::path& before, const fs::path& after) {
        const std::string script = (testkit::source_dir() / "tests/world_pipeline/world_records.py").string();
        std::string output;
        EXPECT_EQ(testkit::run_command("/usr/bin/python3 '" + script + "' '" + before.string() + "' '" +
                                           after.string() + "'",
                                       &output),
                  0)
            << output;
        return output;
    }

    testkit::TempDir temp;
    fs::path pristine;
    kr_context* ctx = nullptr;
    std::unique_ptr<Delvane::BoundBlockResolver> bound;
};

// Each case pairs a deferred placement with a piece of the error it must give. The loop makes a
// fresh copy of the world, runs the placement on it and compares the records of copy and original.
TEST_F(FailedPlacement, EveryStageLeavesTheWorldsRecordsAsTheyWere) {
    // Counted in subchunks: -4 is block y = -64, the bottom of the Overworld, so the 32 high box
    // fills y = -64 to -33.
    const SubChunkPos origin{0, -4, 0};
    using Run = std::function<Result<void>(const fs::path& world)>;
    // The options are copied into the returned function, so they must be complete before place is
    // called; later changes to them would not reach the run.
    const auto place = [this](const char* schem, const WorldWriteOptions& options, SubChunkPos at) -> Run {
        return [=, this](const fs::path& world) {
            auto structure = open_schem(schem);
            if (!structure) return make_error("unreadable test input");
            return place_structure_in_world(*structure, world, at, options);
        };
    };
    WorldWriteOptions plain;
    WorldWriteOptions small_journal;
    small_journal.limits.temporary_directory = temp / "tmp";
    // Far below the box's 131072 bytes of block data.
    small_journal.limits.temporary_file_limit_bytes = 512;
    WorldWriteOptions cancelled;
    int ticks = 0;
    cancelled.on_chunk = [&ticks] {
        // Two calls return normally and the third throws. The loop below has no try, so the
        // placement itself must turn the exception into an error result with the same text.
        if (++ticks == 3) throw std::runtime_error("cancelled by the host");
    };
    // The generic pipeline on an adapter opened as the placement export opens it.
    const auto through_pipeline = [this, origin](WorldOpenOptions open, WorldWriteOptions options,
                                                 bool failing) -> Run {
        return [=, this](const fs::path& world) -> Result<void> {
            auto structure = open_schem("box.schem", false);
            if (!structure) return make_error("unreadable test input");
            auto adapter = BedrockWorldAdapter::open(world, open);
            if (!adapter.ok) return forward_error<void>(adapter);
            // Set before the first write, from the same origin and size that the pipeline then
            // writes.
            adapter.value.placement_box = placement_box(origin, structure->size());
            FailingWrite failing_target(adapter.value);
            // The cast gives both branches a common type; the two classes are otherwise unrelated
            // to each other. The wrapper and the plain adapter end at the same adapter, so discard
            // below covers both.
            WorldTarget& target = failing ? static_cast<WorldTarget&>(failing_target) : adapter.value;
            Result<void> written = write_structure_to_world(*structure, target, origin, options);
            // Runs whatever the pipeline returned, and before the world's records are read again.
            // Its own error is appended, so the check for the case's message still finds the first
            // cause.
            Result<void> discarded = adapter.value.discard();
            if (!discarded.ok) written.error += "; discard failed: " + discarded.error;
            return written;
        };
    };
    // Into an existing folder a Schem file first spools its block data, in the same limit.
    WorldOpenOptions small_journal_open;
    small_journal_open.allow_temporary_spool = true;
    small_journal_open.temporary_directory = temp / "tmp";
    small_journal_open.temporary_file_limit_bytes = 512;
    WorldOpenOptions in_memory;
    // With no spool to fall back on, the replaced records have to fit in the 2048 bytes of the
    // next line.
    in_memory.allow_temporary_spool = false;
    in_memory.soft_memory_budget = 2048;
    WorldWriteOptions four_chunk_batches;
    // The box covers 4 * 4 = 16 chunks, so a limit of four keeps them from going out in one batch
    // and leaves a second one to fail.
    four_chunk_batches.limits.max_in_flight_chunks = 4;
    struct Case {
        const char* stage;
        Run run;
        const char* message;
    };
    // The tower is 336 / 16 = 21 subchunks high. From y = 0 it takes subchunks 0 to 20, and the
    // Overworld ends at 19, hence subY=20 in the message. At the other cases' origin of -4 it
    // would end at 16 and fit.
    const Case cases[] = {
        {"malformed block entity late in the file", place("deep.schem", plain, origin), "Too deeply nested"},
        {"height out of range", place("tower.schem", plain, SubChunkPos{0, 0, 0}), "目标 subchunk 超出 Overworld 高度范围: chunk=(0,0),subY=20"},
        {"temporary file limit", place("box.schem", small_journal, origin), "超过 temporary_file_limit_bytes"},
        {"replaced records past the temporary file limit", through_pipeline(small_journal_open, four_chunk_batches, false),
         "保留被覆盖的世界记录超出 temporary_file_limit_bytes"},
        {"memory budget without spool", through_pipeline(in_memory, four_chunk_batches, false), "保留被覆盖的世界记录超出 soft_memory_budget"},
        {"cancelled by the progress callback", place("box.schem", cancelled, origin), "cancelled by the host"},
        {"failed write", through_pipeline({}, four_chunk_batches, true), "injected write failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        const fs::path world = temp / "world";
        // If the folder were still there, cp would put the copy inside it and leave the last
        // case's world in place.
        fs::remove_all(world);
        ASSERT_EQ(testkit::run_command("cp -a '" + pristine.string() + "' '" + world.string() + "'"), 0);
        const Result<void> placed = c.run(world);
        ASSERT_FALSE(placed.ok);
        EXPECT_NE(placed.error.find(c.message), std::string::npos) << placed.error;
        // The word means "restore": an error that also speaks of restoring fails the case, even if
        // the expected message is in it.
        EXPECT_EQ(placed.error.find("恢复"), std::string::npos) << placed.error;
        const std::string both = digests(pristine, world);
        const std::size_t line = both.find('\n');
        // Without a line break, line + 1 would wrap to 0 and the comparison below would set an
        // empty text against the whole output.
        ASSERT_NE(line, std::string::npos) << both;
        // The first line, with its line break, must equal all the rest, so a missing or an extra
        // line fails too.
        EXPECT_EQ(both.substr(0, line + 1), both.substr(line + 1));
    }
    // Checked once after all cases, since they share this folder. Only files count; an empty
    // folder left behind passes.
    EXPECT_EQ(testkit::run_command("test -z \"$(find '" + (temp / "tmp").string() + "' -type f)\""), 0)
        << "the kept records are gone";
}

}  // namespace
}  // namespace korvel::pipeline_test
