#pragma once

#include <memory>

namespace testsupport {
// While it lives, Qt's animations run on a clock the test moves: advance() steps the clock and
// ticks every running animation once, so a fade or slide can be checked part-way on any machine,
// however busy.
class SteppedAnimations {
public:
    SteppedAnimations();
    ~SteppedAnimations();
    SteppedAnimations(const SteppedAnimations&) = delete;
    SteppedAnimations& operator=(const SteppedAnimations&) = delete;

    void advance(int ms);

private:
    class Driver;
    std::unique_ptr<Driver> m_driver;
};
} // namespace testsupport
