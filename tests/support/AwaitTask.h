#pragma once

#include "support/TestEnvironment.h"

#include <QCoroTask>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace testsupport {

// Runs the event loop until a task finishes and returns its result or rethrows its
// exception (QCoro::waitFor never returns when the task throws).
namespace detail {
template <typename T>
QCoro::Task<> settle(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error, bool& done)
{
    try {
        result = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> settle(QCoro::Task<>& task, std::exception_ptr& error, bool& done)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline void waitDone(const bool& done, int timeoutMs)
{
    if (!waitUntil([&] { return done; }, timeoutMs)) {
        // The pending coroutine refers to this frame: stopping here is the only safe way out.
        std::fprintf(stderr, "awaitTask: the task did not finish within %d ms\n", timeoutMs);
        std::abort();
    }
}
} // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto running = detail::settle(task, result, error, done);
    detail::waitDone(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<> task, int timeoutMs = 60000)
{
    std::exception_ptr error;
    bool done = false;
    auto running = detail::settle(task, error, done);
    detail::waitDone(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
}

} // namespace testsupport
