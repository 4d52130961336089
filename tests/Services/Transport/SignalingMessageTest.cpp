/*
 * Tests how signaling messages are turned into JSON and parsed back. A parameterised encoding
 * table pins the exact JSON text of each message type and checks that decoding it gives back an
 * equal message. A second table lists JSON inputs that decode must accept, with the message they
 * yield, or reject. Further tests cover SDP text with special characters and the order and
 * spelling of the type strings.
 */
#include "Services/Transport/SignalingMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

struct EncodeCase {
    const char* name;
    SignalingMessage message;
    const char* json;
};

// GoogleTest uses this overload to show each case by its name in failure messages, not as raw
// bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class SignalingMessageEncoding : public ::testing::TestWithParam<EncodeCase> {};

const EncodeCase encodeCases[] = {
    {"offer", SignalingMessage::offer("v=0"), R"({"type":"offer","payload":"v=0"})"},
    {"answer", SignalingMessage::answer("v=0"), R"({"type":"answer","payload":"v=0"})"},
    {"iceWithMid", SignalingMessage::iceCandidate(1, QStringLiteral("video0"), "candidate:1 1 UDP 1 127.0.0.1 5000 typ host"),
     R"({"type":"ice-candidate","payload":{"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","sdpMLineIndex":1,"sdpMid":"video0"}})"},
    {"iceWithoutMid", SignalingMessage::iceCandidate(0, std::nullopt, "candidate:x"),
     R"({"type":"ice-candidate","payload":{"candidate":"candidate:x","sdpMLineIndex":0}})"},
    {"recordingStart", SignalingMessage::recordingStart(), R"({"type":"recording-start"})"},
    {"recordingStop", SignalingMessage::recordingStop(), R"({"type":"recording-stop"})"},
    {"participantJoined", SignalingMessage::participantJoined("guest", "Ana"),
     R"({"type":"participant-joined","payload":{"id":"guest","name":"Ana"}})"},
    {"participantLeft", SignalingMessage::participantLeft("guest"), R"({"type":"participant-left","payload":"guest"})"},
};

TEST_P(SignalingMessageEncoding, WritesTypeFirstAndRoundTrips)
{
    const EncodeCase& c = GetParam();
    const QByteArray json = c.message.encode();
    // The string comparison is exact, so it pins key order: "type" comes before "payload", and in
    // ICE payloads the keys run candidate, sdpMLineIndex, sdpMid, with sdpMid left out when
    // absent.
    EXPECT_EQ(json.toStdString(), c.json);
    const auto decoded = SignalingMessage::decode(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.message);
    // Both equality and type are checked, so a decode that yields an equal-looking message with
    // the wrong type tag still fails.
    EXPECT_EQ(decoded->type(), c.message.type());
}

