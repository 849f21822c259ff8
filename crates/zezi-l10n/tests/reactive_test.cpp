// Formatting reads the current-locale signal and argument signals with tracked
// reads, so an effect that formats a message runs again when either is written.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_l10n/message.hpp"

namespace zezi_l10n {
namespace {

using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

TEST(CurrentLocaleSignal, EffectThatFormatsRunsAgainWhenTheLocaleIsWritten)
{
    setenv("ZEZI_LOCALE", "de_AT", 1);
    on_fresh_thread([] {
        ManualLoop loop;
        std::vector<std::string> seen;
        // The effect runs once as it is created, before the loop has turned. That run makes
        // translate() read the locale signal and so subscribes the effect to it.
        duro_vereveza::effect_new([&] { seen.push_back(translate("zezi-cancel")); }, 1);
        EXPECT_EQ(seen, std::vector<std::string>{"Abbrechen"});

        const CatalogEntry app[] = {{"en", "app-title = Vozidero\n"}};
        install_locale_catalogs("en", app);  // the application has no German: "en"
        EXPECT_EQ(seen.size(), 1u);          // not yet: readers run in the next drain
        loop.run_until_idle();
        EXPECT_EQ(seen, (std::vector<std::string>{"Abbrechen", "Cancel"}));
    });
}

TEST(CurrentLocaleSignal, UntrackedReadersAreNotWoken)
{
    unsetenv("ZEZI_LOCALE");
    on_fresh_thread([] {
        ManualLoop loop;
        int runs = 0;
        duro_vereveza::effect_new(
            [&] {
                // current_locale() reads without tracking and format_message() gets its locale as
                // an argument, so this effect subscribes to nothing. The count stays at the one
                // run made on creation.
                ++runs;
                (void)format_message(current_locale(), "zezi-ok", {});
            },
            1);
        // The default differs from the initial "en", because installing the same locale again
        // would give a reader no reason to run.
        install_locale_catalogs("fr", {});
        loop.run_until_idle();
        EXPECT_EQ(runs, 1);
    });
}

TEST(MessageArguments, SignalArgumentsAreTracked)
{
    unsetenv("ZEZI_LOCALE");
    on_fresh_thread([] {
        ManualLoop loop;
        const CatalogEntry app[] = {{"en", "status = { $who } read { $done } of { $total } at { $rate }\n"}};
        install_locale_catalogs("en", app);
        // Drains whatever the installation queued, so that later runs come from the argument
        // signals.
        loop.run_until_idle();

        auto who = duro_vereveza::signal_new(std::string("Ann"));
        auto done = duro_vereveza::signal_new(std::int64_t{2});
        auto rate = duro_vereveza::signal_new(0.5);
        // "total" is a plain value, while the three arguments added below hold signals whose
        // values are read each time the message is formatted.
        Message message = message_arg(message_new("status"), "total", 10);
        message.args.emplace_back("who", ArgValue{who});
        message.args.emplace_back("done", ArgValue{done});
        message.args.emplace_back("rate", ArgValue{rate});

        std::vector<std::string> seen;
        // The effect keeps a reference to message, which therefore has to stay alive as long as
        // the effect can run.
        duro_vereveza::effect_new([&] { seen.push_back(strip_bidi_isolates(message_format(message))); }, 1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.back(), "Ann read 2 of 10 at 0.5");

        done.set(3);
        // Writing a signal just queues the effect; the new text appears after the loop has
        // drained.
        EXPECT_EQ(seen.size(), 1u);
        loop.run_until_idle();
        EXPECT_EQ(seen.back(), "Ann read 3 of 10 at 0.5");
        // Both writes are made in one batch before the loop drains, and the final text must show
        // the two together, with 1234.5 grouped as "1,234.5".
        duro_vereveza::batch([&] {
            who.set("Bo");
            rate.set(1234.5);
        });
        loop.run_until_idle();
        EXPECT_EQ(seen.back(), "Bo read 3 of 10 at 1,234.5");
    });
}

TEST(MessageArguments, DisposedSignalArgumentStopsTheProgram)
{
    unsetenv("ZEZI_LOCALE");
    on_fresh_thread([] {
        const auto scope = duro_vereveza::owner_new();
        // The handle leaves the scope but the signal still belongs to it, so disposing of the
        // scope leaves a handle to a dead signal.
        const auto name =
            duro_vereveza::with_owner(scope, [] { return duro_vereveza::signal_new(std::string("gone")); });
        duro_vereveza::owner_dispose(scope);
        // This text uses the "app" argument, so formatting it has to read the signal.
        Message message = message_new("zezi-about-app");
        message.args.emplace_back("app", ArgValue{name});
        try {
            (void)message_format(message);
            // Reached when formatting returns normally, so a silent fallback text would fail the
            // test too.
            ADD_FAILURE() << "no panic";
        } catch (const zezi::Panic& panic) {
            EXPECT_NE(std::string(panic.what()).find("read of disposed Signal created at"),
                      std::string::npos);
        }
        // The state is usable afterwards: the failed read left no borrow behind.
        EXPECT_EQ(translate("zezi-ok"), "OK");
    });
}

}  // namespace
}  // namespace zezi_l10n
