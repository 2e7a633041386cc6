#pragma once
#include <mutex>

namespace CORE {

// Holds a lock for the lifetime of the guard (any type with lock()/unlock()).
template <class M>
class ScopedLock {
public:
    explicit ScopedLock(M& m) : m_mutex(m) { m_mutex.lock(); }
    ~ScopedLock() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    M& m_mutex;
};

// A re-entrant lock: the thread that holds it may take it again, and must
// release it as often as it took it. Take it through Mutex::ScopedLock.
class Mutex {
public:
    using ScopedLock = CORE::ScopedLock<Mutex>;

    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_mutex.lock(); }
    bool tryLock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

} // namespace CORE
