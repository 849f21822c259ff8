#pragma once
// Runs a test body on a new thread: the body gets fresh per-thread records (the
// reactive runtime, the UI context, ...) and their teardown runs when it ends. A
// failure escaping the body is rethrown on the calling thread.
//
//   TEST(Tree, Something) { zezi::testing::on_fresh_thread([] { ManualLoop loop; ... }); }

#include <exception>
#include <thread>

namespace zezi::testing {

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

}  // namespace zezi::testing
