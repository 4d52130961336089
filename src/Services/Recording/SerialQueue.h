#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread that runs jobs strictly in the order they were queued.
class SerialQueue {
public:
    // `name` names the thread (at most 15 characters are kept).
    explicit SerialQueue(const char* name);
    // Runs the jobs still queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> job);
    // Queues `job` and waits until it has run. Must not be called from the queue's own thread.
    void sync(const std::function<void()>& job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    std::thread m_thread;
};
