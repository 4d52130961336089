#pragma once

#include <QString>

// Folders that really fail, for tests of what the user is told.
//
// A read-only or a full file system: the test mounts a small tmpfs of its own, inside a private
// mount namespace, so nothing it mounts is seen outside the test or outlives it.
//
// Put VELMARINTH_RUN_IN_PRIVATE_MOUNTS(); first in such a test. When the test process has no
// private mounts yet, the macro re-runs this one test (--gtest_filter) in a copy of the test
// binary started under `unshare --mount` (as root; otherwise in a user namespace that maps the
// user to root), reports the copy's result as this test's and returns. A machine that allows
// neither kind of namespace fails these tests with the reason.
#define VELMARINTH_RUN_IN_PRIVATE_MOUNTS()                                                          \
    do {                                                                                            \
        if (!testsupport::enterPrivateMounts())                                                     \
            return;                                                                                 \
    } while (false)

namespace testsupport {

// True when the caller runs in its private mount namespace and should go on with the test;
// false when the test ran (and was reported) in a copy.
bool enterPrivateMounts();

// This thread's file access runs as an ordinary user for the object's lifetime, so permission
// bits refuse it also when the tests run as root (a no-op for a user who is not root).
class AsOrdinaryUser {
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
    int m_previous;
};

// A tmpfs of `bytes` mounted on an existing folder for the object's lifetime (only inside
// the private mount namespace). Check ok() (error() says why not).
class TmpfsMount {
public:
    TmpfsMount(const QString& folder, qint64 bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Remounts it read-only or writable again; false with error() set when that fails.
    bool setReadOnly(bool readOnly);

private:
    QString m_folder;
    qint64 m_bytes;
    bool m_mounted = false;
    QString m_error;
};

// Fills the file system that holds `folder` with a file made there, so the next write that
// needs a block fails with "No space left on device". Returns that file's path (remove it to
// give the space back), or an empty string when it could not be made.
QString fillUp(const QString& folder);

} // namespace testsupport
