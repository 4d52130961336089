#pragma once

#include <QProcess>
#include <gtest/gtest.h>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

namespace testsupport {

// A private sound server with one null sink (there is no sound card here). While it runs,
// PULSE_SERVER points this process at it, so everything that plays sound plays into the sink.
class PulseNullSink {
public:
    PulseNullSink();
    ~PulseNullSink();
    bool isRunning() const { return m_running; }
    static QString sinkName() { return QStringLiteral("velmarinth_test"); }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QByteArray m_previousServer;
    bool m_running = false;
    void* m_keepAwake = nullptr; // GstElement*
};

// A test fixture whose suite shares one private sound server.
template <class Base = ::testing::Test>
class WithPulseNullSink : public Base {
protected:
    static void SetUpTestSuite()
    {
        Base::SetUpTestSuite();
        server = new PulseNullSink();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        Base::TearDownTestSuite();
    }
    static inline PulseNullSink* server = nullptr;
};

// Records the null sink's monitor in this process. Times are the monotonic clock in
// nanoseconds (GStreamer's system clock), so they compare with gst_clock_get_time().
class SinkMonitorRecorder {
public:
    SinkMonitorRecorder();
    ~SinkMonitorRecorder();
    bool start(); // true once capture runs
    void stop();
    int rate() const { return 48000; }
    // Mono samples and the monotonic time of the first one.
    std::vector<float> samples() const;
    int64_t firstSampleNs() const;
    // Monotonic times (ns) at which bursts louder than `level` begin.
    std::vector<int64_t> burstOnsetsNs(double level = 0.1) const;
    // RMS of what was recorded between two monotonic times.
    double rmsBetween(int64_t fromNs, int64_t toNs) const;
    // RMS of what plays over the next `ms`, after the sink's own delay has passed.
    double heardOver(int ms) const;
    // The onset nearest to a monotonic time, or -1 without onsets.
    int64_t onsetNearest(int64_t ns, double level = 0.1) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// GStreamer's system clock now, in nanoseconds.
int64_t monotonicNs();

} // namespace testsupport
