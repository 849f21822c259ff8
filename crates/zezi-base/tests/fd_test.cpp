// The owned descriptor and the write loop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "zezi_base/fd.hpp"

namespace zezi {
namespace {

TEST(UniqueFd, WritesAllAndClosesOnce)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // Nobody reads until the write returns, so the text has to fit in the pipe's buffer.
    const std::string text(1000, 'x');
    ASSERT_TRUE(write_all(write_end.get(), text));
    UniqueFd moved(std::move(write_end));
    EXPECT_FALSE(write_end.valid());
    // This closes the last write end; without it the read loop below would block instead of seeing
    // end of file.
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.valid());
    EXPECT_FALSE(moved.close());  // nothing left to close
    // Larger than the text, so surplus bytes would show up in the comparison.
    std::string got(2000, '\0');
    ssize_t total = 0, n = 0;
    while ((n = ::read(read_end.get(), got.data() + total, got.size() - static_cast<std::size_t>(total))) > 0) total += n;
    EXPECT_EQ(got.substr(0, static_cast<std::size_t>(total)), text);
    EXPECT_FALSE(write_all(-1, "x"));
}

}  // namespace
}  // namespace zezi
