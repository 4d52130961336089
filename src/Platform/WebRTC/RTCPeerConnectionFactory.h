#pragma once

#include "Platform/WebRTC/RTCMediaStreamTrack.h"
#include "Platform/WebRTC/RTCPeerConnection.h"
#include "Platform/WebRTC/RTCTypes.h"

#include <QStringList>
#include <memory>

// The video codecs this machine can encode for a call, best first: VP8 (every browser has it),
// then H.264 where an encoder is installed. Codecs GStreamer cannot carry over RTP (AV1) are
// never offered nor accepted.
class RTCDefaultVideoEncoderFactory {
public:
    QStringList supportedCodecs() const;
};

// The video codecs this machine can decode from a call, best first.
class RTCDefaultVideoDecoderFactory {
public:
    QStringList supportedCodecs() const;
};

class RTCPeerConnectionFactory {
public:
    RTCPeerConnectionFactory(RTCDefaultVideoEncoderFactory encoderFactory = {},
                             RTCDefaultVideoDecoderFactory decoderFactory = {});

    // A new connection, or nullptr when the machine lacks the WebRTC elements.
    std::unique_ptr<RTCPeerConnection> peerConnection(const RTCConfiguration& configuration,
                                                      const RTCMediaConstraints& constraints,
                                                      std::shared_ptr<RTCPeerConnectionDelegate> delegate = nullptr) const;
    std::shared_ptr<RTCAudioSource> audioSource(const RTCMediaConstraints& constraints) const;
    std::shared_ptr<RTCAudioTrack> audioTrack(std::shared_ptr<RTCAudioSource> source, const QString& trackId) const;
    std::shared_ptr<RTCVideoSource> videoSource() const;
    std::shared_ptr<RTCVideoTrack> videoTrack(std::shared_ptr<RTCVideoSource> source, const QString& trackId) const;

    RTCCodecSupport codecs() const { return m_codecs; }

private:
    RTCCodecSupport m_codecs;
};
