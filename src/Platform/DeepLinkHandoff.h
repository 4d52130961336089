#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Hands URLs from a second launch to the running instance over a per-user local socket.
class DeepLinkHandoff : public QObject {
    Q_OBJECT
public:
    // `name` defaults to a per-user socket name.
    explicit DeepLinkHandoff(QString name = defaultName(), QObject* parent = nullptr);
    ~DeepLinkHandoff() override;

    static QString defaultName();
    // Sends `url` to a running instance; true when one took it.
    bool forward(const QString& url, int timeoutMs = 2000) const;
    // Starts listening as the running instance; false when the name cannot be taken.
    bool listen();

signals:
    void urlReceived(const QString& url);

private:
    QString m_name;
    QLocalServer* m_server = nullptr;
};
