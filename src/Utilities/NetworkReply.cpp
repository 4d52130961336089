#include "Utilities/NetworkReply.h"

#include <QNetworkReply>
#include <QCoroSignal>

namespace NetworkReply {

void Ending::end()
{
    if (m_ended)
        return;
    m_ended = true;
    emit ended();
}

QCoro::Task<> finished(QNetworkReply* reply)
{
    if (reply->isFinished())
        co_return;
    auto* ending = new Ending(reply);
    QObject::connect(reply, &QNetworkReply::finished, ending, &Ending::end);
    // Queued, and cut at its first emission.
    co_await qCoro(ending, &Ending::ended);
    // Resumed from within the ending's own event.
    ending->deleteLater();
}

void abort(QNetworkReply* reply)
{
    if (!reply)
        return;
    // Only the reply's public signals: its own connections to the network thread carry the abort.
    QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::errorOccurred, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::readyRead, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::downloadProgress, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::uploadProgress, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::metaDataChanged, nullptr, nullptr);
    QObject::disconnect(reply, &QNetworkReply::redirected, nullptr, nullptr);
    reply->abort();
    if (auto* ending = reply->findChild<Ending*>(QString(), Qt::FindDirectChildrenOnly))
        ending->end();
}

} // namespace NetworkReply
