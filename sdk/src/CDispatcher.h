// One SDK thread that runs posted work in order. Progress reports go
// through it so the reports of one upload never overlap or overtake each
// other, and no worker waits on a slow receiver.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tevra::sdk {

class CDispatcher {
public:
    void start();
    // Runs what is queued, then ends the thread.
    void stop();
    void post(std::function<void()> fn);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tevra::sdk
