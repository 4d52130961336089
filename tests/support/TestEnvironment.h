#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <functional>
#include <optional>

namespace testsupport {

// Points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME below root.
void useXdgRoot(const QString& root);

// Spins the event loop until pred() holds or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Spins the event loop for ms milliseconds.
void spin(int ms);

// The per-user application folder ("…/Velmarinth") of the current test.
QString appSupportDir();

// Runs a coroutine to completion on a nested event loop; its exception is rethrown here.
template <typename T>
T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace testsupport
