/*
 * Checks how renderer factories are collected and looked up by piece kind. A static registration
 * object puts a factory in the global list, while RendererRegistry::from builds a registry from
 * just the factories it is given, calling them for their entries. When two entries share a kind
 * the later one is kept and a warning is logged.
 */
#include "rivi_dadu/renderers.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "zezi_base_testing/log_capture.hpp"

namespace {

using rivi_dadu::RendererEntry;
using rivi_dadu::RendererFactory;
using rivi_dadu::RendererRegistry;
using zezi::testing::LogCapture;

// The two webview factories share a kind and differ in the size they report, 1 by 1 or 2 by 2,
// which reveals whose entry a registry kept.
RendererEntry web_first() { return RendererEntry{"zezi.piece.webview", {}, {}, [](auto, auto) { return zezi::Size{1, 1}; }, {}}; }
RendererEntry web_second() { return RendererEntry{"zezi.piece.webview", {}, {}, [](auto, auto) { return zezi::Size{2, 2}; }, {}}; }
RendererEntry chart() { return RendererEntry{"app.chart", {}, {}, {}, {}}; }

// Defining this object is the whole registration; no test makes a call to add chart.
const rivi_dadu::RendererRegistration kChart{&chart};

TEST(Renderers, LinkTimeRegistrationsAreListed)
{
    const auto list = rivi_dadu::renderers();
    EXPECT_NE(std::find(list.begin(), list.end(), &chart), list.end());
}

TEST(Renderers, OneRegistrationNoWarning)
{
    LogCapture log;
    const RendererFactory factories[] = {&web_first};
    const RendererRegistry registry = RendererRegistry::from(factories);
    // The size is 1 although chart is registered globally, because from looks at nothing but its
    // argument.
    EXPECT_EQ(registry.size(), 1u);
    ASSERT_NE(registry.find("zezi.piece.webview"), nullptr);
    // Kinds are matched with regard to case.
    EXPECT_EQ(registry.find("zezi.piece.WebView"), nullptr);
    EXPECT_TRUE(log.records().empty());
}

TEST(Renderers, TheLaterRegistrationWinsWithAWarning)
{
    LogCapture log;
    const RendererFactory factories[] = {&web_first, &chart, &web_second};
    const RendererRegistry registry = RendererRegistry::from(factories);
    // Three factories with two distinct kinds leave two entries.
    EXPECT_EQ(registry.size(), 2u);
    const RendererEntry* entry = registry.find("zezi.piece.webview");
    ASSERT_NE(entry, nullptr);
    // A size of 2 by 2 means that web_second replaced web_first, even with chart between them.
    EXPECT_EQ(entry->size(nullptr, {}), (zezi::Size{2, 2}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARN  zezi_spec: duplicate renderer for piece kind zezi.piece.webview — later "
                               "registration wins"}));
}

}  // namespace
