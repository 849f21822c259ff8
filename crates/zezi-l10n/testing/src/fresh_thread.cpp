/*
 * Catches what the body throws, since an exception leaving a std::thread would end the program,
 * and rethrows it once join has returned.
 */
#include "zezi_l10n_testing/fresh_thread.hpp"

#include <exception>
#include <thread>

namespace zezi_l10n::testing {

void on_fresh_thread(const std::function<void()>& body)
{
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace zezi_l10n::testing
