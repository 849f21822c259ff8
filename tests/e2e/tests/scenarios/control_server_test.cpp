// The running program's control server against requests a test driver should
// never send: wrong and empty tokens, and lines of random text.
#include <random>
#include <string>

#include "e2e_fixture.hpp"

namespace vozidero_e2e {
namespace {

TEST_F(E2e, TheControlServerRefusesBadTokensAndSurvivesRandomLines)
{
    const dv::Step probe = dv::AssertVisible{.id = "nav"};
    for (const std::string& token : {std::string("0123456789abcdef0123456789abcdef"), std::string()}) {
        SCOPED_TRACE(token);
        const auto reply = client().send_line(request_line(token, probe));
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(reply->error, "bad token");
    }

    // Printable text with the characters of JSON overrepresented: each line is
    // answered with an error and the connection stays open.
    std::mt19937 random(20261216);
    const std::string alphabet = "{}[]\":,0123456789truefalsnul \\abcxyz-+.eE";
    for (int i = 0; i < 10'000; ++i) {
        std::string line(std::uniform_int_distribution<int>(0, 120)(random), ' ');
        for (char& c : line)
            c = random() % 4 == 0 ? static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random))
                                  : alphabet[random() % alphabet.size()];
        const auto reply = client().send_line(line);
        ASSERT_TRUE(reply) << "line " << i << ": " << line << ": " << reply.error();
        ASSERT_FALSE(reply->ok) << line;
    }
    EXPECT_TRUE(step(probe));
}

}  // namespace
}  // namespace vozidero_e2e