// The generator names each instance after its case, giving for example
// AllTypes/SignalingMessageEncoding.WritesTypeFirstAndRoundTrips/offer. Case names must therefore
// stay unique identifiers made of letters and digits.
INSTANTIATE_TEST_SUITE_P(AllTypes, SignalingMessageEncoding, ::testing::ValuesIn(encodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    const char* json;
    std::optional<SignalingMessage> expected; // none: rejected
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class SignalingMessageDecoding : public ::testing::TestWithParam<DecodeCase> {};

const DecodeCase decodeCases[] = {
    // Accepted forms.
    {"midNullMeansNone", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":2,"sdpMid":null,"candidate":"c"}})",
     SignalingMessage::iceCandidate(2, std::nullopt, "c")},
    {"int32Bounds", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":2147483647,"candidate":"c"}})",
     SignalingMessage::iceCandidate(2147483647, std::nullopt, "c")},
    {"negativeInt32Bound", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":-2147483648,"candidate":"c"}})",
     SignalingMessage::iceCandidate(-2147483647 - 1, std::nullopt, "c")},
    {"recordingStartWithObject", R"({"type":"recording-start","payload":{"any":1}})", SignalingMessage::recordingStart()},
    {"recordingStopWithNumber", R"({"type":"recording-stop","payload":5})", SignalingMessage::recordingStop()},
    {"recordingStartWithNull", R"({"type":"recording-start","payload":null})", SignalingMessage::recordingStart()},
    {"extraKeysIgnored", R"({"from":"x","type":"answer","payload":"s","id":3})", SignalingMessage::answer("s")},
    {"extraPayloadKeysIgnored", R"({"type":"participant-joined","payload":{"id":"g","name":"N","role":"x"}})",
     SignalingMessage::participantJoined("g", "N")},
    // Rejected shapes.
    {"notJson", "offer v=0", std::nullopt},
    {"jsonArray", R"(["offer","v=0"])", std::nullopt},
    {"missingType", R"({"payload":"v=0"})", std::nullopt},
    {"typeNotString", R"({"type":1,"payload":"v=0"})", std::nullopt},
    {"typeCaseDiffers", R"({"type":"Offer","payload":"v=0"})", std::nullopt},
    {"typeUnknown", R"({"type":"bye"})", std::nullopt},
    {"offerWithoutPayload", R"({"type":"offer"})", std::nullopt},
    {"offerPayloadNull", R"({"type":"offer","payload":null})", std::nullopt},
    {"answerPayloadObject", R"({"type":"answer","payload":{"sdp":"v=0"}})", std::nullopt},
    {"participantLeftObject", R"({"type":"participant-left","payload":{"id":"g"}})", std::nullopt},
    {"participantJoinedString", R"({"type":"participant-joined","payload":"g"})", std::nullopt},
    {"participantJoinedNameMissing", R"({"type":"participant-joined","payload":{"id":"g"}})", std::nullopt},
    {"participantJoinedNameNumber", R"({"type":"participant-joined","payload":{"id":"g","name":7}})", std::nullopt},
    {"iceIndexFraction", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":1.5,"candidate":"c"}})", std::nullopt},
    {"iceIndexTooLarge", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":2147483648,"candidate":"c"}})", std::nullopt},
    {"iceIndexTooSmall", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":-2147483649,"candidate":"c"}})", std::nullopt},
    {"iceIndexString", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":"0","candidate":"c"}})", std::nullopt},
    {"iceIndexMissing", R"({"type":"ice-candidate","payload":{"candidate":"c"}})", std::nullopt},
    {"iceCandidateMissing", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":0}})", std::nullopt},
    {"iceMidNumber", R"({"type":"ice-candidate","payload":{"sdpMLineIndex":0,"sdpMid":0,"candidate":"c"}})", std::nullopt},
    {"icePayloadString", R"({"type":"ice-candidate","payload":"candidate:1"})", std::nullopt},
};

TEST_P(SignalingMessageDecoding, AcceptsOrRejects)
{
    const DecodeCase& c = GetParam();
    const auto decoded = SignalingMessage::decode(QByteArray(c.json));
    // Checked with ASSERT first, so a wrongly rejected input stops before the empty optional is
    // dereferenced below.
    ASSERT_EQ(decoded.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_EQ(*decoded, *c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SignalingMessageDecoding, ::testing::ValuesIn(decodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignalingMessage, SdpWithCrLfAndEscapedCharactersSurvivesEncodeAndDecode)
{
    // Holds CRLF line ends, double quotes, a backslash, a tab and a non-ASCII letter, all of which
    // JSON encoding has to escape or carry intact.
    const QString sdp = QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=\"quoted\" \\ back\tslash é\r\na=mid:0\r\n");
    for (const SignalingMessage& message : {SignalingMessage::offer(sdp), SignalingMessage::answer(sdp)}) {
        const QByteArray json = message.encode();
        // A raw newline in the encoded bytes would mean the CRLF had escaped the JSON string and
        // was not escaped as \r\n.
        EXPECT_FALSE(json.contains('\n')) << "line breaks must be escaped inside the JSON string";
        EXPECT_TRUE(QJsonDocument::fromJson(json).isObject());
        const auto decoded = SignalingMessage::decode(json);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, message);
    }
}

TEST(SignalingMessage, TypeStringsInDeclaredOrder)
{
    QStringList values;
    // allCases() has to yield the enum values in declaration order and rawValue() their exact wire
    // strings. Any reordering or renaming breaks this list.
    for (auto type : allCases<SignalingMessage::MessageType>())
        values << rawValue(type);
    EXPECT_EQ(values, (QStringList{"offer", "answer", "ice-candidate", "recording-start", "recording-stop",
                                   "participant-joined", "participant-left"}));
}

} // namespace
