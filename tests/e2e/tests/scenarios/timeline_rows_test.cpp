// Timeline rows hold their texts: a title of four lines and one of a megabyte
// are cut to what fits the row, nothing is drawn over the rows around them, and
// switching to the list that holds them keeps the window answering. The program
// runs with its loop probe, which SIGUSR2 makes report its longest loop task.
// An unread row shows its dot, and a summary too long for one line keeps to
// one, the feed and age line staying where it is in every row.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "e2e_fixture.hpp"
#include "vozidero_core/keys.hpp"

namespace vozidero_e2e {
namespace {

namespace zp = zezi_persistence;

// The timeline's rows at the window size the fixture asks for (1280×800): each
// 88 high, the first at 140, between the sidebar and the reader.
constexpr int kRowHeight = 88;
constexpr int kFirstRowTop = 140;
constexpr int kTimelineLeft = 250;
constexpr int kTimelineRight = 630;

// The longest loop task a switch of lists may take. Under the address sanitizer
// every copy of the megabyte title on its way from the store to the row costs
// milliseconds, so the bound there is ten times wider; either is far under the
// seconds that laying out a megabyte of text took.
#ifdef __SANITIZE_ADDRESS__
constexpr double kTaskLimitMs = 1000;
#else
constexpr double kTaskLimitMs = 100;
#endif

struct Article {
    std::string guid;
    std::string title;
};

std::string words(std::size_t bytes)
{
    static constexpr std::string_view kWords = "harbour tides and lanterns over quiet water ";
    std::string text;
    text.reserve(bytes + kWords.size());
    while (text.size() < bytes) text += kWords;
    text.resize(bytes);
    return text;
}

class TimelineRows : public E2e {
protected:
    void prepare_home() override
    {
        launch_environment.emplace_back("ZEZI_LOOP_PROBE", "1");
        url = feeds.server.url("/long-titles.xml");
        store_execute("INSERT INTO feeds (id, feed_url, title, position) VALUES (?, ?, 'Long titles', 1)",
                      {zp::SqlValue::Int(vozidero::feed_key(url)), zp::SqlValue::Text(url)});
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // Newest first: a short title, one of about four lines, one of a
        // megabyte, and a short one below them; read and three days old, so
        // that the window opens on lists without them.
        articles = {{"short", "Lanterns on the quay"},
                    {"four-lines", words(240)},
                    {"megabyte", words(1 << 20)},
                    {"after", "Tides at dawn"}};
        for (std::size_t i = 0; i < articles.size(); ++i) {
            const std::int64_t at = now - 3 * 86400 - 60 * static_cast<std::int64_t>(i + 1);
            store_execute("INSERT INTO articles (id, guid, feed, title, url, summary, published_at, is_read, "
                          "is_starred, first_seen_at) VALUES (?, ?, ?, ?, ?, 'A short summary of the article', ?, "
                          "1, 0, ?)",
                          {zp::SqlValue::Int(vozidero::article_key(url, articles[i].guid)),
                           zp::SqlValue::Text(articles[i].guid), zp::SqlValue::Int(vozidero::feed_key(url)),
                           zp::SqlValue::Text(articles[i].title), zp::SqlValue::Text(url + "#" + articles[i].guid),
                           zp::SqlValue::Int(at), zp::SqlValue::Int(at)});
        }
    }

    std::string row(std::size_t index) const
    {
        return "article-row-" + std::to_string(vozidero::article_key(url, articles[index].guid));
    }

    // The longest loop task since the last report, in processor time (which
    // holds when other programs load the machine) and wall time.
    struct Probe {
        double task_ms = -1;
        double task_cpu_ms = -1;
    };
    std::optional<Probe> probe()
    {
        const auto seen = std::filesystem::file_size(log());
        ::kill(pid(), SIGUSR2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log());
            in.seekg(static_cast<std::streamoff>(seen));
            for (std::string line; std::getline(in, line);) {
                Probe probe;
                double gap = 0;
                if (std::sscanf(line.c_str(),
                                "loop probe: longest task %lf ms, longest frame gap %lf ms, longest task cpu %lf ms",
                                &probe.task_ms, &gap, &probe.task_cpu_ms) == 3)
                    return probe;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no loop probe report in " << log();
        return std::nullopt;
    }

    std::string url;
    std::vector<Article> articles;
};

TEST_F(TimelineRows, LongTitlesStayInsideTheirRowsAndShowWithoutAPause)
{
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(probe());  // from here on

    // To the feed, away and back: each switch builds the rows anew.
    for (const std::string& route : {feed_route(url), std::string("all"), feed_route(url)}) {
        SCOPED_TRACE(route);
        ASSERT_TRUE(step(dv::Navigate{.route = route}));
        ASSERT_TRUE(step(dv::WaitFor{.id = row(3)}));
        ASSERT_TRUE(step(dv::WaitIdle{}));
        const std::optional<Probe> switched = probe();
        ASSERT_TRUE(switched);
        EXPECT_LT(switched->task_cpu_ms, kTaskLimitMs) << "wall time " << switched->task_ms << " ms";
    }
    screenshot("rows");

    // The probe still reports once an article is shown and the web engine runs
    // beside it, with its own use of signals.
    ASSERT_TRUE(step(dv::Select{.id = "timeline", .index = 0}));
    ASSERT_TRUE(step(dv::WebEval{.id = "reader-web", .script = "document.readyState", .text = "complete"}));
    ASSERT_TRUE(probe());
    ASSERT_TRUE(step(dv::WaitIdle{}));
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));

