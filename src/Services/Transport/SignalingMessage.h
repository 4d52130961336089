/*
 * Models one signaling message as a variant with one alternative per MessageType. Factory
 * functions build each alternative. type() reads the kind from the variant's index, and the
 * EnumStrings table gives each kind its wire name. encode and decode, defined elsewhere, use that
 * table for the JSON "type" field.
 */
#pragma once

#include "Utilities/EnumStrings.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

// One message of the signaling channel, shared with the backend and the browser guest:
// a JSON object {"type": …, "payload": …} in one WebSocket text frame.
struct SignalingMessage {
    // The order of these enumerators must match the order of the Value alternatives, because
    // type() casts the variant index. Reordering only one of them would send and compare the wrong
    // type.
    enum class MessageType { offer, answer, iceCandidate, recordingStart, recordingStop, participantJoined, participantLeft };

    // Fields of an ICE candidate; when decoding, sdpMLineIndex is accepted only as a whole number
    // within qint32 range.
    struct ICEPayload {
        qint32 sdpMLineIndex = 0;
        std::optional<QString> sdpMid; // left out of the JSON when absent
        QString candidate;
        bool operator==(const ICEPayload&) const = default;
    };
    struct ParticipantPayload {
        QString id;
        QString name;
        bool operator==(const ParticipantPayload&) const = default;
    };

    struct Offer {
        QString sdp;
        bool operator==(const Offer&) const = default;
    };
    struct Answer {
        QString sdp;
        bool operator==(const Answer&) const = default;
    };
    struct IceCandidate {
        ICEPayload payload;
        bool operator==(const IceCandidate&) const = default;
    };
    struct RecordingStart {
        bool operator==(const RecordingStart&) const = default;
    };
    struct RecordingStop {
        bool operator==(const RecordingStop&) const = default;
    };
    struct ParticipantJoined {
        ParticipantPayload payload;
        bool operator==(const ParticipantJoined&) const = default;
    };
    struct ParticipantLeft {
        QString id;
        bool operator==(const ParticipantLeft&) const = default;
    };
    // In the order of MessageType.
    using Value = std::variant<Offer, Answer, IceCandidate, RecordingStart, RecordingStop, ParticipantJoined, ParticipantLeft>;

    // A default-constructed message holds the first alternative, an Offer with an empty sdp.
    Value value;

    // Each factory builds exactly one alternative, so callers never set the variant by hand.
    static SignalingMessage offer(const QString& sdp) { return {Offer{sdp}}; }
    static SignalingMessage answer(const QString& sdp) { return {Answer{sdp}}; }
    static SignalingMessage iceCandidate(qint32 sdpMLineIndex, const std::optional<QString>& sdpMid, const QString& candidate)
    {
        return {IceCandidate{{sdpMLineIndex, sdpMid, candidate}}};
    }
    static SignalingMessage recordingStart() { return {RecordingStart{}}; }
    static SignalingMessage recordingStop() { return {RecordingStop{}}; }
    static SignalingMessage participantJoined(const QString& id, const QString& name) { return {ParticipantJoined{{id, name}}}; }
    static SignalingMessage participantLeft(const QString& id) { return {ParticipantLeft{id}}; }

    // For example, a value holding IceCandidate has index 2, which gives
    // MessageType::iceCandidate.
    MessageType type() const { return MessageType(value.index()); }

    // Compact UTF-8 JSON, "type" first.
    QByteArray encode() const;
    // The message in a frame's bytes, or none when the bytes are not a valid message.
    static std::optional<SignalingMessage> decode(const QByteArray& json);

    // Two messages are equal only when they hold the same alternative with equal fields.
    bool operator==(const SignalingMessage&) const = default;
};

template <>
struct EnumStrings<SignalingMessage::MessageType> {
    using T = SignalingMessage::MessageType;
    // These are the wire names in the "type" field; decode maps a received string back through
    // this table.
    static constexpr std::array values{std::pair{T::offer, "offer"},
                                       std::pair{T::answer, "answer"},
                                       std::pair{T::iceCandidate, "ice-candidate"},
                                       std::pair{T::recordingStart, "recording-start"},
                                       std::pair{T::recordingStop, "recording-stop"},
                                       std::pair{T::participantJoined, "participant-joined"},
                                       std::pair{T::participantLeft, "participant-left"}};
};
