// The program on a person's desktop: its window's class.
#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

TEST_F(E2e, TheWindowCarriesTheProgramsNameAndClass)
{
    ASSERT_TRUE(wait_for_windows(1));
    const auto names = display().window_class(windows().front());
    ASSERT_TRUE(names);
    EXPECT_EQ(names->first, "vozidero");
    EXPECT_EQ(names->second, "Vozidero");
}

}  // namespace
}  // namespace vozidero_e2e
