// A world read as a source whose database holds a subchunk the library cannot
// decode (one older than the palette formats, one newer, one damaged): every
// road that reads it fails naming the chunk, the subchunk's Y and its
// version, as a placement into that chunk does; none succeeds without its
// blocks. Worlds are built by entity_record_world.py (plyvel, not the library).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/context.hpp"
#include "korvel_shared.h"
#include "support/test_support.hpp"
#include "python_world_test.hpp"

namespace korvel::pipeline_test {
namespace {

namespace fs = std::filesystem;

struct StoredPayload {
    const char* name;
    const char* hex;
    const char* version;
    const char* reason;
};

const StoredPayload kPayloads[] = {
    {"pre-palette", "07000000000000000000", "7", "该区块以旧格式存储（早于 palette 格式）"},
    {"newer", "0a010000", "10", "unsupported subchunk version"},
    {"damaged version 9", "0901000e", "9", "invalid palette bit width"},
};

class UndecodableSource : public PythonWorldTest {
protected:
    // Stone at the bottom of chunk (0, 0) and the payload at Y 0 of chunk (1, 0).
    fs::path world_with(const StoredPayload& payload, const std::string& name) {
        const fs::path world = temp / name;
        const std::string layout = std::string(R"({"name": "source", "records": [], )") +
                                   R"("subchunks": [[0, -4, 0, "minecraft:stone"]], "payloads": [[1, 0, 0, ")" +
                                   payload.hex + "\"]]}";
        python(quoted(script("world_adapter/entity_record_world.py")) + " " + quoted(layout) + " " + quoted(world.string()));
        return world;
    }

    bool read_info(const fs::path& world) {
        kr_reader* reader = kr_reader_open(ctx, world.string().c_str(), 0);
        if (reader == nullptr) return false;
        kr_structure_info info{};
        const bool read = kr_reader_info(reader, &info) == 1;
        kr_reader_close(reader);
        return read;
    }

};

TEST_F(UndecodableSource, EveryReadFailsNamingTheSubchunk) {
    struct Road {
        const char* name;
        const char* target;  // a conversion's target format; "info" and "place" are not conversions
        const char* output;
    };
    const Road info{"info", "info", ""};
    // Every payload through the count, the pre-palette one through every road.
    const std::vector<std::pair<StoredPayload, Road>> cases = {
        {kPayloads[0], info},
        {kPayloads[1], info},
        {kPayloads[2], info},
        {kPayloads[0], {"to SchemV2", "SchemV2", "out.schem"}},
        {kPayloads[0], {"to MCStructure", "MCStructure", "out.mcstructure"}},
        {kPayloads[0], {"to Litematic", "Litematic", "out.litematic"}},
        {kPayloads[0], {"placed as a source", "place", "placed"}},
    };
    int case_number = 0;
    for (const auto& [payload, road] : cases) {
        SCOPED_TRACE(std::string(payload.name) + ", " + road.name);
        const fs::path world = world_with(payload, "world" + std::to_string(++case_number));
        const std::string output = (temp / (std::to_string(case_number) + road.output)).string();
        const std::string kind = road.target;
        bool done = false;
        if (kind == "info") {
            done = read_info(world);
        } else if (kind == "place") {
            done = kr_to_world(ctx, world.string().c_str(), output.c_str(), 0, 0, 0) == 1;
        } else {
            done = kr_convert(ctx, world.string().c_str(), road.target, output.c_str(), 0) == 1;
        }
        ASSERT_FALSE(done);
        const std::string error = kr_last_error(ctx);
        const std::string where = std::string("chunk=(1,0),subY=0,version=") + payload.version + ": ";
        EXPECT_NE(error.find("解码 subchunk 失败: " + where), std::string::npos) << error;
        EXPECT_NE(error.find(payload.reason), std::string::npos) << error;
    }
}

// Placing into the chunk that holds it fails with the same words.
TEST_F(UndecodableSource, PlacementIntoItsChunkNamesItAlike) {
    const fs::path stone = temp / "stone.schem";
    python(quoted(script("schem_world/sponge_files.py")) + " stone 2 1 1 1 " + quoted(stone.string()));
    const fs::path world = world_with(kPayloads[0], "target");
    ASSERT_EQ(kr_to_world(ctx, stone.string().c_str(), world.string().c_str(), 1, 0, 0), 0);
    const std::string error = kr_last_error(ctx);
    EXPECT_NE(error.find("解码 subchunk 失败: chunk=(1,0),subY=0,version=7: 该区块以旧格式存储"), std::string::npos)
        << error;
}

}  // namespace
}  // namespace korvel::pipeline_test
