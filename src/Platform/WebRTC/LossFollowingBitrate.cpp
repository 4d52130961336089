#include "Platform/WebRTC/LossFollowingBitrate.h"

#include <algorithm>
#include <utility>

namespace {
// More packets than this between two reports means the count started again (a new sender or
// receiver), not that this many were sent.
constexpr quint64 largestStep = 1 << 15;
} // namespace

LossFollowingBitrate::LossFollowingBitrate(int start) : m_bitrate(std::clamp(start, minimum, maximum)) {}

bool LossFollowingBitrate::update(const Report& report)
{
    if (m_haveReport && report.highestSequence == m_last.highestSequence && report.packetsLost == m_last.packetsLost)
        return false; // the report already acted on
    const bool counted = m_haveReport && report.highestSequence > m_last.highestSequence
        && report.highestSequence - m_last.highestSequence <= largestStep;
    const Report previous = std::exchange(m_last, report);
    m_haveReport = true;
    if (!counted)
        return false;
    const double expected = double(report.highestSequence - previous.highestSequence);
    const double lost = double(std::max<qint64>(0, report.packetsLost - previous.packetsLost));
    m_loss = std::min(1.0, lost / expected);

    int next = m_bitrate;
    if (m_loss > heavyLoss)
        next = std::max(minimum, int(m_bitrate * (1 - 0.5 * m_loss)));
    else if (m_loss < lightLoss)
        next = std::min(maximum, int(m_bitrate * 1.08));
    if (next == m_bitrate)
        return false;
    m_bitrate = next;
    return true;
}
