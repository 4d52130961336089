/*
 * Finds or fetches the whisper model file. prepare() resolves a path from the environment
 * variable, then the setting, then the folder plus fileName(), and downloads only when nothing was
 * supplied and that file is missing. download() streams the reply into a ".part" file while
 * hashing it with SHA-1, checks the status and the checksum, then renames the part to the target.
 * Every failure throws AppError through downloadFailed(), whose message says where a model file
 * can be placed by hand. The downloading flag and the progress are published as properties.
 */
#include "Platform/Speech/WhisperModelStore.h"
#include "Utilities/Published.h"

#include "Utilities/AppError.h"
#include "Utilities/NetworkReply.h"
#include "Utilities/Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <memory>

namespace {
// A setting that is blank after trimming counts as unset, so the built-in value is used.
QString settingOr(const char* key, const char* fallback)
{
    const QString value = Settings::string(QString::fromLatin1(key)).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// Says where a model file the user already has can go instead of the download.
[[noreturn]] void downloadFailed(const QString& reason, const QString& target)
{
    const QFileInfo model(target);
    throw AppError(QStringLiteral("Could not download the speech model: %1. To use a model file you already have, "
                                  "put it in the folder \"%2\" as \"%3\", or set \"%4\" to its path in \"%5\".")
                       .arg(reason, QDir::toNativeSeparators(model.absolutePath()), model.fileName(),
                            QString::fromLatin1(WhisperModelStore::modelPathKey), Settings::open()->fileName()));
}
} // namespace

WhisperModelStore::WhisperModelStore(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

// Drops a leading "openai_whisper-": "openai_whisper-base" becomes "ggml-base.bin"; other names
// are used as given.
QString WhisperModelStore::fileName(const QString& variant)
{
    QString name = variant;
    if (name.startsWith(QLatin1String("openai_whisper-")))
        name = name.mid(int(qstrlen("openai_whisper-")));
    return QStringLiteral("ggml-%1.bin").arg(name);
}

// The environment variable takes precedence over the setting; an empty result means no path was
// supplied.
QString WhisperModelStore::suppliedModelPath()
{
    const QString fromEnvironment = qEnvironmentVariable(modelPathVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return Settings::string(QString::fromLatin1(modelPathKey));
}

QString WhisperModelStore::modelPath(const QString& variant, const QString& folder)
{
    const QString supplied = suppliedModelPath();
    return supplied.isEmpty() ? folder + QLatin1Char('/') + fileName(variant) : supplied;
}

QUrl WhisperModelStore::downloadURL() { return QUrl(settingOr(downloadURLKey, defaultDownloadURL)); }

QByteArray WhisperModelStore::expectedChecksum() { return settingOr(checksumKey, defaultChecksum).toLower().toLatin1(); }

QCoro::Task<QString> WhisperModelStore::prepare(QString variant, QString folder)
{
    const QString target = modelPath(variant, folder);
    // A supplied path is returned as it is, even if no file exists there; only the folder's own
    // path is ever downloaded into.
    if (suppliedModelPath().isEmpty() && !QFileInfo::exists(target)) {
        QCoro::Task<> downloading = download(downloadURL(), target, expectedChecksum());
        co_await downloading;
    }
    co_return target;
}

QCoro::Task<> WhisperModelStore::download(QUrl url, QString target, QByteArray checksum)
{
    // Plain http(s) only: the location is a setting, and nothing else may be fetched from it.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        downloadFailed(QStringLiteral("invalid download location \"%1\"").arg(url.toString()), target);

    // Written beside the target and renamed only when complete and verified, so the target never
    // holds a partial download.
    const QString partPath = target + QStringLiteral(".part");
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        downloadFailed(QStringLiteral("could not write \"%1\": %2").arg(partPath, part.errorString()), target);
    // Whatever ends this download early, the partial file goes with it.
    auto removePart = std::unique_ptr<QFile, void (*)(QFile*)>(&part, [](QFile* f) {
        f->close();
        f->remove();
    });

    setDownloadProgress(0);
    setIsDownloading(true);
    // Lets the code after the wait tell whether this store was destroyed while the reply was
    // running.
    QPointer<WhisperModelStore> self(this);

    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The reply's handlers touch this frame's locals: cut them off before the frame goes.
    QPointer<QNetworkReply> reply = m_network->get(request);
    // Its deleter aborts a still-live reply and schedules its deletion, so the readyRead handler,
    // which captures this frame's locals by reference, cannot run after the frame is gone.
    auto dropReply = std::unique_ptr<QPointer<QNetworkReply>, void (*)(QPointer<QNetworkReply>*)>(
        &reply, [](QPointer<QNetworkReply>* r) {
            if (QNetworkReply* raw = r->data()) {
                NetworkReply::abort(raw);
                raw->deleteLater();
            }
        });

    QCryptographicHash hash(QCryptographicHash::Sha1);
    QString writeError;
    // After the first write error, data is still hashed but no longer written and the reply is
    // aborted; the error is reported once the reply has finished.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray data = reply->readAll();
        hash.addData(data);
        if (writeError.isEmpty() && part.write(data) != data.size()) {
            writeError = part.errorString();
            NetworkReply::abort(reply);
        }
    });
    // Progress is set only when the server gives a total size.
    QObject::connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0)
            setDownloadProgress(double(received) / double(total));
    });

    co_await NetworkReply::finished(reply.data());
    // A store destroyed during the wait is reported as cancelled before any member is touched.
    if (!self)
        downloadFailed(QStringLiteral("cancelled"), target);
    setIsDownloading(false);

    if (!writeError.isEmpty())
        downloadFailed(QStringLiteral("could not write \"%1\": %2").arg(partPath, writeError), target);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A failed reply with a status outside 200–299 reports that status, for example "HTTP status
    // 404"; any other failure reports Qt's error text.
    if (reply->error() != QNetworkReply::NoError) {
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
            downloadFailed(QStringLiteral("HTTP status %1").arg(status.toInt()), target);
        downloadFailed(reply->errorString(), target);
    }
    // The status is checked again for replies that finished without a network error.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        downloadFailed(QStringLiteral("HTTP status %1").arg(status.toInt()), target);
    // Any data still unread when the reply finished is hashed and written too, so the checksum
    // covers the whole body.
    const QByteArray rest = reply->readAll();
    hash.addData(rest);
    if (part.write(rest) != rest.size() || !part.flush())
        downloadFailed(QStringLiteral("could not write \"%1\": %2").arg(partPath, part.errorString()), target);
    part.close();
    // toHex() gives lower-case digits, matching expectedChecksum(), which lowers the configured
    // value.
    if (hash.result().toHex() != checksum)
        downloadFailed(QStringLiteral("the file's checksum does not match"), target);
    // QFile::rename does not replace an existing file, so a target that appeared during the
    // download makes this fail.
    if (!part.rename(target))
        downloadFailed(QStringLiteral("could not rename \"%1\": %2").arg(partPath, part.errorString()), target);
    removePart.release();
    setDownloadProgress(1.0);
}

void WhisperModelStore::setIsDownloading(bool value)
{
    publish(this, m_isDownloading, value, &WhisperModelStore::isDownloadingChanged);
}

void WhisperModelStore::setDownloadProgress(double value)
{
    publish(this, m_downloadProgress, value, &WhisperModelStore::downloadProgressChanged);
}
