#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// The value types of our WebRTC layer (GStreamer webrtcbin + libnice underneath).

// One ICE server entry: STUN or TURN URLs ("stun:host:port", "turn:host:port?transport=udp",
// "turns:…"), with the credentials TURN needs.
struct RTCIceServer {
    QStringList urlStrings;
    std::optional<QString> username;
    std::optional<QString> credential;
    bool operator==(const RTCIceServer&) const = default;
};

enum class RTCSdpSemantics { planB, unifiedPlan };
enum class RTCContinualGatheringPolicy { gatherOnce, gatherContinually };
enum class RTCBundlePolicy { balanced, maxCompat, maxBundle };
enum class RTCRtcpMuxPolicy { negotiate, require };

struct RTCConfiguration {
    QList<RTCIceServer> iceServers;
    // Only unified plan exists here: one m-line per track.
    RTCSdpSemantics sdpSemantics = RTCSdpSemantics::unifiedPlan;
    // libnice gathers once per stream; candidates still trickle out as they are found. Kept so
    // callers can state what they want, it changes nothing.
    RTCContinualGatheringPolicy continualGatheringPolicy = RTCContinualGatheringPolicy::gatherOnce;
    RTCBundlePolicy bundlePolicy = RTCBundlePolicy::balanced;
    // RTP and RTCP always share one transport (a=rtcp-mux-only), whatever this says.
    RTCRtcpMuxPolicy rtcpMuxPolicy = RTCRtcpMuxPolicy::require;
    // The local addresses ICE gathers candidates on; empty means every interface of the machine.
    // Local test calls pin this to 127.0.0.1.
    QStringList localAddresses;
    // A connected call on which nothing at all arrives from the peer (no RTP, no RTCP, no DTLS)
    // for this long reports `disconnected`, and `connected` again once packets return.
    int inactivityTimeoutMs = 3000;
    // For tests of loss recovery: drops this share (0…1) of the RTP and RTCP packets the
    // connection sends and receives, as a lossy network would. Always 0 in the app.
    double simulatedPacketLoss = 0;
};

inline constexpr const char* kRTCMediaConstraintsValueTrue = "true";
inline constexpr const char* kRTCMediaConstraintsValueFalse = "false";
inline constexpr const char* kRTCMediaConstraintsOfferToReceiveAudio = "OfferToReceiveAudio";
inline constexpr const char* kRTCMediaConstraintsOfferToReceiveVideo = "OfferToReceiveVideo";

struct RTCMediaConstraints {
    QMap<QString, QString> mandatory;
    QMap<QString, QString> optional;
    // The value of a key, mandatory first; empty when absent.
    QString value(const QString& key) const;
    bool isTrue(const QString& key) const { return value(key) == QLatin1String(kRTCMediaConstraintsValueTrue); }
};

enum class RTCSdpType { offer, prAnswer, answer, rollback };

struct RTCSessionDescription {
    RTCSdpType type = RTCSdpType::offer;
    QString sdp;
    bool operator==(const RTCSessionDescription&) const = default;
};

struct RTCIceCandidate {
    QString sdp; // "candidate:…"
    int sdpMLineIndex = 0;
    std::optional<QString> sdpMid;
    bool operator==(const RTCIceCandidate&) const = default;
};

// The ICE agent's connection state as the peer connection reports it. `count` is no state: it
// only marks the number of states.
enum class RTCIceConnectionState { new_, checking, connected, completed, failed, disconnected, closed, count };

// Makes the media framework ready (GStreamer initialised, WebRTC elements present); true when it is.
bool RTCInitializeSSL();
