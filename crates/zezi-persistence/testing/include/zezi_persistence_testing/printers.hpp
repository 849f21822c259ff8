#pragma once
// GoogleTest printers: values and errors show their debug and display texts.

#include <ostream>

#include "zezi_persistence/values.hpp"

namespace zezi_persistence {
void PrintTo(const SqlValue& value, std::ostream* out);
void PrintTo(const PersistError& error, std::ostream* out);
}  // namespace zezi_persistence
