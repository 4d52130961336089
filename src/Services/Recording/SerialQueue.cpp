/*
 * Runs queued closures on one named worker thread. async appends under the mutex and wakes the
 * worker, and run pops jobs in order and runs them outside the lock. The destructor flags the end
 * and joins the thread once the queue is empty.
 */
#include "Services/Recording/SerialQueue.h"

#include <pthread.h>
#include <string>

SerialQueue::SerialQueue(const char* name)
{
    m_thread = std::thread([this] { run(); });
    // Linux thread names hold 16 bytes including the terminator, hence 15 characters.
    pthread_setname_np(m_thread.native_handle(), std::string(name).substr(0, 15).c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard guard(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard guard(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job)
{
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    async([&] {
        job();
        std::lock_guard guard(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    // The job signals through locals in this stack frame, which stay valid because the wait
    // returns only after done is set.
    doneWake.wait(lock, [&] { return done; });
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            // Reached only when ending with an empty queue, so jobs queued before destruction
            // still run.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
