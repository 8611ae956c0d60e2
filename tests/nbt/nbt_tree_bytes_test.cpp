// The memory a tag tree takes while it is read, counted against the reader's
// bound: empty compounds cost their footprint, not their one byte of input.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "nbt/io/stream_reader.hpp"
#include "nbt/io/stream_writer.hpp"
#include "nbt/nbt_tags.hpp"
#include "nbt/tree_footprint.hpp"

namespace {

constexpr std::uint64_t kSmallTreeLimit = 64 * 1024;

// A root compound holding list "l" of `count` empty compounds: one zero byte each.
std::string empty_compound_list(std::int32_t count, std::int32_t present) {
    std::string bytes = {10, 0, 0, 9, 0, 1, 'l', 10};
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((count >> shift) & 0xFF));
    bytes.append(static_cast<std::size_t>(present), '\0');
    bytes.push_back('\0');
    return bytes;
}

// A root compound with one byte array of `count` elements, all present.
std::string byte_array_document(std::int32_t count) {
    std::string bytes = {10, 0, 0, 7, 0, 1, 'a'};
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((count >> shift) & 0xFF));
    bytes.append(static_cast<std::size_t>(count), '\x01');
    bytes.push_back('\0');
    return bytes;
}

std::string read_error_with_limit(const std::string& bytes, std::uint64_t limit) {
    std::istringstream in(bytes);
    nbt::io::stream_reader reader(in, endian::big, limit);
    try {
        reader.read_compound();
    } catch (const nbt::io::input_error& e) {
        EXPECT_TRUE(in.fail()) << "a refused tree leaves the stream failed";
        return e.what();
    }
    return "no error";
}

TEST(NbtTreeBytes, EmptyCompoundsCostTheirFootprint) {
    constexpr std::int32_t kCount = 1000;
    std::istringstream in(empty_compound_list(kCount, kCount));
    nbt::io::stream_reader reader(in, endian::big);
    reader.read_compound();
    // Each element holds a compound object and its slot in the list.
    const std::uint64_t least = kCount * (sizeof(nbt::tag_compound) + sizeof(nbt::value));
    EXPECT_GE(reader.tree_bytes(), least);
    EXPECT_LT(reader.tree_bytes(), 2 * least + 4096);
}

TEST(NbtTreeBytes, TreesPastTheLimitAreRefusedWithIt) {
    const std::string refusal = "NBT tag tree exceeds soft_memory_budget (65536 bytes)";
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        // 40M elements announced; the bound stops the read after some hundreds.
        {"list of empty compounds", empty_compound_list(40'000'000, 4096)},
        {"byte array", byte_array_document(200'000)},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error_with_limit(c.bytes, kSmallTreeLimit), refusal) << c.label;
    EXPECT_EQ(read_error_with_limit(empty_compound_list(100, 100), kSmallTreeLimit), "no error");
}

TEST(NbtTreeBytes, LongTextsAndNamesCountTheirHeapBytes) {
    const std::string text(40'000, 'x');
    nbt::tag_compound root;
    root.put(std::string(30'000, 'k'), nbt::tag_string(text));
    std::ostringstream out;
    nbt::io::write_tag("", root, out, endian::little);
    std::istringstream in(out.str());
    nbt::io::stream_reader reader(in, endian::little);
    reader.read_compound();
    EXPECT_GE(reader.tree_bytes(), 70'000u);
}

TEST(NbtTreeBytes, EachOutermostReadStartsANewTree) {
    // Two documents of 600 empty compounds each: under the bound one by one, over it together.
    const std::string one = empty_compound_list(600, 600);
    std::istringstream in(one + one);
    nbt::io::stream_reader reader(in, endian::big, kSmallTreeLimit);
    reader.read_compound();
    const std::uint64_t first = reader.tree_bytes();
    ASSERT_GT(2 * first, kSmallTreeLimit);
    reader.read_compound();
    EXPECT_EQ(reader.tree_bytes(), first);
}

// Walking a finished tree gives what the stream reader counted while it built
// the same tree: texts short and long, names, lists and nesting.
TEST(NbtTreeBytes, AWalkOfATreeCountsWhatItsReadCounted) {
    nbt::tag_compound item;
    item.put("Name", "minecraft:stone");
    item.put("Count", std::int8_t{3});
    item.put(std::string(40, 'n'), nbt::tag_string(std::string(300, 't')));
    nbt::tag_list items(nbt::tag_type::Compound);
    for (int i = 0; i < 50; ++i) items.push_back(nbt::value(item.clone()));
    nbt::tag_compound root;
    root.put("Items", std::move(items));
    nbt::tag_compound inner;
    inner.put("d", 1.5);
    nbt::tag_compound nested;
    nested.put("inner", std::move(inner));
    root.put("nested", std::move(nested));
    root.put("numbers", nbt::tag_list::of<nbt::tag_int>({1, 2, 3}));
    std::ostringstream out;
    nbt::io::write_tag("", root, out, endian::little);
    std::istringstream in(out.str());
    nbt::io::stream_reader reader(in, endian::little);
    const auto read = reader.read_compound().second;
    EXPECT_EQ(nbt::tree_bytes(*read), reader.tree_bytes());
}

TEST(NbtTreeBytes, AnAllowanceRefusesPastItsBoundAndTakesBackWhatIsFreed) {
    nbt::TreeAllowance allowance(1000);
    allowance.take(600);
    try {
        allowance.take(401);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NBT tag tree exceeds soft_memory_budget (1000 bytes)");
    }
    EXPECT_EQ(allowance.taken(), 600u) << "a refused take counts nothing";
    allowance.give_back(200);
    allowance.take(600);
    EXPECT_EQ(allowance.taken(), 1000u);
    allowance.give_back(5000);
    EXPECT_EQ(allowance.taken(), 0u);
    const nbt::tag_string text(std::string(100, 'x'));
    allowance.take_element(text);
    EXPECT_EQ(allowance.taken(), nbt::list_slot_bytes + nbt::tree_bytes(text));
}

}  // namespace
