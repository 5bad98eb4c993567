#pragma once
// What to do when the process ends with the tester's window still alive and
// no destructor of main() will run (OutsideEnds::onAbruptEnd); the hook is
// taken when it runs, so that it runs once.

#include <functional>
#include <utility>

namespace skarvel {

inline std::function<void()> &lastWordsHook()
{
    static std::function<void()> hook;
    return hook;
}

inline void runLastWords()
{
    if (const std::function<void()> lastWords = std::exchange(lastWordsHook(), {}))
        lastWords();
}

} // namespace skarvel
