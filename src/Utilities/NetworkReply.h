#pragma once

#include <QObject>
#include <QCoroTask>

class QNetworkReply;

// Waiting for a network reply and ending one early. Qt 6.4 emits finished() twice for a request
// aborted before its queued start (once at the abort, once when the request it still sends is
// answered), and a plain `co_await reply` stays connected, so the second emission would resume a
// coroutine that has already ended. Every wait and every abort of a reply goes through here.
namespace NetworkReply {
// Waits until the reply has ended; the caller is resumed once, from the event loop.
QCoro::Task<> finished(QNetworkReply* reply);
// Ends the reply now. Its listeners are cut before the abort, so no handler runs for it any more
// and neither finished() reaches anyone; a coroutine waiting in finished() resumes once.
void abort(QNetworkReply* reply);

// The end of one reply, told once; a child of the reply.
class Ending : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void end();

signals:
    void ended();

private:
    bool m_ended = false;
};
} // namespace NetworkReply
