/*
 * Each task is moved into a settle coroutine, which stores the task's value or exception, sets
 * done and quits a local QEventLoop. awaitTask runs that loop only when settle has not already
 * finished, then rethrows the stored exception or returns the stored value.
 */
#pragma once

#include <QEventLoop>
#include <QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>

// Runs the event loop until a task ends and returns its result or rethrows its
// exception (QCoro::waitFor hangs when the task throws).
namespace testsupport {
namespace detail {
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error, bool& done,
                     QEventLoop& loop)
{
    try {
        value = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr& error, bool& done, QEventLoop& loop)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template <typename T>
T awaitTask(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        detail::settle(std::move(task), error, done, loop);
        // A quit() that arrives before exec() starts does not stop a later exec(), so a task that
        // completed synchronously must skip the loop.
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        detail::settle(std::move(task), value, error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}
} // namespace testsupport

using testsupport::awaitTask;
