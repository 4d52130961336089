#pragma once

#include <QtGlobal>

// The bitrate of the video we send, following the loss the peer's receiver reports for it:
// down in proportion to heavy loss, up slowly while next to nothing is lost. The loss is what
// changed between two receiver reports (packets lost over packets expected in between), not the
// report's own "fraction lost", which some receivers leave at 0 while their losses climb. The
// reports are read once a second whether a new one came or not; each is acted on once.
class LossFollowingBitrate {
public:
    static constexpr int maximum = 2000000; // bits per second
    static constexpr int minimum = 150000;  // …and at least, however lossy the link
    static constexpr double heavyLoss = 0.10; // above it the rate goes down by half the loss
    static constexpr double lightLoss = 0.02; // below it the rate goes up by 8 %

    // A receiver report about our video, as the statistics give it.
    struct Report {
        qint64 packetsLost = 0;      // cumulative (may go down when duplicates arrive)
        quint64 highestSequence = 0; // extended highest sequence number received
    };

    explicit LossFollowingBitrate(int start = maximum);

    // Reads the latest report; true when it was a new one and the bitrate changed.
    bool update(const Report& report);
    int bitrate() const { return m_bitrate; }
    // The share of packets lost between the last two reports (0 before two came).
    double loss() const { return m_loss; }

private:
    int m_bitrate;
    double m_loss = 0;
    bool m_haveReport = false;
    Report m_last;
};
