/*
 * Checks the call counters and stage timers that the subchunk codec keeps for the process, with
 * the KORVEL_PROFILE_DETAIL switch off and on. The counters only grow and are shared by all tests
 * here, so the tests compare a snapshot from before runCodec with one from after it. Since the
 * process reads the switch once, one run cannot cover both states. The last test therefore starts
 * this same program again with the switch set and has it run only the sampling test, which skips
 * itself in the parent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fake_registry.hpp"
#include "support/test_support.hpp"
#include "test_bytes.hpp"
#include "world_storage/profile_detail.hpp"
#include "world_storage/subchunk_codec.hpp"

namespace {

using korvel::testkit::Bytes;
using korvel::testkit::FakeRegistry;

// Raw bytes are compared, so a field added to the profile is covered without a change here.
bool operator==(const Delvane::SubChunkDecodeProfile& a, const Delvane::SubChunkDecodeProfile& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool operator==(const Delvane::SubChunkEncodeProfile& a, const Delvane::SubChunkEncodeProfile& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Encodes and decodes `count` subchunks with two layers of two states each.
void runCodec(FakeRegistry& registry, int count) {
    Delvane::SubChunk subChunk;
    Delvane::BlockLayer layer(4096, registry.idOfName("minecraft:stone"));
    // One air block among stone gives each layer a palette of two entries, which the expected
    // entry counts below rely on.
    layer[7] = FakeRegistry::kAirId;
    EXPECT_TRUE(subChunk.setBlocks(layer, 0).ok);
    EXPECT_TRUE(subChunk.setBlocks(layer, 1).ok);
    for (int i = 0; i < count; ++i) {
        auto encoded = Delvane::encodeSubChunkPayload(subChunk, Delvane::SubChunkEncoding::disk, 4);
        // A fatal assertion leaves only this helper; the calling test goes on and compares its
        // counters.
        ASSERT_TRUE(encoded.ok);
        ASSERT_TRUE(Delvane::decodeSubChunkPayload(encoded.value, Delvane::SubChunkEncoding::disk,
                                                   korvel::kLowestBlockY, korvel::kHighestBlockY).ok);
    }
}

// Counts the call numbers in [from, from + count) that are sampled, one in 64. For 130 calls,
// starting at 0 gives 3 (0, 64, 128) and starting at 1 gives 2 (64, 128).
std::uint64_t multiplesOf64In(std::uint64_t from, std::uint64_t count) {
    std::uint64_t n = 0;
    for (std::uint64_t k = from; k < from + count; ++k) n += k % 64 == 0;
    return n;
}

TEST(ProfileCounters, NothingChangesWithDetailOff) {
    if (Delvane::detail::profileDetailEnabled()) GTEST_SKIP() << "KORVEL_PROFILE_DETAIL is set";
    FakeRegistry registry;
    const auto decodeBefore = Delvane::decodeProfileSnapshot();
    const auto encodeBefore = Delvane::encodeProfileSnapshot();
    // Seventy calls in a row must cross a multiple of 64, so a sampled call could not go
    // unnoticed.
    runCodec(registry, 70);
    EXPECT_TRUE(Delvane::decodeProfileSnapshot() == decodeBefore);
    EXPECT_TRUE(Delvane::encodeProfileSnapshot() == encodeBefore);
}

TEST(ProfileCounters, TheSwitchIsReadOnce) {
    const bool first = Delvane::detail::profileDetailEnabled();
    const char* saved = std::getenv("KORVEL_PROFILE_DETAIL");
    // The text is copied because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    const std::string savedText = saved ? saved : "";
    if (first) {
        unsetenv("KORVEL_PROFILE_DETAIL");
    } else {
        setenv("KORVEL_PROFILE_DETAIL", "1", 1);
    }
    EXPECT_EQ(Delvane::detail::profileDetailEnabled(), first);
    // A variable that was set but empty is put back as empty, not removed, because the two mean
    // different things to the switch.
    if (saved) {
        setenv("KORVEL_PROFILE_DETAIL", savedText.c_str(), 1);
    } else {
        unsetenv("KORVEL_PROFILE_DETAIL");
    }
}

// Runs in a child process that has the switch on (see below).
TEST(ProfileCounters, SampledCallsWithDetailOn) {
    if (!Delvane::detail::profileDetailEnabled()) GTEST_SKIP() << "runs with KORVEL_PROFILE_DETAIL set";
    FakeRegistry registry;
    const auto decodeBefore = Delvane::decodeProfileSnapshot();
    const auto encodeBefore = Delvane::encodeProfileSnapshot();
    // An empty payload is refused before the call is counted, so it does not shift the sampling.
    EXPECT_FALSE(Delvane::decodeSubChunkPayload(Bytes{}, Delvane::SubChunkEncoding::disk,
                                                korvel::kLowestBlockY, korvel::kHighestBlockY).ok);
    EXPECT_EQ(Delvane::decodeProfileSnapshot().calls, decodeBefore.calls);
    runCodec(registry, 130);
    const auto decode = Delvane::decodeProfileSnapshot();
    const auto encode = Delvane::encodeProfileSnapshot();
    const std::uint64_t decodeSampled = multiplesOf64In(decodeBefore.calls, 130);
    const std::uint64_t encodeSampled = multiplesOf64In(encodeBefore.calls, 130);
    EXPECT_EQ(decode.calls - decodeBefore.calls, 130u);
    EXPECT_EQ(decode.sampledCalls - decodeBefore.sampledCalls, decodeSampled);
    EXPECT_EQ(decode.sampledLayers - decodeBefore.sampledLayers, 2 * decodeSampled);
    // Two layers with two palette entries each make four entries per sampled call.
    EXPECT_EQ(decode.sampledPaletteEntries - decodeBefore.sampledPaletteEntries, 4 * decodeSampled);
    // Only the sum has to grow, so one of the two stages may measure zero.
    EXPECT_GT(decode.blockExpandNs + decode.paletteResolveNs, decodeBefore.blockExpandNs + decodeBefore.paletteResolveNs);
    EXPECT_EQ(encode.calls - encodeBefore.calls, 130u);
    EXPECT_EQ(encode.sampledCalls - encodeBefore.sampledCalls, encodeSampled);
    EXPECT_EQ(encode.sampledLayers - encodeBefore.sampledLayers, 2 * encodeSampled);
    EXPECT_EQ(encode.sampledPaletteEntries - encodeBefore.sampledPaletteEntries, 4 * encodeSampled);
    EXPECT_GT(encode.paletteBuildNs, encodeBefore.paletteBuildNs);
}

TEST(ProfileCounters, ChildProcessWithAnEmptySwitchSamples) {
    if (Delvane::detail::profileDetailEnabled()) GTEST_SKIP() << "this process is the child";
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::string output;
    // The shell sets the variable to an empty string, which must count as on.
    const int status = korvel::testkit::run_command(
        "KORVEL_PROFILE_DETAIL= '" + self.string() + "' --gtest_filter=ProfileCounters.SampledCallsWithDetailOn 2>&1",
        &output);
    EXPECT_EQ(status, 0) << output;
    // The exit status is also 0 when the filter matches no test or the test skips itself, so the
    // output has to prove that it ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace
