/*
 * Checks how window sizes become small class numbers, how the safe area is read from an
 * environment variable, and how both are served through signals kept per window. Measured classes
 * and overrides share one effective value, so the later one wins until a reset brings back the
 * last measurement. Tests that touch signals or a tree run on a fresh thread, so they start
 * without state from one another.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "duro_vereveza/duro_vereveza.hpp"
#include "tree_support.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/toolbar.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;

TEST(Ambient, SizeClassesOfASize)
{
    struct Case {
        double width;
        double height;
        std::uint8_t width_class;
        std::uint8_t height_class;
    };
    const double nan = std::nan("");
    // Lower bounds are inclusive: width 1600 is class 4 while 1599.9 is still 3, and height 900 is
    // class 2 while 899.9 is 1. NaN and negative sizes fall to class 0.
    const Case cases[] = {
        {1599.9, 899.9, 3, 1}, {1600, 900, 4, 2}, {599, 479, 0, 0}, {840, 480, 2, 1}, {839.9, 479.9, 1, 0},
        {600, 1000, 1, 2},     {1200, 0, 3, 0},   {nan, nan, 0, 0}, {-5, -5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} x {}", c.width, c.height));
        const SizeClasses classes = size_classes_of(c.width, c.height);
        EXPECT_EQ(classes.width_class, c.width_class);
        EXPECT_EQ(classes.height_class, c.height_class);
    }
}

TEST(Ambient, SafeAreaFromTheEnvironment)
{
    struct Case {
        const char* value;  // null: unset
        double top;
    };
    // The whole string must be a plain decimal number; a leading space, a unit or a hex prefix
    // gives 0 rather than a partial value.
    const Case cases[] = {
        {"44", 44}, {"12.5", 12.5}, {" 44", 0}, {"44px", 0}, {"", 0}, {nullptr, 0}, {"abc", 0}, {"0x10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("ZEZI_SAFE_AREA_TOP", c.value, 1);
        } else {
            unsetenv("ZEZI_SAFE_AREA_TOP");
        }
        EXPECT_EQ(safe_area_from_env(), (SafeAreaInsets{c.top, 0, 0, 0}));
    }
    // The environment belongs to the whole process, so a value left set would reach later tests.
    unsetenv("ZEZI_SAFE_AREA_TOP");
}

TEST(Ambient, ASignalSetIsCreatedPerWindowWithTheSafeAreaOfItsTime)
{
    on_fresh_thread([] {
        setenv("ZEZI_SAFE_AREA_TOP", "20", 1);
        const AmbientSignals a = ambient_signals_for(NodeKey{1, 1});
        // Window 1, 1 already has its signals, so this change reaches only the set created next.
        setenv("ZEZI_SAFE_AREA_TOP", "30", 1);
        const AmbientSignals b = ambient_signals_for(NodeKey{1, 2});
        const AmbientSignals a_again = ambient_signals_for(NodeKey{1, 1});
        unsetenv("ZEZI_SAFE_AREA_TOP");
        EXPECT_EQ(a.safe_area.get_untracked()[0], 20);
        EXPECT_EQ(b.safe_area.get_untracked()[0], 30);
        EXPECT_EQ(a_again.size_classes.key, a.size_classes.key);
        EXPECT_FALSE(a.size_classes.get_untracked().is_set());
    });
}

TEST(Ambient, MeasuredClassesReplaceAnOverrideAndResetRestoresThem)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        int reads = 0;
        duro_vereveza::effect_new([&] { (void)ambient_size_class(), ++reads; }, 1);
        EXPECT_EQ(reads, 1);

        size_classes_reset();  // nothing measured yet
        EXPECT_FALSE(ambient_size_class_for(ft.root).is_set());

        set_size_classes(ft.root, 1, 2);
        duro_vereveza::drain_turn();
        EXPECT_EQ(reads, 2);
        set_size_classes(ft.root, 1, 2);  // already effective: no write
        duro_vereveza::drain_turn();
        EXPECT_EQ(reads, 2);

        size_classes_override(2, 4);
        EXPECT_EQ(ambient_size_class_for(ft.root), (SizeClasses{2, 4}));
        size_classes_reset();
        EXPECT_EQ(ambient_size_class_for(ft.root), (SizeClasses{1, 2}));
        size_classes_override(2, 4);
        // Same numbers as the last measurement, yet this must write: the effective value is now
        // the override 2, 4.
        set_size_classes(ft.root, 1, 2);
        EXPECT_EQ(ambient_size_class_for(ft.root), (SizeClasses{1, 2}));
    });
}

TEST(Ambient, TheWindowBeingBuiltIsTheOneRead)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        const NodeKey other{7, 7};
        set_size_classes(ft.root, 1, 1);
        set_size_classes(other, 2, 4);
        EXPECT_EQ(ambient_size_class(), (SizeClasses{1, 1}));
        // Inside the callback the current window is other, so the read gives 2, 4 instead of the
        // main root's 1, 1.
        with_toolbar_window_root(other, [] { EXPECT_EQ(ambient_size_class(), (SizeClasses{2, 4})); });
        EXPECT_EQ(ambient_value_by_key(other), (SizeClasses{2, 4}));
    });
}

TEST(Ambient, WithoutATreeTheClassesAreUnset)
{
    on_fresh_thread([] { EXPECT_FALSE(ambient_size_class().is_set()); });
}

}  // namespace
}  // namespace zezi
