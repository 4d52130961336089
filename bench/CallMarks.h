#pragma once

// Sound and picture in step: a guest's camera and microphone marked together (every 2 s the
// picture turns bright and a tone sounds for 200 ms, silence between), and the times a receiver
// shows the bright picture and plays the tone. Every time is on the monotonic system clock.
#include "Platform/Capture/CaptureDevice.h"
#include "Platform/WebRTC/RTCMediaStreamTrack.h"

#include <QList>
#include <memory>

namespace Bench {

class CallMarks {
public:
    // Marks the sources of `camera` and of the microphone made with `microphoneVolume` (its own
    // volume tells its sources apart), and listens at every audio output made from now on.
    CallMarks(const CaptureDevicePtr& camera, double microphoneVolume);
    ~CallMarks();
    CallMarks(const CallMarks&) = delete;
    CallMarks& operator=(const CallMarks&) = delete;

    // Watches the frames of the receiving side's video track.
    void watch(const std::shared_ptr<RTCVideoTrack>& track);
    // Start counting from now.
    void reset();
    // Picture minus sound (ms) for each mark both arrived for: positive when the picture is late.
    QList<double> offsetsMs() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace Bench
