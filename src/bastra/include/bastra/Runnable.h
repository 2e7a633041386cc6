#pragma once

namespace CORE {

// The body of a Thread: run() executes on the new thread.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

} // namespace CORE
