#pragma once
// Reads the small documents under tests/data.

#include <fstream>
#include <sstream>
#include <string>

namespace vozidero_feed::test_data {

inline std::string read_fixture(const std::string& name)
{
    std::ifstream in(std::string(ZEZI_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace vozidero_feed::test_data
