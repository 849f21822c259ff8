#pragma once
// A private HOME, APPDATA and TMPDIR per test, and a window's reactive setting on
// a fresh UI thread: the application catalogue installed, a manual loop, and a
// `NewsScene` provided under the root owner (optionally over an open store).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/owner.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace vozidero_app::test {

namespace dv = duro_vereveza;
using zezi::testing::ManualLoop;

// The variables are restored at the end: the cases of a suite share one process, and
// the next case's folder must not be made in this one's removed TMPDIR.
struct TempEnv {
    static constexpr const char* kNames[] = {"HOME", "APPDATA", "TMPDIR", "ZEZI_LOCALE"};
    std::vector<std::optional<std::string>> saved = [] {
        std::vector<std::optional<std::string>> values;
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            values.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        return values;
    }();
    zezi_persistence::testing::TempDir dir;
    TempEnv()
    {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("APPDATA", (dir.path() / "appdata").c_str(), 1);
        ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        ::unsetenv("ZEZI_LOCALE");
        std::filesystem::create_directories(dir.path() / "tmp");
    }
    ~TempEnv()
    {
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (saved[i])
                ::setenv(kNames[i], saved[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;
    std::filesystem::path tmp() const { return dir.path() / "tmp"; }
};

enum class Store : bool { Closed, Open };

// Runs `body(loop, scene, library)` on a fresh thread set up as one window.
template <class F>
void in_window(Store store, F&& body)
{
    zezi::testing::on_fresh_thread([&] {
        ManualLoop loop;
        zezi_l10n::install_locale_catalogs(kDefaultLocale, app_catalogs());
        if (store == Store::Open) {
            vozidero::open_store();
            ASSERT_TRUE(vozidero::model_store_handle());
        }
        const vozidero::NewsScene scene = dv::with_owner(dv::root_owner(), [] {
            vozidero::NewsScene s = vozidero::news_scene_new();
            dv::context_provide(s);
            return s;
        });
        loop.run_until_idle();
        body(loop, scene, vozidero::library_state_get());
    });
}

}  // namespace vozidero_app::test
