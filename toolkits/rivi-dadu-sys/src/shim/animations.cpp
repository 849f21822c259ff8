// Property animations driven by each widget's frame clock (or the tests' clock).
#include "shim/animations.hpp"

#include <map>

#include "shim/attached.hpp"
#include "shim/easing.hpp"
#include "shim/test_hooks.hpp"

namespace rivi_dadu_sys {

namespace {

std::int64_t (*g_test_clock)() = nullptr;

struct Running {
    Animation animation;
    std::function<void(GtkWidget*, double)> apply;
};

// The animations running on one widget, keyed by property name; at most one per property.
struct AnimationSet {
    std::map<std::string, Running> running;
    guint tick = 0;
};

constexpr const char* animations_key = "zezi-animations";

AnimationSet& animations_of(GtkWidget* widget) { return attached<AnimationSet>(widget, animations_key); }

std::int64_t now_for(GtkWidget* widget)
{
    if (g_test_clock) return g_test_clock();
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) return gdk_frame_clock_get_frame_time(clock);
    return g_get_monotonic_time();
}

gboolean on_tick(GtkWidget* widget, GdkFrameClock*, gpointer data) noexcept
{
    auto* set = static_cast<AnimationSet*>(data);
    const std::int64_t now = now_for(widget);
    try {
        for (auto it = set->running.begin(); it != set->running.end();) {
            it->second.apply(widget, it->second.animation.value_at(now));
            it = it->second.animation.finished_at(now) ? set->running.erase(it) : std::next(it);
        }
    } catch (...) {
        set->running.clear();
    }
    return set->running.empty() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

void stop_animation(GtkWidget* widget, const std::string& name)
{
    if (auto* set = find_attached<AnimationSet>(widget, animations_key)) set->running.erase(name);
}

void start_animation(GtkWidget* widget, const std::string& name, double from, double to, std::int32_t duration_ms,
                     std::int64_t easing, std::function<void(GtkWidget*, double)> apply)
{
    AnimationSet& set = animations_of(widget);
    set.running[name] = Running{
        Animation{from, to, now_for(widget), std::int64_t{duration_ms} * 1000, easing_from_code(easing)},
        std::move(apply)};
    // The callback also ends when the widget is unrealized; either way the set learns of it.
    if (!set.tick)
        set.tick = gtk_widget_add_tick_callback(widget, on_tick, &set,
                                                [](gpointer data) noexcept { static_cast<AnimationSet*>(data)->tick = 0; });
}

namespace testing {
void set_animation_clock(std::int64_t (*now_us)()) { g_test_clock = now_us; }
}  // namespace testing

}  // namespace rivi_dadu_sys
