#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGHUP and SIGINT turned into a request on the event loop, so the app can quit the
// way it does when its window closes. A second signal after the first ends the process at once.
// One per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts the default handling back.
    ~QuitSignals() override;

signals:
    // On the event loop's thread, once.
    void quitRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};
