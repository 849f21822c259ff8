// Formatting cost: 100,000 messages with arguments per iteration, through the
// whole lookup chain (application catalogue, plural selection, number formatter,
// isolation marks). Catalogues are parsed once, before timing.

#include <benchmark/benchmark.h>

#include <string>

#include "zezi_l10n/locale.hpp"
#include "zezi_l10n/message.hpp"

namespace {

// Times two uses of the message library against a catalogue installed once per process: formatting
// messages of three shapes with their arguments, and translating a key that app_catalogues does
// not define. Both do the same number of operations per iteration, so their items per second can
// be compared directly.
constexpr int messages_per_iteration = 100'000;

// The message ids and argument names here must match the strings in
// BM_FormatMessagesWithArguments.
const zezi_l10n::CatalogEntry app_catalogues[] = {
    {"en",
     "unread = { $count ->\r\n    [one] One unread article\r\n   *[other] { $count } unread articles\r\n}\r\n"
     "progress = Refreshed { $done } of { $total } feeds\r\n"
     "size = { NUMBER($bytes, maximumFractionDigits: 1) } kB\r\n"},
};

void install_once()
{
    // The static's initialiser runs once, however often the library calls the benchmark functions
    // and whichever of them comes first.
    static const bool installed = [] {
        zezi_l10n::install_locale_catalogs("en", app_catalogues);
        return true;
    }();
    (void)installed;
}

void BM_FormatMessagesWithArguments(benchmark::State& state)
{
    install_once();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < messages_per_iteration; ++i) {
            std::string text;
            // The shapes take turns: 33,334 messages of the first and 33,333 of each of the
            // others.
            switch (i % 3) {
                case 0:
                    text = zezi_l10n::message_format(
                        zezi_l10n::message_arg(zezi_l10n::message_new("unread"), "count", i));
                    break;
                case 1:
                    text = zezi_l10n::message_format(zezi_l10n::message_arg(
                        zezi_l10n::message_arg(zezi_l10n::message_new("progress"), "done", i % 50), "total",
                        50));
                    break;
                default:
                    // Dividing by 7.0 gives the formatter fractions to round: `i` = 2 passes
                    // 0.2857…, which one fraction digit turns into 0.3.
                    text = zezi_l10n::message_format(
                        zezi_l10n::message_arg(zezi_l10n::message_new("size"), "bytes", i / 7.0));
            }
            bytes += text.size();
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetItemsProcessed(state.iterations() * messages_per_iteration);
    // Average length of the formatted text, which shifts if the mix of messages or their wording
    // does.
    state.counters["bytes_per_message"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * messages_per_iteration);
}
BENCHMARK(BM_FormatMessagesWithArguments)->Unit(benchmark::kMillisecond);

void BM_TranslateCoreFallback(benchmark::State& state)
{
    install_once();
    for (auto _ : state) {
        for (int i = 0; i < messages_per_iteration; ++i)
            benchmark::DoNotOptimize(zezi_l10n::translate("zezi-cancel"));
    }
    state.SetItemsProcessed(state.iterations() * messages_per_iteration);
}
BENCHMARK(BM_TranslateCoreFallback)->Unit(benchmark::kMillisecond);

}  // namespace