    // In each row's margins above and below its texts only the row's own
    // background shows: a text running over its row would cross them.
    auto picture = display().capture(windows().front());
    ASSERT_TRUE(picture) << picture.error();
    capture("captured", windows().front());
    for (std::size_t index = 0; index < articles.size(); ++index) {
        SCOPED_TRACE(articles[index].guid);
        const int top = kFirstRowTop + kRowHeight * static_cast<int>(index);
        for (const auto& [from, to] :
             {std::pair{top + 1, top + 7}, std::pair{top + kRowHeight - 7, top + kRowHeight - 1}}) {
            const std::uint32_t background = picture->at(kTimelineLeft, from);
            int marked = 0;
            for (int y = from; y < to; ++y)
                for (int x = kTimelineLeft; x < kTimelineRight; ++x) marked += picture->at(x, y) != background;
            EXPECT_EQ(marked, 0) << "pixels drawn in the margin " << from << ".." << to;
        }
    }
}

// Two unread articles of one feed, one with a short summary and one with a
// summary far wider than the row.
class TimelineRowParts : public E2e {
protected:
    void prepare_home() override
    {
        url = feeds.server.url("/parts.xml");
        store_execute("INSERT INTO feeds (id, feed_url, title, position) VALUES (?, ?, 'Harbour', 1)",
                      {zp::SqlValue::Int(vozidero::feed_key(url)), zp::SqlValue::Text(url)});
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const std::string summaries[] = {"A short summary", words(400)};
        for (std::size_t i = 0; i < std::size(summaries); ++i) {
            const std::string guid = "part-" + std::to_string(i);
            const std::int64_t at = now - 3 * 86400 - 60 * static_cast<std::int64_t>(i + 1);
            store_execute("INSERT INTO articles (id, guid, feed, title, url, summary, published_at, is_read, "
                          "is_starred, first_seen_at) VALUES (?, ?, ?, 'Tides at dawn', ?, ?, ?, 0, 0, ?)",
                          {zp::SqlValue::Int(vozidero::article_key(url, guid)), zp::SqlValue::Text(guid),
                           zp::SqlValue::Int(vozidero::feed_key(url)), zp::SqlValue::Text(url + "#" + guid),
                           zp::SqlValue::Text(summaries[i]), zp::SqlValue::Int(at), zp::SqlValue::Int(at)});
            keys.push_back(vozidero::article_key(url, guid));
        }
    }

    std::string url;
    std::vector<std::int64_t> keys;
};

TEST_F(TimelineRowParts, UnreadDotsShowAndALongSummaryKeepsToOneLine)
{
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));
    for (const std::int64_t key : keys) ASSERT_TRUE(step(dv::WaitFor{.id = "unread-dot-" + std::to_string(key)}));
    ASSERT_TRUE(step(dv::WaitIdle{}));
    auto picture = display().capture(windows().front());
    ASSERT_TRUE(picture) << picture.error();
    capture("rows", windows().front());

    // The dot sits in the row's first 30 pixels beside the title: a disc of the
    // light theme's unread colour (#2f6fde), 8 across.
    const auto dot_pixels = [&](int top) {
        int found = 0;
        for (int y = top; y < top + 30; ++y)
            for (int x = kTimelineLeft; x < kTimelineLeft + 30; ++x) {
                const std::uint32_t pixel = picture->at(x, y);
                const int r = int(pixel >> 16 & 0xff), g = int(pixel >> 8 & 0xff), b = int(pixel & 0xff);
                found += std::abs(r - 0x2f) <= 12 && std::abs(g - 0x6f) <= 12 && std::abs(b - 0xde) <= 12;
            }
        return found;
    };
    // The lowest line of the row's pixels that shows anything but its background:
    // the bottom of the feed and age line.
    const auto lowest_ink = [&](int top) {
        const std::uint32_t background = picture->at(kTimelineLeft, top + 1);
        for (int y = top + kRowHeight - 1; y > top; --y)
            for (int x = kTimelineLeft + 30; x < kTimelineRight; ++x)
                if (picture->at(x, y) != background) return y - top;
        return 0;
    };
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        EXPECT_GE(dot_pixels(kFirstRowTop + kRowHeight * index), 30);
    }
    const int short_summary = lowest_ink(kFirstRowTop);
    EXPECT_GT(short_summary, 40);
    EXPECT_EQ(lowest_ink(kFirstRowTop + kRowHeight), short_summary);
}

}  // namespace
}  // namespace vozidero_e2e
