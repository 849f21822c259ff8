// Reads over signals holding lists of rows.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_pieces/list_reads.hpp"

namespace zezi_pieces {
namespace {

struct Row {
    std::uint64_t key = 0;
    std::string title;
    bool read = false;
};

TEST(ListReads, EdgeCases)
{
    zezi::testing::on_fresh_thread([] {
        auto rows = duro_vereveza::signal_new(std::vector<Row>{{7, "seven", false}, {9, "nine", true}});
        auto empty = duro_vereveza::signal_new(std::vector<Row>{});
        // The reads return what this projection yields, so a caller gets the pair and not the row
        // itself.
        const auto key_and_read = [](const Row& r) { return std::pair(r.key, r.read); };

        // Index 1 is the second row, which has key 9.
        EXPECT_EQ(row_at(rows, 1, key_and_read), std::optional(std::pair<std::uint64_t, bool>(9, true)));
        EXPECT_EQ(row_at(rows, 2, key_and_read), std::nullopt);  // index equal to the length

        EXPECT_TRUE(contains_key(rows, std::optional<std::uint64_t>(9), &Row::key));
        EXPECT_FALSE(contains_key(rows, std::optional<std::uint64_t>(8), &Row::key));
        // An absent key matches no row and is not an error, so a caller can pass an empty
        // selection straight through.
        EXPECT_FALSE(contains_key(rows, std::optional<std::uint64_t>(), &Row::key));

        EXPECT_EQ(count_rows(rows, [](const Row& r) { return !r.read; }), 1u);
        EXPECT_EQ(count_rows(empty, [](const Row& r) { return !r.read; }), 0u);
        EXPECT_TRUE(rows_empty(empty));
        EXPECT_EQ(row_count(rows), 2u);

        // The first member pointer picks the key to compare, the second what to return; a missing
        // key gives an empty optional.
        EXPECT_EQ(find_row(rows, std::uint64_t{7}, &Row::key, &Row::title), std::optional<std::string>("seven"));
        EXPECT_EQ(find_row(rows, std::uint64_t{5}, &Row::key, &Row::title), std::nullopt);
    });
}

TEST(ListReads, AreTrackedEvenWithoutASelection)
{
    zezi::testing::on_fresh_thread([] {
        zezi::testing::ManualLoop loop;
        auto rows = duro_vereveza::signal_new(std::vector<Row>{});
        int runs = 0;
        duro_vereveza::effect_new(
            [&] {
                // Counts evaluations. The effect body reads rows only through contains_key, so any
                // rerun proves that this call subscribed to the signal.
                ++runs;
                (void)contains_key(rows, std::optional<std::uint64_t>(), &Row::key);
            },
            1);
        rows.set({Row{1, "one", false}});
        loop.run_until_idle();
        // One run at creation and one after the change. If contains_key returned early on the
        // absent key without reading rows, the count would stay at 1.
        EXPECT_EQ(runs, 2);
    });
}

}  // namespace
}  // namespace zezi_pieces
