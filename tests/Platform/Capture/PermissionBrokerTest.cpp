/*
 * Checks how the permission broker derives camera and microphone authorisation from device nodes
 * under a given root folder. Each node is an empty file with chosen permissions, and the status is
 * read as an unprivileged user would see it.
 */
#include "Platform/Capture/PermissionBroker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Creates the parent folders first because the snd nodes sit one level down; the permissions are
// set after closing, so an empty set still lets the file be created.
void makeNode(const QString& path, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QFile::setPermissions(path, permissions);
}

// The status as an unprivileged user sees it (root opens anything, so drop to "nobody" in a child).
AuthorizationStatus statusAsUser(const QString& root, PermissionBroker::MediaType type)
{
    // Under root the broker would find every node accessible, so a forked child drops to uid and
    // gid 65534 and returns the status as its exit code.
    if (geteuid() != 0)
        return PermissionBroker(root).authorizationStatus(type);
    ::chmod(root.toLocal8Bit().constData(), 0755);
    ::chmod((root + "/snd").toLocal8Bit().constData(), 0755);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(int(PermissionBroker(root).authorizationStatus(type)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return AuthorizationStatus(WEXITSTATUS(status));
}
} // namespace

TEST(PermissionBrokerTest, AuthorisedUnlessEveryDeviceNodeRefusesAccess)
{
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                     | QFile::WriteOther;
    using Type = PermissionBroker::MediaType;
    {
        QTemporaryDir root; // no device nodes at all
        EXPECT_EQ(statusAsUser(root.path(), Type::video), AuthorizationStatus::authorized);
        EXPECT_EQ(statusAsUser(root.path(), Type::audio), AuthorizationStatus::authorized);
    }
    {
        QTemporaryDir root;
        makeNode(root.filePath("video0"), {});
        makeNode(root.filePath("snd/pcmC0D0c"), {});
        makeNode(root.filePath("snd/pcmC0D0p"), all); // a playback node says nothing about capture
        EXPECT_EQ(statusAsUser(root.path(), Type::video), AuthorizationStatus::denied);
        EXPECT_EQ(statusAsUser(root.path(), Type::audio), AuthorizationStatus::denied);
        // One accessible video node is enough to authorise video, even though video0 still refuses
        // access.
        makeNode(root.filePath("video2"), all);
        EXPECT_EQ(statusAsUser(root.path(), Type::video), AuthorizationStatus::authorized);
    }
}
