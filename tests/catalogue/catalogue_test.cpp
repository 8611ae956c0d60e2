/*
 * Pins the format catalogue's contract: row order, names, capability values, writable rows,
 * extensions, signatures and lookup by name. The same table is read through the C++ descriptors
 * and through the kr_ functions, so a difference between the two shows up here. Ids are written as
 * literal numbers, so inserting or reordering rows fails these tests.
 */
#include <gtest/gtest.h>

#include <set>

#include "api/format_catalogue.hpp"
#include "korvel_shared.h"

namespace korvel {
namespace {

TEST(FormatCatalogue, HasThirtySevenRowsInIdOrder) {
    const auto& rows = format_descriptors();
    ASSERT_EQ(rows.size(), 37u);
    ASSERT_EQ(kr_format_count(), 37u);
    // Ids are one-based: the row at index 36 has id 37, and 0 stays free to mean no format.
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, i + 1);
    EXPECT_EQ(&format_descriptors(), &rows) << "every call serves the same catalogue";
}

TEST(FormatCatalogue, NamesByIdAndTheirEdges) {
    EXPECT_STREQ(kr_format_name(1), "Schematic");
    EXPECT_STREQ(kr_format_name(37), "NexusNP");
    EXPECT_STREQ(kr_format_name(0), "");
    EXPECT_STREQ(kr_format_name(38), "");
    // 257 is 0x101, whose low byte is 1, so it gives the name of row 1.
    EXPECT_STREQ(kr_format_name(257), "Schematic") << "only the low byte of the id counts";
    EXPECT_EQ(format_name_for_id(0), "Unknown");
    EXPECT_EQ(format_name_for_id(33), "SIBI");
}

// The capability value of every row, as the catalogue's rules give it.
TEST(FormatCatalogue, CapabilitiesOfEveryRow) {
    // Indexed by id, with slot 0 for no format, hence 38 entries for 37 rows.
    const std::uint32_t expected[38] = {0,    0x4F, 0x7F, 0x7F, 0x4F, 0x0F, 0x15, 0x7F, 0x15, 0x4F,
                                        0x6F, 0x05, 0x6F, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
                                        0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
                                        0x4F, 0x4F, 0x05, 0x00, 0x05, 0x05, 0x05, 0x05};
    for (unsigned id = 0; id <= 37; ++id) EXPECT_EQ(kr_format_capabilities(id), expected[id]) << "id " << id;
    EXPECT_EQ(kr_format_capabilities(38), 0u);
    EXPECT_EQ(kr_format_capabilities(256 + 2), 0x7Fu);
}

TEST(FormatCatalogue, WritableRowsAreTheWriterTable) {
    std::set<StructureId> writable;
    for (const auto& row : format_descriptors()) {
        if (row.has_writer) writable.insert(row.id);
    }
    // The same ids have 0x02 set in the capability table above: 5 is there with 0x0F, while 6 with
    // 0x15 is not.
    EXPECT_EQ(writable, (std::set<StructureId>{1, 2, 3, 4, 5, 7, 9, 10, 12, 30, 31}));
}

TEST(FormatCatalogue, SharedExtensionsFallBackToTheirFirstRow) {
    std::vector<StructureId> json_rows;
    for (const auto& row : format_descriptors()) {
        for (const auto& ext : row.extensions) {
            if (ext == ".json") json_rows.push_back(row.id);
        }
    }
    ASSERT_EQ(json_rows.size(), 15u);
    // Catalogue order matters here: the lowest id listing .json is the fallback when a file's
    // content decides nothing.
    EXPECT_EQ(json_rows.front(), 13);
    EXPECT_EQ(find_format_descriptor(10).signatures, std::vector<std::string>{"setblock|fill"});
    EXPECT_EQ(find_format_descriptor(12).signatures, std::vector<std::string>{"IBImport "});
    EXPECT_TRUE(find_format_descriptor(6).signatures.empty());
    EXPECT_EQ(find_format_descriptor(6).extensions, (std::vector<std::string>{".mcworld", ".zip"}));
}

TEST(FormatCatalogue, NamesMatchWithoutRegardToAsciiCase) {
    EXPECT_EQ(format_id_by_name("SCHEMV2"), 3);
    EXPECT_EQ(format_id_by_name("schemv2"), 3);
    EXPECT_EQ(format_id_by_name("SchemV2"), 3);
    // A prefix of a name is no match; 0 reports that nothing was found.
    EXPECT_EQ(format_id_by_name("schem"), 0);
    EXPECT_EQ(format_id_by_name(""), 0);
    EXPECT_EQ(format_id_by_name("mcworld"), 6);
}

}  // namespace
}  // namespace korvel
