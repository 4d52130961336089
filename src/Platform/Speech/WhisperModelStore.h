#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QCoroTask>

class QNetworkAccessManager;

// Where the speech model file comes from: a file supplied locally (used as is), or
// the ggml file in the models folder, fetched on first use into "<name>.part",
// checked against its published SHA-1 and only then renamed into place, so a
// partial or damaged file never sits under the final name.
class WhisperModelStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
public:
    // Settings keys: a local model file, and the download location and its checksum.
    static constexpr const char* modelPathKey = "WhisperModelStore.modelPath";
    static constexpr const char* downloadURLKey = "WhisperModelStore.downloadURL";
    static constexpr const char* checksumKey = "WhisperModelStore.sha1";
    // The environment variable that supplies a local model file; it wins over the setting.
    static constexpr const char* modelPathVariable = "VELMARINTH_WHISPER_MODEL";
    static constexpr const char* defaultDownloadURL =
        "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin";
    static constexpr const char* defaultChecksum = "4af2b29d7ec73d781377bfd1758ca957a807e941";
    static constexpr int transferTimeoutMs = 60000;

    explicit WhisperModelStore(QObject* parent = nullptr);

    // "openai_whisper-large-v3-turbo" → "ggml-large-v3-turbo.bin".
    static QString fileName(const QString& variant);
    // The locally supplied model file: the environment variable, else the setting; empty when neither.
    static QString suppliedModelPath();
    // The file prepare() hands out: the supplied one, else <folder>/<fileName(variant)>.
    static QString modelPath(const QString& variant, const QString& folder);
    static QUrl downloadURL();
    static QByteArray expectedChecksum(); // lower-case hex SHA-1

    // The model file to load: a supplied file as is, else <folder>/<fileName(variant)>,
    // downloaded first when it is not there. Throws AppError when the download fails
    // or its checksum does not match; nothing is then left behind.
    QCoro::Task<QString> prepare(QString variant, QString folder);

    bool isDownloading() const { return m_isDownloading; }
    double downloadProgress() const { return m_downloadProgress; }

signals:
    void isDownloadingChanged();
    void downloadProgressChanged();
    void changed();

private:
    QCoro::Task<> download(QUrl url, QString target, QByteArray checksum);
    void setIsDownloading(bool value);
    void setDownloadProgress(double value);

    QNetworkAccessManager* m_network;
    bool m_isDownloading = false;
    double m_downloadProgress = 0;
};
