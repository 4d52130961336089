#pragma once

// Pieces several benchmarks share: CPU clocks, recorded-movie figures, the camera's frame log,
// the bare gst-launch recording, and a local velmarinth-devbackend.
#include "Platform/Capture/CameraHub.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <vector>

namespace Bench {

// CPU seconds (user + system) of this process, and of another one (from /proc).
double ownCpuSeconds();
double processCpuSeconds(qint64 pid);
// Runs the event loop for `ms`.
void wait(int ms);

// Video packets and the video stream's start (seconds) of an MP4.
bool readMovie(const QString& path, qint64* frames, double* videoStart);

// Capture times of every frame a camera's hub produces while attached.
class FrameLog {
public:
    explicit FrameLog(const std::shared_ptr<CameraHub>& hub);
    ~FrameLog();
    qint64 countBetween(qint64 first, qint64 last);
    qint64 count();

private:
    std::mutex m_mutex;
    std::vector<qint64> m_times;
    GstElement* m_tee = nullptr;
    GstPad* m_pad = nullptr;
    gulong m_probe = 0;
    friend GstPadProbeReturn logFrame(GstPad*, GstPadProbeInfo*, gpointer);
};

// The bare recording the engine is measured against: the same synthetic source, encoder
// settings, AAC track, muxer and a 24-bit WAV, in a gst-launch-1.0 process. CPU seconds per
// second after one second of warm-up; a negative value when it did not run.
double bareRecordingCpuPerSecond(QSize size, int seconds);

// velmarinth-devbackend beside this program, on a free loopback port.
class LocalBackend {
public:
    bool start();
    ~LocalBackend();
    QString base() const { return m_base; }
    // The join page's latest report of a participant.
    QJsonObject pageStatus(const QString& session, const QString& participant);

private:
    QTemporaryDir m_data;
    QProcess m_process;
    QNetworkAccessManager m_network;
    QString m_base;
};

} // namespace Bench
