/*
 * Answers the IStructure calls from plain fields that a test sets beforehand, so that the code
 * above it can be led into success, failure or an exception at will.
 */
#pragma once
// A structure with fixed answers, for driving the boundary without a reader.
#include <functional>
#include <stdexcept>
#include <string>

#include "core/structure.hpp"

namespace korvel::testing {

struct FakeStructure : IStructure {
    StructureId format_id = 2;
    std::string format_name = "SchemV1";
    Size extent{33, 4, 17};
    BlockPos placement{1, -2, 3};
    Result<void> read_result = make_ok();
    // A function and not a value, so that a test can make the count fail or throw.
    std::function<Result<std::size_t>()> count = [] { return make_value<std::size_t>(42); };
    // Not owned: the int must outlive the structure. Null means nobody is counting.
    int* destroyed = nullptr;

    ~FakeStructure() override {
        if (destroyed != nullptr) ++*destroyed;
    }
    StructureId id() const override { return format_id; }
    std::string_view name() const override { return format_name; }
    Size size() const override { return extent; }
    BlockPos offset() const override { return placement; }
    void set_offset(BlockPos offset) override { placement = offset; }
    Result<void> read(const std::filesystem::path&) override { return read_result; }
    Result<ChunkDataMap> get_chunks(std::span<const ChunkPos> positions) const override {
        ChunkDataMap map;
        // Indexing inserts an empty entry, so a repeated position still gives one.
        for (const ChunkPos& pos : positions) map[pos];
        return make_value(std::move(map));
    }
    Result<std::size_t> count_non_air_blocks() const override { return count(); }
    Result<void> read_from_world(WorldSource&, BlockBox, ConversionCallbacks) override {
        return make_error("FakeStructure cannot read from a world");
    }
};

}  // namespace korvel::testing
