#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running instance per user: a later launch hands its link (or nothing) to the running
// instance over a per-user local socket and exits.
class DeepLinkHandoff : public QObject {
    Q_OBJECT
public:
    // `name` defaults to a per-user socket name; a full path is used as it stands.
    explicit DeepLinkHandoff(QString name = defaultName(), QObject* parent = nullptr);
    ~DeepLinkHandoff() override;

    static QString defaultName();

    enum class Claim {
        handedOff,  // a running instance took the launch: exit
        listening,  // this launch is the running instance now
        unanswered, // an instance is there but did not take the launch in time: exit, leave it be
        unavailable // nobody answers and the socket could not be taken: run without hand-off
    };
    // Hands this launch (`url`, empty for a plain launch) to a running instance, or becomes
    // the running instance. Two launches at once settle on one of them.
    Claim claim(const QString& url, int timeoutMs = 10000);

    // Sends `url` (may be empty) to a running instance; true when one of our own user took it.
    bool forward(const QString& url, int timeoutMs = 2000) const;
    // Starts listening as the running instance; false while another instance answers on the
    // name or when it cannot be taken. A socket nobody answers on is removed first.
    bool listen();

signals:
    // A later launch brought a link.
    void urlReceived(const QString& url);
    // A later launch was handed over (with or without a link): the window comes to the front.
    void activated();

private:
    enum class Probe { nobody, instance, stranger };
    Probe probe(int timeoutMs) const;

    QString m_name;
    QLocalServer* m_server = nullptr;
};
