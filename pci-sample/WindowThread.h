// TWindowThread: the window's thread as the detection threads see it. Each
// window toolkit hands work over in its own way (a blocking queued call, a
// sent window message); the logic only needs these two operations.
#pragma once

#include <functional>

class TWindowThread {
public:
    // Called from another thread: runs work on the window's thread and returns
    // once it has run.
    virtual void Run(const std::function<void()>& work) = 0;
    // Called on the window's thread: runs the hand-overs waiting now.
    virtual void Pump() = 0;

protected:
    ~TWindowThread() = default;
};
