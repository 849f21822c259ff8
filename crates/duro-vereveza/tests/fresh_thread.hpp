#pragma once
// Runs a test body on a new thread, so it gets a fresh reactive runtime and the
// runtime's teardown runs at the end of every test.

#include <exception>
#include <thread>
#include <utility>

namespace duro_vereveza::testing {

template <class F>
void on_fresh_thread(F&& body)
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

}  // namespace duro_vereveza::testing
