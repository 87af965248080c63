#pragma once

// The draw kernels are built once per instruction set and Highway picks one at run time; tests
// and benchmarks take each of them in turn.

#include <cstdint>

#include <gtest/gtest.h>
#include <hwy/targets.h>

namespace mirvo::testkit {

/// Makes every later pick of vector code take `target` (0: the processor's best again).
/// Call it while no kernel runs.
inline void use_vector_target(std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
}

/// Runs `body` once on every instruction set the kernels were built for and this processor
/// runs, so that the code paths other machines take are checked here too; the processor's
/// best is in force again afterwards.
template <class Body>
void on_every_vector_target(Body&& body) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        use_vector_target(target);
        body();
    }
    use_vector_target(0);
}

}  // namespace mirvo::testkit
