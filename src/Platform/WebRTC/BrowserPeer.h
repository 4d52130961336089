#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QProcess;
class QTemporaryDir;

// A headless Chromium on one page, for local calls against a real browser (tests and
// benchmarks, inside the loopback-only network namespace): fake camera (30 frames per second)
// and microphone allowed without asking, loopback ICE candidates allowed, no sandbox, no
// background traffic, a fresh profile each time.
class BrowserPeer {
public:
    BrowserPeer();
    ~BrowserPeer(); // stops the browser
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    // The Chromium program on the PATH; empty when there is none.
    static QString executable();
    static QStringList arguments(const QString& profileDir, const QUrl& url);

    bool start(const QUrl& url, QString* error = nullptr);
    // Ends the browser and every process it started.
    void stop();
    // Kills them at once, as a crash or a closed laptop would: nothing is said to anyone.
    void kill();
    bool isRunning() const;
    // What the browser printed so far.
    QByteArray output() const;

private:
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTemporaryDir> m_profile;
};
