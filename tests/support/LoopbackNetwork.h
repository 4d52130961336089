#pragma once

// Tests that open ICE (WebRTC peer connections, a browser guest) run inside a private network
// namespace that has only loopback, so nothing they do can reach another address: not the
// public STUN servers the peer connections list, not the machine's network.
//
// Put VELMARINTH_RUN_IN_LOOPBACK_NETWORK(); first in such a test. When the test process is not
// isolated yet, the macro re-runs this one test (--gtest_filter) in a copy of the test binary
// started under `unshare --net` (as root; otherwise in a user namespace that maps the user to
// root), reports the copy's result as this test's and returns. Inside the copy it brings the
// namespace's loopback interface up and lets the test run. ctest and scripts/test need nothing
// else; a machine that allows neither kind of namespace fails these tests with the reason.
#define VELMARINTH_RUN_IN_LOOPBACK_NETWORK()                                                        \
    do {                                                                                            \
        if (!testsupport::enterLoopbackNetwork())                                                   \
            return;                                                                                 \
    } while (false)

namespace testsupport {
// True when the caller runs isolated and should go on with the test; false when the test ran
// (and was reported) in an isolated copy.
bool enterLoopbackNetwork();
} // namespace testsupport
