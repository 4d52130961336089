/*
 * Wraps webrtcbin in a pipeline of its own behind an offer/answer peer connection API. All mutable
 * state sits in a shared Core that GStreamer's threads reach through signal handlers, pad probes,
 * promises and clock callbacks holding shared or weak references, so the state can outlive the
 * wrapper until close() drops them. addTrack only requests a pad and a transceiver; linkSenders
 * builds the encoding chain once both descriptions are set and the answer fixes the codec, while
 * onPadAdded builds decoding chains for received streams. Around webrtcbin sit a receive audit
 * marking damaged video, loss-following video bitrate, round-trip-based retransmission tuning and
 * a quiet-peer watch.
 */
#include "Platform/WebRTC/RTCPeerConnection.h"

#include "Platform/Capture/AppSinkBranch.h"
#include "Platform/Capture/GstSupport.h"
#include "Platform/WebRTC/LossFollowingBitrate.h"
#include "Utilities/Log.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <deque>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Payload types used in our offers and by defaultPayloadType; when sending, the answer's first
// format for the m-line is used instead.
constexpr int opusPayloadType = 111;
constexpr int vp8PayloadType = 96;
constexpr int h264PayloadType = 102;
constexpr int maxVideoBitrate = LossFollowingBitrate::maximum; // bits per second
constexpr guint maxRetransmitHistoryMs = 2000; // sent packets kept for the peer's NACKs
constexpr guint maxReceiveLatencyMs = 1500; // longest wait for a lost video packet's retransmission
// Receivers ask for a key frame when they need one; the periodic one only bounds how long a
// receiver that never asks waits.
constexpr int keyFrameInterval = 300; // frames

// Numbers the connections' echo probes so each gets a distinct element name in the process; a
// sender's webrtcdsp finds its probe by that name.
std::atomic<int> echoProbeSerial{0};

// ---- SDP text ----------------------------------------------------------------------------

struct SdpRef {
    // Null when the text did not parse; mediaLine and the loops below treat a null message as
    // having no m-lines.
    GstSDPMessage* message = nullptr;
    // Parses on construction and frees on destruction, so a message never outlives the SdpRef that
    // owns it.
    explicit SdpRef(const QString& text)
    {
        GstSDPMessage* parsed = nullptr;
        if (gst_sdp_message_new_from_text(text.toUtf8().constData(), &parsed) == GST_SDP_OK)
            message = parsed;
    }
    ~SdpRef()
    {
        if (message)
            gst_sdp_message_free(message);
    }
    SdpRef(const SdpRef&) = delete;
    SdpRef& operator=(const SdpRef&) = delete;
};

// What this file reads from one m-line; a field keeps its default when its attribute is absent, so
// a line without a direction attribute counts as sendrecv.
struct MediaLine {
    QString kind; // "audio", "video", …
    bool rejected = false;
    QString direction = QStringLiteral("sendrecv");
    QString mid;
    QString codec; // first format's encoding name, upper case
    int payloadType = -1;
    QString msidStream;
    QString msidTrack;
};

// Returns nullopt for a null message or an index past the last m-line, which also covers the
// G_MAXUINT of a transceiver not yet placed. The codec comes from the rtpmap line whose payload
// type equals the first listed format: for "m=video 9 UDP/TLS/RTP/SAVPF 96 97" with "a=rtpmap:96
// VP8/90000", payloadType is 96 and codec is "VP8".
std::optional<MediaLine> mediaLine(const GstSDPMessage* sdp, guint index)
{
    if (!sdp || index >= gst_sdp_message_medias_len(sdp))
        return std::nullopt;
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp, index);
    MediaLine line;
    line.kind = QString::fromUtf8(gst_sdp_media_get_media(media));
    // Port 0 rejects an m-line, unless it only shares the bundle's transport.
    line.rejected = gst_sdp_media_get_port(media) == 0 && !gst_sdp_media_get_attribute_val(media, "bundle-only");
    // Checked in this order, so if several direction attributes are present the one latest in this
    // list wins.
    for (const char* dir : {"sendrecv", "sendonly", "recvonly", "inactive"})
        if (gst_sdp_media_get_attribute_val(media, dir))
            line.direction = QString::fromLatin1(dir);
    line.mid = QString::fromUtf8(gst_sdp_media_get_attribute_val(media, "mid"));
    if (gst_sdp_media_formats_len(media) > 0) {
        const QString first = QString::fromUtf8(gst_sdp_media_get_format(media, 0));
        // QString::toInt yields 0 for a format that is not a number.
        line.payloadType = first.toInt();
        for (guint i = 0;; ++i) {
            const gchar* rtpmap = gst_sdp_media_get_attribute_val_n(media, "rtpmap", i);
            if (!rtpmap)
                break;
            const QString value = QString::fromUtf8(rtpmap);
            if (value.section(QLatin1Char(' '), 0, 0) == first) {
                line.codec = value.section(QLatin1Char(' '), 1).section(QLatin1Char('/'), 0, 0).toUpper();
                break;
            }
        }
    }
    // The media-level msid is preferred; without it the first "a=ssrc:<ssrc> msid:<stream>
    // <track>" attribute supplies it, the text after " msid:" (6 characters) being taken.
    QString msid = QString::fromUtf8(gst_sdp_media_get_attribute_val(media, "msid"));
    if (msid.isEmpty()) {
        for (guint i = 0;; ++i) {
            const gchar* ssrc = gst_sdp_media_get_attribute_val_n(media, "ssrc", i);
            if (!ssrc)
                break;
            const QString value = QString::fromUtf8(ssrc);
            const qsizetype at = value.indexOf(QLatin1String(" msid:"));
            if (at >= 0) {
                msid = value.mid(at + 6);
                break;
            }
        }
    }
    // "stream track" splits into the two ids; a missing part gives an empty string, which callers
    // treat as unnamed.
    const QStringList parts = msid.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    line.msidStream = parts.value(0);
    line.msidTrack = parts.value(1);
    return line;
}

// The "mid" of every m-line, in order.
QStringList midsOf(const QString& sdp)
{
    QStringList mids;
    const SdpRef parsed(sdp);
    // An m-line without a mid still adds an empty entry, keeping the list's indexes equal to
    // m-line numbers, which onIceCandidate relies on to find a candidate's mid.
    for (guint i = 0; parsed.message && i < gst_sdp_message_medias_len(parsed.message); ++i)
        mids.append(mediaLine(parsed.message, i)->mid);
    return mids;
}

// Every payload type the video m-lines list.
QList<int> videoPayloadTypesOf(const QString& sdp)
{
    // Feeds the jitterbuffer probe that tells a received video stream from an audio one by its
    // payload type.
    QList<int> types;
    const SdpRef parsed(sdp);
    for (guint i = 0; parsed.message && i < gst_sdp_message_medias_len(parsed.message); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(parsed.message, i);
        if (qstrcmp(gst_sdp_media_get_media(media), "video") != 0)
            continue;
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f)
            types.append(QString::fromUtf8(gst_sdp_media_get_format(media, f)).toInt());
    }
    return types;
}

// An enum value outside the four cases falls back to an offer.
GstWebRTCSDPType gstType(RTCSdpType type)
{
    switch (type) {
    case RTCSdpType::offer:
        return GST_WEBRTC_SDP_TYPE_OFFER;
    case RTCSdpType::prAnswer:
        return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case RTCSdpType::answer:
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    case RTCSdpType::rollback:
        return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    }
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

// count stands for a state this code does not know; onIceConnectionState ignores it.
RTCIceConnectionState iceStateOf(GstWebRTCICEConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return RTCIceConnectionState::new_;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return RTCIceConnectionState::checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return RTCIceConnectionState::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return RTCIceConnectionState::completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return RTCIceConnectionState::failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return RTCIceConnectionState::disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return RTCIceConnectionState::closed;
    }
    return RTCIceConnectionState::count;
}

// ---- codecs ----------------------------------------------------------------------------

// Caps of one codec for a transceiver's preferences. `full` adds the format parameters an offer
// states; a payload type < 0 leaves it to the other side's offer.
GstCaps* codecCaps(const QString& kind, const QString& codec, int payloadType, bool full)
{
    GstStructure* s = nullptr;
    if (kind == QLatin1String("audio")) {
        s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING,
                              "OPUS", "clock-rate", G_TYPE_INT, 48000, nullptr);
        // Opus is signalled with two channels in SDP, as in "opus/48000/2", whatever the channel
        // count actually sent.
        if (full)
            gst_structure_set(s, "encoding-params", G_TYPE_STRING, "2", nullptr);
    } else {
        s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                              codec.toUtf8().constData(), "clock-rate", G_TYPE_INT, 90000, nullptr);
        // Only an H264 offer states format parameters; packetization-mode 1 lets large NAL units
        // be split across packets. The profile string is passed on as written.
        if (full && codec == QLatin1String("H264"))
            gst_structure_set(s, "packetization-mode", G_TYPE_STRING, "1", "profile-level-id", G_TYPE_STRING, "42e01f",
                              "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr);
    }
    // Without a payload field webrtcbin takes the number from the other side's offer, as
    // answerForConstraints needs.
    if (payloadType >= 0)
        gst_structure_set(s, "payload", G_TYPE_INT, payloadType, nullptr);
    GstCaps* caps = gst_caps_new_empty();
    gst_caps_append_structure(caps, s);
    return caps;
}

// Any codec other than H264 and OPUS gets the VP8 payload type.
int defaultPayloadType(const QString& codec)
{
    if (codec == QLatin1String("H264"))
        return h264PayloadType;
    if (codec == QLatin1String("OPUS"))
        return opusPayloadType;
    return vp8PayloadType;
}

// Every codec of `codecs` for one kind, best first.
GstCaps* preferenceCaps(const QString& kind, const QStringList& videoCodecs, bool withPayloadTypes)
{
    // Audio always offers Opus alone; video keeps the order of the given list, its first codec
    // being the preferred one.
    GstCaps* caps = gst_caps_new_empty();
    const QStringList codecs = kind == QLatin1String("audio") ? QStringList{QStringLiteral("OPUS")} : videoCodecs;
    for (const QString& codec : codecs)
        gst_caps_append(caps, codecCaps(kind, codec, withPayloadTypes ? defaultPayloadType(codec) : -1, true));
    return caps;
}

// Properties are set from strings through gst_util_set_object_arg, so enum and boolean properties
// can be given as text ("downstream", "true"). Returns null when the factory is not installed,
// which chainBin then turns into a failed chain.
GstElement* make(const char* factory, std::initializer_list<std::pair<const char*, const char*>> properties = {})
{
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element)
        for (const auto& [name, value] : properties)
            gst_util_set_object_arg(G_OBJECT(element), name, value);
    return element;
}

// Links `elements` in order inside a new bin with ghost pads "sink" (first) and/or "src" (last).
// Takes floating references; elements someone else holds keep that reference.
GstElement* chainBin(const QList<GstElement*>& elements, bool sinkPad, bool srcPad)
{
    // One missing element aborts the whole chain: every other element is sunk and released, so
    // floating ones are destroyed while one held elsewhere only loses the reference taken here.
    for (GstElement* e : elements) {
        if (!e) {
            for (GstElement* other : elements)
                if (other)
                    gst_object_unref(gst_object_ref_sink(other));
            return nullptr;
        }
    }
    // Once added, the bin holds the elements; from here on releasing the bin releases them.
    GstElement* bin = gst_bin_new(nullptr);
    for (GstElement* e : elements)
        gst_bin_add(GST_BIN(bin), e);
    for (qsizetype i = 1; i < elements.size(); ++i) {
        // On a failed link the bin and every element in it are released and null returned; the
        // caller must not use the elements afterwards.
        if (!gst_element_link(elements[i - 1], elements[i])) {
            gst_object_unref(gst_object_ref_sink(bin));
            return nullptr;
        }
    }
    // Ghost pads expose the inner ends, so the caller links the bin as if it were one element.
    if (sinkPad) {
        GstPad* pad = gst_element_get_static_pad(elements.first(), "sink");
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
        gst_object_unref(pad);
    }
    if (srcPad) {
        GstPad* pad = gst_element_get_static_pad(elements.last(), "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
        gst_object_unref(pad);
    }
    return bin;
}

// ---- what the video went through ---------------------------------------------------------

struct VideoCounters {
    // One set of counters per connection, shared by the receive audits, the encoder probe, the
    // payloader probe and the bitrate tick, and read lock-free by videoStatistics; several video
    // streams add into the same counters.
    std::atomic<quint64> framesDecoded{0};
    std::atomic<quint64> damagedFramesDecoded{0};
    std::atomic<quint64> packetsLost{0};
    std::atomic<quint64> keyFrameRequestsSent{0};
    std::atomic<quint64> keyFrameRequestsAnswered{0};
    std::atomic<quint64> keyFrameRequestsReceived{0};
    std::atomic<quint64> keyFrameRequestsHonoured{0};
    std::atomic<quint64> keyFramesSent{0};
    // Starts at the maximum, which the encoders are also configured with, until the first loss
    // report moves it.
    std::atomic<int> videoBitrate{maxVideoBitrate};
    std::atomic<double> reportedLoss{0};
    std::atomic<guint32> sentSsrc{0}; // of the video we send, once a packet went out
};

// Whether an RTP packet carries the first bytes of a picture, so a loss just before it leaves
// the picture whole.
bool startsPicture(const QString& codec, const guint8* payload, guint size)
{
    // Fewer than 3 bytes cannot hold what the fragment check reads, so such packets never count as
    // a picture start.
    if (size < 3)
        return false;
    // VP8: the payload descriptor's first byte must carry the start-of-partition bit and partition
    // index 0.
    if (codec == QLatin1String("VP8"))
        return (payload[0] & 0x10) && (payload[0] & 0x07) == 0; // S bit, partition 0
    // H264: the low five bits of the first byte are the NAL unit type.
    const int type = payload[0] & 0x1f;
    if (type == 6 || type == 7 || type == 8 || type == 9 || type == 24)
        return true; // SEI, parameter sets, delimiter, STAP-A: what leads an access unit
    if (type == 1 || type == 5)
        return payload[1] & 0x80; // first_mb_in_slice == 0
    // A fragment starts a picture only when its fragment header has the start bit set, its inner
    // type is a slice, and that slice begins at macroblock 0.
    if (type == 28) {
        const int inner = payload[1] & 0x1f;
        return (payload[1] & 0x80) && (inner == 1 || inner == 5) && (payload[2] & 0x80);
    }
    return false;
}

// Follows one received video stream from the RTP packets to the decoded pictures: a picture is
// damaged when a packet it depends on never came, that is when it misses a packet itself or a
// packet was lost since the last whole key frame. Damaged pictures are flagged
// GST_BUFFER_FLAG_CORRUPTED on their way to the track.
struct ReceiveAudit {
    // Shared by four probes on one receive chain (packets, key-frame asks, depayloaded and decoded
    // pictures); every field below the mutex is read and written only under it.
    QString codec;
    std::shared_ptr<VideoCounters> counters;
    std::mutex mutex;
    bool haveSeq = false;
    guint16 lastSeq = 0;
    // Starts true so a gap right after the first packet is seen as belonging to a new picture
    // rather than the tail of an unfinished one.
    bool lastHadMarker = true;
    bool haveTimestamp = false;
    guint32 timestamp = 0;
    bool pictureBroken = false;   // the picture being received misses a packet
    bool finishedBroken = false;  // …the one before it, which a new picture may complete
    bool startedPicture = false;  // the packet in hand began a picture
    bool damaged = true;          // the decoder's references miss something (no key frame yet)
    // Set by the first key-frame ask and cleared by the next key picture, so several asks before
    // one key picture count once as sent and once as answered.
    bool requestPending = false;
    std::deque<std::pair<GstClockTime, bool>> pictures; // depayloaded pictures by time: damaged?
};

// Runs on the depayloader's sink pad for each RTP packet. Gaps in sequence numbers are counted as
// lost, and per RTP timestamp it tracks whether the open picture and the one just finished miss
// packets. Example: last seq 100 carried the marker; 103 arrives with a new timestamp and starts a
// picture: missing is 2, packetsLost grows by 2 and damaged turns true, but the finished picture
// stays whole and so does the new one.
GstPadProbeReturn onReceivedPacket(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& audit = *static_cast<std::shared_ptr<ReceiveAudit>*>(data)->get();
    GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    // A buffer that does not map as RTP passes uncounted.
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return GST_PAD_PROBE_OK;
    const guint16 seq = gst_rtp_buffer_get_seq(&rtp);
    const guint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const bool marker = gst_rtp_buffer_get_marker(&rtp);
    const bool starts = startsPicture(audit.codec, static_cast<const guint8*>(gst_rtp_buffer_get_payload(&rtp)),
                                      gst_rtp_buffer_get_payload_len(&rtp));
    // Unmapped before the lock is taken; only the values read above are used below.
    gst_rtp_buffer_unmap(&rtp);

    std::lock_guard lock(audit.mutex);
    if (audit.haveSeq && gst_rtp_buffer_compare_seqnum(audit.lastSeq, seq) <= 0)
        return GST_PAD_PROBE_OK; // late or repeated: the depayloader skips it
    // Unsigned 16-bit arithmetic keeps the count right across wraparound: last 65535 and next 1
    // give 1 missing.
    const guint16 missing = audit.haveSeq ? guint16(seq - audit.lastSeq - 1) : 0;
    if (missing > 0) {
        audit.counters->packetsLost += missing;
        // Any loss spoils the decoder's references until the next whole key picture, which
        // onDepayloadedPicture uses to clear it.
        audit.damaged = true;
    }
    // A new RTP timestamp means a new picture.
    audit.startedPicture = !audit.haveTimestamp || timestamp != audit.timestamp;
    if (audit.startedPicture) {
        // The previous picture is broken if it missed a packet itself, or if packets were lost
        // after its last packet arrived without a marker, that is its own tail.
        audit.finishedBroken = audit.pictureBroken || (missing > 0 && !audit.lastHadMarker);
        // The new picture is broken only when packets were lost before it and this packet is not
        // its start; lost packets before a start belong to the picture before.
        audit.pictureBroken = missing > 0 && !starts;
        audit.timestamp = timestamp;
        audit.haveTimestamp = true;
    } else if (missing > 0) {
        audit.pictureBroken = true;
    }
    // Stays set only while the picture this packet began is still open; a one-packet picture
    // (marker on its first packet) is complete at once, and onDepayloadedPicture then judges it by
    // pictureBroken.
    audit.startedPicture = audit.startedPicture && !marker;
    audit.haveSeq = true;
    audit.lastSeq = seq;
    audit.lastHadMarker = marker;
    return GST_PAD_PROBE_OK;
}

// Runs on the depayloader's src pad while it handles the packet onReceivedPacket just saw, so the
// flags describe that packet's situation.
GstPadProbeReturn onDepayloadedPicture(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& audit = *static_cast<std::shared_ptr<ReceiveAudit>*>(data)->get();
    GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(audit.mutex);
    // A picture that comes out as the next one begins is the one before it.
    const bool broken = audit.startedPicture ? audit.finishedBroken : audit.pictureBroken;
    // A buffer without the delta-unit flag is a key picture.
    const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // A broken picture spoils the references; a whole key picture repairs them; a whole delta
    // picture inherits whatever state came before it.
    if (broken)
        audit.damaged = true;
    else if (key)
        audit.damaged = false;
    if (key && audit.requestPending) {
        audit.requestPending = false;
        ++audit.counters->keyFrameRequestsAnswered;
    }
    // Remembered by timestamp so onDecodedPicture can pair each decoded picture with its verdict;
    // capped at 256 so pictures the decoder never outputs cannot grow the queue without bound.
    audit.pictures.emplace_back(GST_BUFFER_PTS(buffer), audit.damaged);
    while (audit.pictures.size() > 256)
        audit.pictures.pop_front();
    return GST_PAD_PROBE_OK;
}

// Sees the force-key-unit events the depayloader sends upstream when it wants a key frame; asks
// repeated before a key picture arrives count once.
GstPadProbeReturn onKeyFrameAsked(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& audit = *static_cast<std::shared_ptr<ReceiveAudit>*>(data)->get();
    GstEvent* event = gst_pad_probe_info_get_event(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM || !gst_video_event_is_force_key_unit(event))
        return GST_PAD_PROBE_OK;
    std::lock_guard lock(audit.mutex);
    if (!audit.requestPending) {
        audit.requestPending = true;
        ++audit.counters->keyFrameRequestsSent;
    }
    return GST_PAD_PROBE_OK;
}

// Runs on the decoder's src pad. Queue entries older than this picture belong to pictures the
// decoder did not output and are discarded; the next entry is this picture's verdict. A picture
// judged damaged is counted and gets GST_BUFFER_FLAG_CORRUPTED, which RTCVideoTrack::deliverSample
// reads as a damaged frame.
GstPadProbeReturn onDecodedPicture(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto& audit = *static_cast<std::shared_ptr<ReceiveAudit>*>(data)->get();
    GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    bool damaged = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
    {
        // Pictures come out in the order they went in; those before it were not decoded.
        std::lock_guard lock(audit.mutex);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // When either timestamp is invalid no entry is skipped and the front entry is taken as
        // this picture's.
        while (!audit.pictures.empty() && GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(audit.pictures.front().first)
               && audit.pictures.front().first < pts)
            audit.pictures.pop_front();
        if (!audit.pictures.empty()) {
            damaged = damaged || audit.pictures.front().second;
            audit.pictures.pop_front();
        }
    }
    ++audit.counters->framesDecoded;
    if (damaged) {
        ++audit.counters->damagedFramesDecoded;
        if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_CORRUPTED)) {
            // The decoder's buffer may be shared, so a writable one is made and put back into the
            // probe info; downstream then receives the flagged buffer.
            buffer = gst_buffer_make_writable(buffer);
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_CORRUPTED);
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
        }
    }
    return GST_PAD_PROBE_OK;
}

// Each probe holds its own shared reference to the audit, released by the destroy notify with the
// probe; a pad that does not exist adds nothing.
void addAuditProbe(GstElement* element, const char* padName, GstPadProbeType type, GstPadProbeCallback callback,
                   const std::shared_ptr<ReceiveAudit>& audit)
{
    GstPad* pad = gst_element_get_static_pad(element, padName);
    if (!pad)
        return;
    gst_pad_add_probe(pad, type, callback, new std::shared_ptr<ReceiveAudit>(audit),
                      [](gpointer data) { delete static_cast<std::shared_ptr<ReceiveAudit>*>(data); });
    gst_object_unref(pad);
}

// Counts the key-frame requests reaching a sender's encoder and the key frames it makes.
void auditEncoder(GstElement* encoder, const std::shared_ptr<VideoCounters>& counters)
{
    // requested is raised by an ask and consumed by the next key frame, so several asks before one
    // key frame count as one honoured.
    struct State {
        std::shared_ptr<VideoCounters> counters;
        std::atomic<bool> requested{false};
    };
    GstPad* pad = gst_element_get_static_pad(encoder, "src");
    if (!pad)
        return;
    // One probe watches both directions of the encoder's src pad: key frames going down and
    // key-frame asks coming up.
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_UPSTREAM),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto& state = *static_cast<State*>(data);
            if (GstBuffer* buffer = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                    ? gst_pad_probe_info_get_buffer(info) : nullptr) {
                if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
                    ++state.counters->keyFramesSent;
                    if (state.requested.exchange(false))
                        ++state.counters->keyFrameRequestsHonoured;
                }
            } else if (GstEvent* event = gst_pad_probe_info_get_event(info);
                       event && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && gst_video_event_is_force_key_unit(event)) {
                ++state.counters->keyFrameRequestsReceived;
                state.requested = true;
            }
            return GST_PAD_PROBE_OK;
        },
        new State{counters}, [](gpointer data) { delete static_cast<State*>(data); });
    gst_object_unref(pad);
}

// Drops a share of the RTP and RTCP packets passing a transport pad (DTLS and the rest pass).
GstPadProbeReturn onLossyPacket(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    // Used only when a simulated loss is configured. Each RTP or RTCP packet is dropped with
    // probability loss: 0.1 drops about one in ten.
    const double loss = *static_cast<double*>(data);
    // First bytes 128 to 191 have their top two bits set to 10, the version 2 that RTP and RTCP
    // packets start with; DTLS and STUN start lower and always pass.
    const auto isMedia = [](GstBuffer* buffer) {
        guint8 first = 0;
        return gst_buffer_extract(buffer, 0, &first, 1) == 1 && first >= 128 && first <= 191;
    };
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
        return buffer && isMedia(buffer) && g_random_double() < loss ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
    GstBufferList* list = gst_pad_probe_info_get_buffer_list(info);
    if (!list)
        return GST_PAD_PROBE_OK;
    // The list is made writable before entries go; walking backwards keeps the indexes still to
    // visit valid after a removal, and an emptied list is dropped whole.
    list = gst_buffer_list_make_writable(list);
    for (guint i = gst_buffer_list_length(list); i > 0; --i)
        if (isMedia(gst_buffer_list_get(list, i - 1)) && g_random_double() < loss)
            gst_buffer_list_remove(list, i - 1, 1);
    GST_PAD_PROBE_INFO_DATA(info) = list;
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

} // namespace

// ---- the shared state the framework's threads see ------------------------------------------

struct RTCPeerConnection::Core {
    // One per addTrack. Its request pad and transceiver are held from addTrack until close; chain,
    // codec, videoSource and consumer are filled by linkSenders once an answer lets the track be
    // sent.
    struct Sender {
        std::shared_ptr<RTCRtpSender> sender;
        QString kind;
        GstPad* sinkPad = nullptr;                         // owned
        GstWebRTCRTPTransceiver* transceiver = nullptr;    // owned
        QString codec;
        GstElement* chain = nullptr;                       // in the pipeline once linked
        std::shared_ptr<RTCVideoSource> videoSource;
        quint64 consumer = 0;
    };
    // One per received pad that got a real track; frames is the video appsink branch, kept so
    // close can disconnect it.
    struct Receiver {
        std::shared_ptr<RTCRtpReceiver> receiver;
        GstPad* pad = nullptr; // owned
        std::shared_ptr<AppSinkBranch> frames;
    };

    // Guards the descriptions, the lists, the delegate and the owner; callers copy the delegate
    // out and call it after releasing the lock.
    std::mutex mutex;
    std::mutex linkMutex; // one negotiation step links senders at a time
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GstElement* echoProbe = nullptr; // owned until a received audio track plays through it
    QString echoProbeName;
    RTCConfiguration configuration;
    RTCCodecSupport codecs;
    std::shared_ptr<RTCPeerConnectionDelegate> delegate;
    RTCPeerConnection* owner = nullptr;
    // Set once by close(); handlers check it to stop before touching the pipeline or the delegate.
    std::atomic<bool> closed{false};
    std::atomic<int> iceState{int(RTCIceConnectionState::new_)}; // what the delegate was last told
    // webrtcbin's ICE agent keeps reporting `connected` after the peer vanished (it sends keepalives
    // that need no reply), so the state reported is the agent's, turned `disconnected` while
    // nothing arrives from the peer. One report at a time, in order.
    std::mutex stateMutex;
    RTCIceConnectionState agentState = RTCIceConnectionState::new_;
    // True while the agent says connected but nothing arrived within the inactivity timeout; it
    // turns the reported state into disconnected.
    bool quiet = false;
    // Kept in its own shared object so nicesrc's probe can stamp it without holding the whole
    // core.
    std::shared_ptr<std::atomic<gint64>> lastInbound = std::make_shared<std::atomic<gint64>>(0); // monotonic µs
    // Periodic clock ids for the half-second and one-second ticks, unscheduled in close.
    GstClockID inactivityWatch = nullptr;
    GstClockID bitrateWatch = nullptr;
    // Set while a get-stats request is outstanding, so a slow reply never overlaps the next
    // tick's.
    std::atomic<bool> statsPending{false};
    LossFollowingBitrate videoBitrate; // read and moved by one statistics reply at a time
    std::mutex reportMutex;
    std::optional<LossFollowingBitrate::Report> videoReport; // the peer's latest about our video
    std::optional<RTCSessionDescription> local;
    std::optional<RTCSessionDescription> remote;
    QStringList localMids;
    std::vector<Sender> senders;
    std::vector<Receiver> receivers;
    bool receivesAudio = false; // a receive-only transceiver was added
    bool receivesVideo = false;
    // Numbers received pads for receiver ids and the fallback remote track ids.
    int serial = 0;
    std::shared_ptr<VideoCounters> videoCounters = std::make_shared<VideoCounters>();
    // webrtcbin's retransmission elements, each with a reference of ours.
    std::vector<GstElement*> rtxSenders;
    std::vector<GstElement*> rtxReceivers;
    std::vector<GstElement*> jitterBuffers;
    std::vector<GstElement*> videoEncoders;
    QList<int> videoPayloadTypes; // of the remote description's video m-lines
    std::atomic<guint> retryTimeoutMs{0}; // between two asks for one lost packet; 0 until a round trip is known
    std::atomic<gint64> roundTripUs{0};   // as the peer's receiver reports last said
    std::atomic<quint64> repeatedAsksIgnored{0};
    // Clamped to 0..1 in the constructor; 0 adds no loss probes at all.
    double simulatedLoss = 0;

    // Null after close, so a report racing with close reaches no delegate.
    std::shared_ptr<RTCPeerConnectionDelegate> currentDelegate()
    {
        std::lock_guard lock(mutex);
        return closed ? nullptr : delegate;
    }
};

namespace {
using Core = RTCPeerConnection::Core;

// Boxed shared pointer passed as signal user data; freeCoreRef deletes it when the handler is
// disconnected, which is how close drops the handlers' references.
struct CoreRef {
    std::shared_ptr<Core> core;
};
void freeCoreRef(gpointer data, GClosure*) { delete static_cast<CoreRef*>(data); }
Core& coreOf(gpointer data) { return *static_cast<CoreRef*>(data)->core; }

// Calls its handler exactly once: with the promise's reply, or with an error when the promise
// goes away unanswered.
struct PromiseCall {
    std::function<void(const GstStructure* reply, QString error)> handler;
    std::atomic<bool> done{false};
    void finish(const GstStructure* reply, const QString& error)
    {
        // The exchange lets only the first of the change func and the destroy notify run the
        // handler.
        if (!done.exchange(true))
            handler(reply, error);
    }
};

// The change func runs on whichever thread answers the promise. The destroy notify runs when the
// last reference goes, calls the handler with an error only if no reply reached it, and frees the
// call. Callers release their reference right after emitting the signal.
GstPromise* makePromise(std::function<void(const GstStructure*, QString)> handler)
{
    auto* call = new PromiseCall{std::move(handler)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* call = static_cast<PromiseCall*>(data);
            // Inside the change func the promise has already changed, so wait only reads the
            // result; an interrupted or expired promise becomes an error.
            if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
                call->finish(nullptr, QStringLiteral("The operation was interrupted"));
                return;
            }
            const GstStructure* reply = gst_promise_get_reply(promise);
            GError* error = nullptr;
            // webrtcbin reports failures as an "error" field in the reply; its message becomes the
            // handler's error text while the reply is still passed on.
            if (reply && gst_structure_has_field(reply, "error"))
                gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
            if (error) {
                const QString text = QString::fromUtf8(error->message);
                g_error_free(error);
                call->finish(reply, text);
                return;
            }
            call->finish(reply, QString());
        },
        call,
        [](gpointer data) {
            auto* call = static_cast<PromiseCall*>(data);
            call->finish(nullptr, QStringLiteral("The peer connection is closed"));
            delete call;
        });
}

struct SenderMsid {
    // G_MAXUINT means the transceiver has no m-line yet; describe then places it by its position
    // among the transceivers.
    guint mline = G_MAXUINT;
    QString kind;
    QString transceiverName;
    QString msid; // "<stream id> <track id>"
};

// Names our tracks in a description webrtcbin made: a media-level "a=msid:<stream> <track>"
// line (what browsers read) in each sending m-line, and our track id in place of the
// transceiver name in webrtcbin's "a=ssrc:… msid:" lines.
QString withTrackIds(const QString& sdp, const QList<SenderMsid>& senders)
{
    // The SDP is handled line by line and rebuilt with the same separators.
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    // A trailing CRLF leaves an empty last entry; it is removed here and restored at the end, so
    // the output ends like the input.
    const bool trailing = !lines.isEmpty() && lines.last().isEmpty();
    if (trailing)
        lines.removeLast();
    QStringList result;
    QStringList section;
    int mline = -1;
    // Rewrites the section just collected for each sender whose m-line index and kind match; the
    // session part (mline -1) passes through unchanged. Example: sender msid "s1 t1" and
    // transceiver name T turn "a=ssrc:123 msid:s1 T" into "a=ssrc:123 msid:s1 t1", and "a=msid:s1
    // t1" is inserted after a=mid when the section has no media-level msid.
    const auto flush = [&] {
        for (const SenderMsid& sender : senders) {
            if (mline < 0 || sender.mline != guint(mline) || !section.value(0).startsWith(QStringLiteral("m=") + sender.kind))
                continue;
            const QString stream = sender.msid.section(QLatin1Char(' '), 0, 0);
            const QString generated = QStringLiteral(" msid:") + stream + QLatin1Char(' ') + sender.transceiverName;
            bool hasMediaMsid = false;
            for (QString& line : section) {
                hasMediaMsid = hasMediaMsid || line.startsWith(QLatin1String("a=msid:"));
                if (line.startsWith(QLatin1String("a=ssrc:")) && line.endsWith(generated))
                    line = line.left(line.size() - generated.size()) + QStringLiteral(" msid:") + sender.msid;
            }
            if (!hasMediaMsid) {
                // Inserted right after the mid line, or at the section's end when it has none.
                const qsizetype mid = section.indexOf(QRegularExpression(QStringLiteral("^a=mid:")));
                section.insert(mid >= 0 ? mid + 1 : section.size(), QStringLiteral("a=msid:") + sender.msid);
            }
        }
        result += section;
        section.clear();
    };
    // Each "m=" line closes the section before it, so flush sees one m-line section at a time.
    for (const QString& line : std::as_const(lines)) {
        if (line.startsWith(QLatin1String("m="))) {
            flush();
            ++mline;
        }
        section.append(line);
    }
    flush();
    if (trailing)
        result.append(QString());
    return result.join(QStringLiteral("\r\n"));
}

// Builds microphone, convert, resample, 48 kHz mono S16, optional webrtcdsp, volume, opusenc and
// rtpopuspay into a bin with only a src ghost pad, which linkSenders links to the sender's
// webrtcbin pad.
GstElement* audioSenderChain(const RTCAudioSource& source, const std::shared_ptr<RTCMediaStreamTrack>& track,
                             int payloadType, const QString& echoProbeName)
{
    // Without a microphone, or when it yields no element, a live silent test source keeps the
    // stream flowing in real time.
    GstElement* input = source.inputDevice() ? source.inputDevice()->createSourceElement() : nullptr;
    if (!input)
        input = make("audiotestsrc", {{"wave", "silence"}, {"is-live", "true"}});
    // A null element from make stays in the list, so chainBin rejects the whole chain and the
    // track is not sent.
    QList<GstElement*> elements{input, make("audioconvert"), make("audioresample")};
    GstElement* format = make("capsfilter");
    GstSupport::CapsRef caps(gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved"));
    if (format)
        g_object_set(format, "caps", caps.get(), nullptr);
    elements.append(format);
    if (source.echoCancellation() || source.noiseSuppression() || source.autoGainControl()) {
        // The DSP is added only when some processing is asked for and the element exists; without
        // it the chain is built without voice processing. Its probe property names this
        // connection's echo probe, which the first received audio track plays through.
        if (GstElement* dsp = make("webrtcdsp")) {
            g_object_set(dsp, "echo-cancel", gboolean(source.echoCancellation()), "noise-suppression",
                         gboolean(source.noiseSuppression()), "gain-control", gboolean(source.autoGainControl()),
                         "probe", echoProbeName.toUtf8().constData(), nullptr);
            elements.append(dsp);
            elements.append(make("audioconvert"));
        }
    }
    GstElement* volume = make("volume");
    elements.append(volume);
    elements.append(make("opusenc", {{"bitrate", "64000"}}));
    GstElement* pay = make("rtpopuspay");
    if (pay)
        g_object_set(pay, "pt", guint(payloadType), nullptr);
    elements.append(pay);
    GstElement* bin = chainBin(elements, false, true);
    // The probe on the volume's sink pad checks the track on every buffer and flips mute only when
    // it changes. It holds a weak reference so the chain never keeps the track alive; once the
    // track is gone the sound stays unmuted.
    if (bin && volume) {
        // A disabled track sends silence.
        std::weak_ptr<RTCMediaStreamTrack> weak = track;
        GstPad* pad = gst_element_get_static_pad(volume, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
                auto track = static_cast<std::weak_ptr<RTCMediaStreamTrack>*>(data)->lock();
                const gboolean mute = track && !track->isEnabled();
                GstObject* volume = gst_pad_get_parent(pad);
                gboolean current = FALSE;
                g_object_get(volume, "mute", &current, nullptr);
                if (current != mute)
                    g_object_set(volume, "mute", mute, nullptr);
                gst_object_unref(volume);
                return GST_PAD_PROBE_OK;
            },
            new std::weak_ptr<RTCMediaStreamTrack>(weak),
            [](gpointer data) { delete static_cast<std::weak_ptr<RTCMediaStreamTrack>*>(data); });
        gst_object_unref(pad);
    }
    return bin;
}

// Builds appsrc, videoconvert, a one-buffer leaky queue, the encoder (x264enc with a
// constrained-baseline capsfilter, or vp8enc) and the payloader into a bin with a src ghost pad.
// Returns the appsrc for pushSample and the encoder for bitrate changes through the out
// parameters; all are null on failure.
GstElement* videoSenderChain(const QString& codec, int payloadType, const std::shared_ptr<VideoCounters>& counters,
                             GstElement** appsrcOut, GstElement** encoderOut)
{
    *encoderOut = nullptr;
    // appsrc holds at most two buffers and drops old ones rather than block, so the camera's
    // thread never waits on the encoder.
    GstElement* appsrc = make("appsrc", {{"is-live", "true"}, {"format", "time"}, {"do-timestamp", "true"},
                                         {"max-buffers", "2"}, {"leaky-type", "downstream"}, {"block", "false"}});
    QList<GstElement*> elements{appsrc, make("videoconvert"),
                                make("queue", {{"max-size-buffers", "1"}, {"max-size-bytes", "0"},
                                               {"max-size-time", "0"}, {"leaky", "downstream"}})};
    GstElement* pay = nullptr;
    if (codec == QLatin1String("H264")) {
        GstElement* encoder = make("x264enc", {{"tune", "zerolatency"}, {"speed-preset", "ultrafast"},
                                              {"key-int-max", QByteArray::number(keyFrameInterval).constData()}});
        // x264enc takes kbit/s while vp8enc takes bit/s, hence the division here and the same
        // split in adaptVideoBitrate.
        if (encoder)
            g_object_set(encoder, "bitrate", guint(maxVideoBitrate / 1000), nullptr);
        GstElement* profile = make("capsfilter");
        GstSupport::CapsRef caps(gst_caps_from_string("video/x-h264,profile=constrained-baseline"));
        if (profile)
            g_object_set(profile, "caps", caps.get(), nullptr);
        // config-interval -1 sends the parameter sets with every key frame, so a receiver can
        // start decoding at any key frame.
        pay = make("rtph264pay", {{"config-interval", "-1"}, {"aggregate-mode", "zero-latency"}, {"mtu", "1200"}});
        elements << encoder << profile;
        *encoderOut = encoder;
    } else {
        GstElement* encoder = make("vp8enc", {{"deadline", "1"}, {"cpu-used", "8"}, {"end-usage", "cbr"},
                                             {"lag-in-frames", "0"}, {"error-resilient", "default"},
                                             {"threads", "2"},
                                             {"keyframe-max-dist", QByteArray::number(keyFrameInterval).constData()}});
        if (encoder)
            g_object_set(encoder, "target-bitrate", gint(maxVideoBitrate), nullptr);
        // A 15-bit picture id in the VP8 payload descriptor lets the receiver tell pictures apart
        // across losses.
        pay = make("rtpvp8pay", {{"mtu", "1200"}, {"picture-id-mode", "15-bit"}});
        elements << encoder;
        *encoderOut = encoder;
    }
    if (pay)
        g_object_set(pay, "pt", guint(payloadType), nullptr);
    elements << pay;
    GstElement* bin = chainBin(elements, false, true);
    *appsrcOut = bin ? appsrc : nullptr;
    if (!bin) {
        *encoderOut = nullptr;
        return nullptr;
    }
    // Counts key-frame asks and key frames on the encoder's src pad.
    if (*encoderOut)
        auditEncoder(*encoderOut, counters);
    // The peer's receiver reports name the stream by its SSRC.
    GstPad* src = gst_element_get_static_pad(pay, "src");
    gst_pad_add_probe(
        src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            GstBuffer* buffer = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                ? gst_pad_probe_info_get_buffer(info)
                : gst_buffer_list_get(gst_pad_probe_info_get_buffer_list(info), 0);
            // The fixed RTP header is 12 bytes, bytes 8 to 11 being the SSRC; for a buffer list
            // the first packet stands for the list. A nonzero sentSsrc also enables the bitrate
            // ticks.
            guint8 header[12];
            if (buffer && gst_buffer_extract(buffer, 0, header, sizeof header) == sizeof header)
                static_cast<std::shared_ptr<VideoCounters>*>(data)->get()->sentSsrc = GST_READ_UINT32_BE(header + 8);
            return GST_PAD_PROBE_OK;
        },
        new std::shared_ptr<VideoCounters>(counters), [](gpointer data) { delete static_cast<std::shared_ptr<VideoCounters>*>(data); });
    gst_object_unref(src);
    return bin;
}

// Pushes camera frames into a sender's appsrc, stamped by the connection's own clock.
void pushSample(GstElement* appsrc, GstSample* sample)
{
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    // A sample without buffer or caps is dropped.
    if (!buffer || !caps)
        return;
    // The caps are set again only when the camera's caps changed, so an unchanged stream does not
    // renegotiate the chain.
    GstCaps* current = gst_app_src_get_caps(GST_APP_SRC(appsrc));
    if (!current || !gst_caps_is_equal(current, caps))
        gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
    if (current)
        gst_caps_unref(current);
    GstBuffer* copy = gst_buffer_copy(buffer); // shares the memory
    // The camera's timestamps belong to its own pipeline; cleared, they let appsrc's do-timestamp
    // stamp the copy with this pipeline's running time.
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(copy) = GST_CLOCK_TIME_NONE;
    // gst_app_src_push_buffer takes ownership of the copy.
    gst_app_src_push_buffer(GST_APP_SRC(appsrc), copy);
}

// Runs after each description set succeeds. It needs both descriptions and one of them an answer,
// the local one meaning we answered. For each sender not yet linked it reads that sender's m-line
// from the answer and builds and links an encoding chain only when the m-line sends in our
// direction with a codec we can send. The core's mutex is released while elements are built and
// linked; linkMutex keeps two calls from linking the same sender.
void linkSenders(const std::shared_ptr<Core>& core)
{
    std::lock_guard linking(core->linkMutex);
    std::optional<RTCSessionDescription> answer;
    bool answerIsLocal = false;
    {
        std::lock_guard lock(core->mutex);
        if (core->closed || !core->local || !core->remote)
            return;
        // Our own answer is checked first; otherwise the peer's answer to our offer is used.
        if (core->local->type == RTCSdpType::answer) {
            answer = core->local;
            answerIsLocal = true;
        } else if (core->remote->type == RTCSdpType::answer) {
            answer = core->remote;
        }
    }
    if (!answer)
        return;
    const SdpRef sdp(answer->sdp);
    if (!sdp.message)
        return;

    for (size_t i = 0;; ++i) {
        std::shared_ptr<RTCMediaStreamTrack> track;
        QString kind;
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        GstPad* sinkPad = nullptr;
        {
            std::lock_guard lock(core->mutex);
            if (i >= core->senders.size())
                break;
            const Core::Sender& s = core->senders[i];
            if (s.chain || core->closed)
                continue;
            track = s.sender->track;
            kind = s.kind;
            // References are taken so the transceiver and pad stay usable after the lock is
            // released.
            transceiver = GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(s.transceiver));
            sinkPad = GST_PAD(gst_object_ref(s.sinkPad));
        }
        guint mline = G_MAXUINT;
        g_object_get(transceiver, "mlineindex", &mline, nullptr);
        const auto line = mediaLine(sdp.message, mline);
        // A direction is written from the answer's author: in our answer sendrecv or sendonly
        // means we send; in the peer's, sendrecv or recvonly (the peer receives) does.
        const bool sends = line && !line->rejected
            && (answerIsLocal ? (line->direction == QLatin1String("sendrecv") || line->direction == QLatin1String("sendonly"))
                              : (line->direction == QLatin1String("sendrecv") || line->direction == QLatin1String("recvonly")));
        // Audio needs Opus; video needs a codec listed in videoSend.
        const bool known = line
            && (kind == QLatin1String("audio") ? line->codec == QLatin1String("OPUS")
                                               : core->codecs.videoSend.contains(line->codec));
        GstElement* chain = nullptr;
        GstElement* appsrc = nullptr;
        GstElement* encoder = nullptr;
        if (sends && known) {
            // The encoder's exact format parameters need not match what the offer listed.
            GstCaps* loose = codecCaps(kind, line->codec, line->payloadType, false);
            g_object_set(transceiver, "codec-preferences", loose, nullptr);
            gst_caps_unref(loose);
            // Only an audio track with a source gets an audio chain; for video the camera is
            // attached through the track's source further below.
            if (auto audio = std::dynamic_pointer_cast<RTCAudioTrack>(track); audio && audio->source())
                chain = audioSenderChain(*audio->source(), track, line->payloadType, core->echoProbeName);
            else if (kind == QLatin1String("video"))
                chain = videoSenderChain(line->codec, line->payloadType, core->videoCounters, &appsrc, &encoder);
        }
        if (chain) {
            gst_bin_add(GST_BIN(core->pipeline), chain);
            GstPad* src = gst_element_get_static_pad(chain, "src");
            const GstPadLinkReturn linked = gst_pad_link(src, sinkPad);
            gst_object_unref(src);
            // On a failed link the chain leaves the pipeline and the sender stays unlinked, so a
            // later linkSenders call tries it again.
            if (linked != GST_PAD_LINK_OK) {
                Log::line(QStringLiteral("[WebRTC] Could not send the %1 track (%2)").arg(kind, line->codec));
                gst_bin_remove(GST_BIN(core->pipeline), chain);
                chain = nullptr;
            } else {
                // Brings the new chain to the pipeline's state, normally playing.
                gst_element_sync_state_with_parent(chain);
            }
        }
        {
            std::lock_guard lock(core->mutex);
            Core::Sender& s = core->senders[i];
            if (chain) {
                s.chain = chain;
                s.codec = line->codec;
                if (encoder)
                    core->videoEncoders.push_back(GST_ELEMENT(gst_object_ref(encoder)));
                // Camera frames enter through a consumer on the track's source that pushes into
                // this chain's appsrc. It holds its own appsrc reference and a weak one to the
                // track, and pushes only while the track is enabled, so a disabled track sends no
                // new frames.
                if (auto video = std::dynamic_pointer_cast<RTCVideoTrack>(track); video && video->source() && appsrc) {
                    s.videoSource = video->source();
                    std::shared_ptr<GstElement> src(GST_ELEMENT(gst_object_ref(appsrc)),
                                                    [](GstElement* e) { gst_object_unref(e); });
                    std::weak_ptr<RTCMediaStreamTrack> weak = track;
                    s.consumer = s.videoSource->addConsumer([src, weak](GstSample* sample) {
                        auto t = weak.lock();
                        if (t && t->isEnabled())
                            pushSample(src.get(), sample);
                    });
                }
            }
        }
        gst_object_unref(transceiver);
        gst_object_unref(sinkPad);
    }
}

// ---- signal handlers (framework threads) ------------------------------------------------

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data)
{
    // Called by webrtcbin for each local candidate; an empty candidate is skipped.
    Core& core = coreOf(data);
    if (!candidate || !*candidate)
        return;
    RTCIceCandidate c;
    c.sdp = QString::fromUtf8(candidate);
    // The "a=" prefix is removed so the text is in the same "candidate:..." form addIceCandidate
    // expects.
    if (c.sdp.startsWith(QLatin1String("a=")))
        c.sdp = c.sdp.mid(2);
    c.sdpMLineIndex = int(mline);
    std::shared_ptr<RTCPeerConnectionDelegate> delegate;
    RTCPeerConnection* owner = nullptr;
    {
        std::lock_guard lock(core.mutex);
        if (core.closed)
            return;
        // The mid comes from the local description's m-line list and stays unset when that m-line
        // is unknown or has none.
        if (mline < guint(core.localMids.size()) && !core.localMids[int(mline)].isEmpty())
            c.sdpMid = core.localMids[int(mline)];
        delegate = core.delegate;
        owner = core.owner;
    }
    if (delegate)
        delegate->peerConnectionDidGenerateIceCandidate(owner, c);
}

bool isConnectedState(RTCIceConnectionState state)
{
    return state == RTCIceConnectionState::connected || state == RTCIceConnectionState::completed;
}

// Tells the delegate the state the connection is in now, when it changed.
void reportIceState(Core& core)
{
    // stateMutex is held across the delegate call, so reports from the agent's thread and from the
    // inactivity tick reach the delegate one at a time and in order.
    std::lock_guard report(core.stateMutex);
    // Example: the agent says connected and quiet turns true: the delegate hears disconnected;
    // when packets return it hears connected again.
    const RTCIceConnectionState state =
        isConnectedState(core.agentState) && core.quiet ? RTCIceConnectionState::disconnected : core.agentState;
    // A state equal to the one last reported is not reported again.
    if (int(state) == core.iceState.load() || core.closed)
        return;
    core.iceState = int(state);
    RTCPeerConnection* owner = nullptr;
    {
        // core.mutex is taken inside stateMutex, only to read the owner.
        std::lock_guard lock(core.mutex);
        owner = core.owner;
    }
    if (auto delegate = core.currentDelegate())
        delegate->peerConnectionDidChangeIceConnectionState(owner, state);
}

void onIceConnectionState(GObject* webrtc, GParamSpec*, gpointer data)
{
    Core& core = coreOf(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    const RTCIceConnectionState mapped = iceStateOf(state);
    // A state this code does not know changes nothing.
    if (mapped == RTCIceConnectionState::count)
        return;
    {
        std::lock_guard report(core.stateMutex);
        // A pair just succeeded: the peer was heard from now.
        if (isConnectedState(mapped) && !isConnectedState(core.agentState)) {
            core.lastInbound->store(g_get_monotonic_time());
            core.quiet = false;
        }
        core.agentState = mapped;
    }
    // Reported after stateMutex is released, since reportIceState takes it itself.
    reportIceState(core);
}

// Every packet the transport hands on from the peer (SRTP, SRTCP, DTLS; libnice keeps STUN).
GstPadProbeReturn onInboundPacket(GstPad*, GstPadProbeInfo*, gpointer data)
{
    // Stamps the arrival time read by onInactivityTick.
    static_cast<std::atomic<gint64>*>(data)->store(g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
}

// Each probe gets its own copy of the loss value, freed together with the probe.
void addLossProbe(GstElement* element, const char* padName, Core& core)
{
    GstPad* pad = gst_element_get_static_pad(element, padName);
    if (!pad)
        return;
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onLossyPacket,
                      new double(core.simulatedLoss), [](gpointer data) { delete static_cast<double*>(data); });
    gst_object_unref(pad);
}

// Every RTCP packet from the peer, before the RTP session reads it: the report block about the
// video we send is kept for the next bitrate tick. The session keeps only the last block of each
// report for its statistics, which a receiver reporting on sound and picture at once (webrtcbin)
// fills with the sound's.
void onReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data)
{
    // The handler holds a weak reference; when the core is gone or no video went out yet (SSRC 0),
    // the packet is not read.
    const std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
    const guint32 ssrc = core ? core->videoCounters->sentSsrc.load() : 0;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (ssrc == 0 || !buffer || !gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        // Only sender and receiver reports carry report blocks.
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR)
            continue;
        for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
            guint32 about = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            gst_rtcp_packet_get_rb(&packet, i, &about, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
            // The block about our video replaces videoReport with its cumulative loss and highest
            // sequence number; other blocks are ignored.
            if (about == ssrc) {
                std::lock_guard lock(core->reportMutex);
                core->videoReport = LossFollowingBitrate::Report{lost, highest};
            }
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
}

// Our own reports go out about once a second (webrtcbin leaves RTP's 5 s), so the peer's
// bitrate can follow what we lose as often as it looks.
void watchReceiverReports(GstElement* rtpSession, const std::shared_ptr<Core>& core)
{
    // The interval is in nanoseconds: one second between our reports.
    g_object_set(rtpSession, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
    GObject* session = nullptr;
    // The internal session comes back with a reference, released once the handler is connected.
    g_object_get(rtpSession, "internal-session", &session, nullptr);
    if (!session)
        return;
    g_signal_connect_data(session, "on-receiving-rtcp", G_CALLBACK(onReceivingRtcp), new std::weak_ptr<Core>(core),
                          [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Core>*>(data); }, GConnectFlags(0));
    g_object_unref(session);
}

// ---- sending: one retransmission per packet asked for -------------------------------------

// A packet asked for again before our answer could have reached the peer goes once: a receiver
// that asks again sooner than a round trip would otherwise get it two or more times. Asked again
// after a round trip (the answer was lost too), it goes again.
struct RetransmitGuard {
    std::weak_ptr<Core> core;
    std::mutex mutex;
    std::unordered_map<quint64, gint64> answeredAt; // SSRC and sequence number → monotonic µs
};

// The RTP session turns the peer's NACKs into retransmission requests that travel upstream to
// rtprtxsend's src pad; dropping one here means nothing is resent for it. Example with a 80 ms
// round trip: packet 500 asked at 0 ms is answered and stamped; asked again at 30 ms it is dropped
// and counted; asked at 100 ms it goes again. While no round trip is known (0), every ask passes.
GstPadProbeReturn onRetransmissionAsked(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstEvent* event = gst_pad_probe_info_get_event(info);
    const GstStructure* s = event && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM ? gst_event_get_structure(event) : nullptr;
    guint seqnum = 0, ssrc = 0;
    if (!s || !gst_structure_has_name(s, "GstRTPRetransmissionRequest") || !gst_structure_get_uint(s, "seqnum", &seqnum)
        || !gst_structure_get_uint(s, "ssrc", &ssrc))
        return GST_PAD_PROBE_OK;
    auto& guard = *static_cast<RetransmitGuard*>(data);
    const std::shared_ptr<Core> core = guard.core.lock();
    if (!core)
        return GST_PAD_PROBE_OK;
    const gint64 now = g_get_monotonic_time();
    const gint64 roundTrip = core->roundTripUs;
    std::lock_guard lock(guard.mutex);
    // The SSRC fills the upper bits and the 16-bit sequence number the lower, so each packet of
    // each stream has its own key.
    const quint64 key = (quint64(ssrc) << 16) | (seqnum & 0xffff);
    if (const auto it = guard.answeredAt.find(key); it != guard.answeredAt.end() && now - it->second < roundTrip) {
        ++core->repeatedAsksIgnored;
        return GST_PAD_PROBE_DROP;
    }
    guard.answeredAt[key] = now;
    // Pruned only beyond 4096 entries, removing those older than the sender's retransmission
    // history, whose packets can no longer be resent anyway.
    if (guard.answeredAt.size() > 4096)
        std::erase_if(guard.answeredAt, [now](const auto& entry) { return now - entry.second > gint64(maxRetransmitHistoryMs) * 1000; });
    return GST_PAD_PROBE_OK;
}

// The probe and its guard live with the pad; the guard's weak reference never keeps the core
// alive.
void guardRetransmissions(GstElement* rtxSender, const std::shared_ptr<Core>& core)
{
    GstPad* pad = gst_element_get_static_pad(rtxSender, "src");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onRetransmissionAsked, new RetransmitGuard{core, {}, {}},
                      [](gpointer data) { delete static_cast<RetransmitGuard*>(data); });
    gst_object_unref(pad);
}

// ---- receiving: what a jitterbuffer asks for ------------------------------------------------

// What a jitterbuffer's stream was found to carry, on the element: unset until its first packet.
constexpr const char* receivedKindKey = "velmarinth-received-kind";
// Stored on the element as an integer pointer, so unknown is 0, what g_object_get_data returns
// before the first packet.
enum class ReceivedKind { unknown, audio, video };

// Reads back the kind that configureReceivedStream stored on the jitterbuffer.
ReceivedKind receivedKind(GstElement* jitterBuffer)
{
    return ReceivedKind(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(jitterBuffer), receivedKindKey)));
}

// Lost video packets are asked for again, once a later packet shows them missing (not merely
// because the next one is late, as a busy sender's frames are), and asked for again only after
// the round trip the first ask needed. No retransmission of sound is negotiated: it never asks.
void configureReceivedStream(GstElement* jitterBuffer, ReceivedKind kind, guint retryTimeoutMs)
{
    // Stored before the property changes, so the notify handler from watchReceivedStream already
    // sees the kind and keeps the new setting.
    g_object_set_data(G_OBJECT(jitterBuffer), receivedKindKey, GINT_TO_POINTER(int(kind)));
    if (kind != ReceivedKind::video) {
        g_object_set(jitterBuffer, "do-retransmission", FALSE, nullptr);
        return;
    }
    g_object_set(jitterBuffer, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, nullptr);
    // 0 means no round trip is known yet, which leaves the jitterbuffer's own retry timeout.
    if (retryTimeoutMs > 0)
        g_object_set(jitterBuffer, "rtx-retry-timeout", gint(retryTimeoutMs), nullptr);
}

// webrtcbin turns retransmission on for a jitterbuffer only when the peer's description named
// the stream's SSRC, and then as the first m-line it finds asks: the answerer of an offer that
// names none (ours) never asks for a lost packet, and the offerer asks for lost sound too. The
// stream's first packet tells what it carries, and that decides, whatever webrtcbin set before
// or sets again later.
void watchReceivedStream(GstElement* jitterBuffer, const std::shared_ptr<Core>& core)
{
    // Restores our choice whenever anything sets do-retransmission to the other value; before the
    // first packet (unknown) it leaves the property alone. Setting it again fires the notify
    // again, but then the values agree and nothing more is set.
    g_signal_connect(jitterBuffer, "notify::do-retransmission", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
        const ReceivedKind kind = receivedKind(GST_ELEMENT(object));
        gboolean retransmits = FALSE;
        g_object_get(object, "do-retransmission", &retransmits, nullptr);
        if (kind != ReceivedKind::unknown && bool(retransmits) != (kind == ReceivedKind::video))
            g_object_set(object, "do-retransmission", gboolean(kind == ReceivedKind::video), nullptr);
    }), nullptr);
    GstPad* pad = gst_element_get_static_pad(jitterBuffer, "sink");
    if (!pad)
        return;
    // Classifies the stream from its first buffer, then removes itself, so each jitterbuffer is
    // configured once.
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            GstBuffer* buffer = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                ? gst_pad_probe_info_get_buffer(info)
                : gst_buffer_list_get(gst_pad_probe_info_get_buffer_list(info), 0);
            guint8 header[2];
            const std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
            if (!buffer || !core || gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header)
                return GST_PAD_PROBE_OK;
            // The low seven bits of the second RTP header byte are the payload type; one not among
            // the remote video payload types counts as audio.
            const int payloadType = header[1] & 0x7f;
            bool video = false;
            {
                std::lock_guard lock(core->mutex);
                video = core->videoPayloadTypes.contains(payloadType);
            }
            GstObject* jitterBuffer = gst_pad_get_parent(pad);
            if (jitterBuffer) {
                configureReceivedStream(GST_ELEMENT(jitterBuffer), video ? ReceivedKind::video : ReceivedKind::audio,
                                        core->retryTimeoutMs);
                gst_object_unref(jitterBuffer);
            }
            return GST_PAD_PROBE_REMOVE;
        },
        new std::weak_ptr<Core>(core), [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
    gst_object_unref(pad);
}

// Called for every element added anywhere in the pipeline, webrtcbin's internal ones included; it
// is how jitterbuffers, retransmission elements, the RTP session and the ICE transport elements
// get tuned. Elements are recognised by factory name; references kept in the core are released in
// close, and none are kept once closed.
void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory)
        return;
    Core& core = coreOf(data);
    const char* name = GST_OBJECT_NAME(factory);
    // Jitterbuffers are watched and kept for adaptReceiveLatency, which changes their latency and
    // retry timeout later.
    if (qstrcmp(name, "rtpjitterbuffer") == 0) {
        watchReceivedStream(element, static_cast<CoreRef*>(data)->core);
        std::lock_guard lock(core.mutex);
        if (!core.closed)
            core.jitterBuffers.push_back(GST_ELEMENT(gst_object_ref(element)));
        return;
    }
    // The character at index 6 tells "rtprtxsend" ('s') from "rtprtxreceive" ('r').
    if (qstrcmp(name, "rtprtxsend") == 0 || qstrcmp(name, "rtprtxreceive") == 0) {
        // A packet the peer asks for again is asked for a round trip after it went out: over a
        // long link that is well past the last 100 packets kept by default.
        if (name[6] == 's') {
            // A packet limit of 0 leaves only the time limit, so 2 s of sent packets stay
            // available however many were sent.
            g_object_set(element, "max-size-packets", guint(0), "max-size-time", guint(maxRetransmitHistoryMs), nullptr);
            guardRetransmissions(element, static_cast<CoreRef*>(data)->core);
        }
        std::lock_guard lock(core.mutex);
        if (!core.closed)
            (name[6] == 's' ? core.rtxSenders : core.rtxReceivers).push_back(GST_ELEMENT(gst_object_ref(element)));
        return;
    }
    if (qstrcmp(name, "rtpsession") == 0) {
        watchReceiverReports(element, static_cast<CoreRef*>(data)->core);
        return;
    }
    // Outgoing packets are dropped at nicesink's sink and incoming ones at nicesrc's src, so
    // simulated loss applies in both directions.
    if (qstrcmp(name, "nicesink") == 0 && core.simulatedLoss > 0) {
        addLossProbe(element, "sink", core);
        return;
    }
    if (qstrcmp(name, "nicesrc") != 0)
        return;
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (!pad)
        return;
    // Each probe gets its own shared reference to the arrival stamp, released with the probe.
    auto* last = new std::shared_ptr<std::atomic<gint64>>(core.lastInbound);
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            return onInboundPacket(pad, info, static_cast<std::shared_ptr<std::atomic<gint64>>*>(data)->get());
        },
        last, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<gint64>>*>(data); });
    gst_object_unref(pad);
    // Added after the arrival probe on the same pad.
    if (core.simulatedLoss > 0)
        addLossProbe(element, "src", core);
}

// A video packet lost on its way is waited for until its retransmission could be back: about a
// round trip after the gap shows, and another if that one is lost too; a short link keeps
// webrtcbin's own latency. The sound waits as long, and both play that long after they were sent,
// so that voice and picture stay in step.
void adaptReceiveLatency(Core& core, double rtt)
{
    // Non-positive round trips, NaN included, and a connection without webrtcbin change nothing.
    if (!(rtt > 0) || !core.webrtc)
        return;
    // webrtcbin's own latency is the floor the wait never goes below.
    guint floor = 200;
    g_object_get(core.webrtc, "latency", &floor, nullptr);
    // Example: rtt 0.3 s with a 200 ms floor gives 300 * 2 + 100 = 700 ms; rtt 0.02 s gives 140,
    // raised to 200; rtt 1 s gives 2100, capped at 1500. The max keeps clamp's bounds ordered when
    // the floor exceeds 1500.
    const guint wanted = std::clamp(guint(rtt * 1000 * 2 + 100), floor, std::max(floor, maxReceiveLatencyMs));
    // The answer to an ask takes a round trip (and the sender's moment): asking again sooner only
    // brings the packet twice.
    const guint retry = std::max(guint(rtt * 1000) + 20, 40u);
    // The old value is kept for the change test below; the new one is published for jitterbuffers
    // classified later. Example: rtt 0.3 s gives 320 ms, rtt 0.01 s gives 40.
    const guint previousRetry = core.retryTimeoutMs.exchange(retry);
    core.roundTripUs = gint64(rtt * 1e6);
    bool waitChanged = false;
    {
        std::lock_guard lock(core.mutex);
        for (GstElement* buffer : core.jitterBuffers) {
            const ReceivedKind kind = receivedKind(buffer);
            // A jitterbuffer not yet classified is left as is.
            if (kind == ReceivedKind::unknown)
                continue;
            guint latency = 0;
            g_object_get(buffer, "latency", &latency, nullptr);
            // Latency changes smaller than 100 ms and retry changes smaller than 10 ms are
            // ignored, so small round-trip swings do not reset the jitterbuffers every second.
            if (latency > wanted + 100 || latency + 100 < wanted) {
                g_object_set(buffer, "latency", wanted, nullptr);
                waitChanged = true;
            }
            if (kind == ReceivedKind::video && (retry > previousRetry + 10 || retry + 10 < previousRetry))
                g_object_set(buffer, "rtx-retry-timeout", gint(retry), nullptr);
        }
    }
    // Nobody reads the bus: the sinks learn the new wait here.
    if (waitChanged && !core.closed)
        gst_bin_recalculate_latency(GST_BIN(core.pipeline));
}

// Every second on the system clock's thread: the video we send follows the loss the peer's
// receiver reports for it, counted from the latest report block (webrtcbin's "fraction-lost"
// can read 0 while the losses climb). The round trip of any of our streams sets the wait for lost
// video: the link is one.
void adaptVideoBitrate(const std::shared_ptr<Core>& core, const GstStructure* stats)
{
    // Nothing adapts before video went out or without a stats reply.
    const guint32 ssrc = core->videoCounters->sentSsrc;
    if (!stats || ssrc == 0)
        return;
    double rtt = 0; // seconds
    const int fields = gst_structure_n_fields(stats);
    // Among remote-inbound-rtp reports with a positive round trip the first one found is taken,
    // and one about our video's SSRC replaces it.
    for (int i = 0; i < fields; ++i) {
        const GValue* value = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
        if (!GST_VALUE_HOLDS_STRUCTURE(value))
            continue;
        const GstStructure* report = gst_value_get_structure(value);
        GstWebRTCStatsType type = GstWebRTCStatsType(0);
        guint reportSsrc = 0;
        double reported = 0;
        if (gst_structure_get(report, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, "ssrc", G_TYPE_UINT, &reportSsrc, nullptr)
            && type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && gst_structure_get_double(report, "round-trip-time", &reported)
            && reported > 0 && (rtt == 0 || reportSsrc == ssrc))
            rtt = reported;
    }
    adaptReceiveLatency(*core, rtt);
    std::optional<LossFollowingBitrate::Report> received;
    {
        std::lock_guard lock(core->reportMutex);
        received = core->videoReport;
    }
    // Without a report block about our video only the receive latency adapts.
    if (!received)
        return;
    VideoCounters& counters = *core->videoCounters;
    // update tells whether the bitrate moved; the loss it saw is published in either case.
    const bool changed = core->videoBitrate.update(*received);
    counters.reportedLoss = core->videoBitrate.loss();
    if (!changed)
        return;
    const int next = core->videoBitrate.bitrate();
    counters.videoBitrate = next;
    std::lock_guard lock(core->mutex);
    for (GstElement* encoder : core->videoEncoders) {
        // vp8enc has target-bitrate in bit/s; x264enc has bitrate in kbit/s.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "target-bitrate"))
            g_object_set(encoder, "target-bitrate", gint(next), nullptr);
        else
            g_object_set(encoder, "bitrate", guint(next / 1000), nullptr);
    }
}

// Skips the tick while closed, before any video went out, or while the previous stats request is
// still out; otherwise asks webrtcbin for stats and adapts in the reply.
gboolean onBitrateTick(GstClock*, GstClockTime, GstClockID, gpointer data)
{
    const std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
    if (!core || core->closed || core->videoCounters->sentSsrc == 0 || core->statsPending.exchange(true))
        return TRUE;
    // A weak reference, so an outstanding stats reply never keeps the core alive; the reply clears
    // statsPending on success and on error alike.
    std::weak_ptr<Core> weak = core;
    GstPromise* promise = makePromise([weak](const GstStructure* reply, QString error) {
        const std::shared_ptr<Core> core = weak.lock();
        if (!core)
            return;
        if (error.isEmpty() && !core->closed)
            adaptVideoBitrate(core, reply);
        core->statsPending = false;
    });
    // The promise's reply arrives on webrtcbin's thread and runs adaptVideoBitrate there.
    g_signal_emit_by_name(core->webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
    return TRUE;
}

// Runs every half second on the system clock's thread while the connection lives.
gboolean onInactivityTick(GstClock*, GstClockTime, GstClockID, gpointer data)
{
    // A tick after the core is gone or closed changes nothing.
    const std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
    if (!core || core->closed)
        return TRUE;
    // Example: a 3000 ms timeout with the last packet 3.2 s ago while connected turns quiet on,
    // logs once and reports disconnected.
    const gint64 timeout = gint64(core->configuration.inactivityTimeoutMs) * 1000;
    bool changed = false;
    {
        std::lock_guard report(core->stateMutex);
        // While the agent is not connected, quiet is left as it is; onIceConnectionState clears it
        // when a pair succeeds.
        if (!isConnectedState(core->agentState))
            return TRUE;
        const bool quiet = g_get_monotonic_time() - core->lastInbound->load() > timeout;
        if (quiet != core->quiet) {
            core->quiet = quiet;
            changed = true;
        }
    }
    // Logged and reported after stateMutex is released, since reportIceState takes it itself.
    if (changed) {
        Log::line(core->quiet ? QStringLiteral("[WebRTC] Nothing arrived from the peer for %1 ms")
                                    .arg(core->configuration.inactivityTimeoutMs)
                              : QStringLiteral("[WebRTC] Packets from the peer arrive again"));
        reportIceState(*core);
    }
    return TRUE;
}

// libnice answers the peer's consent checks but checks none itself unless asked. Consent
// freshness is fixed when the agent is made (webrtcbin makes it without); where it cannot be
// set, keepalives that need a reply do the same: the agent fails once the peer stops answering
// them and nothing else arrives.
void askForConsent(GstElement* webrtc)
{
    // Without an ICE object nothing changes.
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    GObject* agent = nullptr;
    // The agent is read only where the ICE object has such a property; otherwise nothing changes.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    gst_object_unref(ice);
    if (!agent)
        return;
    // Only a boolean property writable after construction can be changed on the running agent.
    const auto settable = [agent](const char* name) {
        GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(agent), name);
        return property && (property->flags & G_PARAM_WRITABLE) && !(property->flags & G_PARAM_CONSTRUCT_ONLY)
            && property->value_type == G_TYPE_BOOLEAN;
    };
    if (settable("consent-freshness"))
        g_object_set(agent, "consent-freshness", TRUE, nullptr);
    else if (settable("keepalive-conncheck"))
        g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    g_object_unref(agent);
}

// Builds depayloader, h264parse for H264, decoder, videoconvert, an I420 capsfilter and the
// AppSinkBranch's element into a bin with only a sink ghost pad. Four probes share one
// ReceiveAudit: packets and key-frame asks on the depayloader's sink, depayloaded pictures on its
// src, decoded pictures on the decoder's src.
GstElement* videoReceiverChain(const QString& codec, const std::shared_ptr<AppSinkBranch>& frames,
                               const std::shared_ptr<VideoCounters>& counters)
{
    // Any codec other than H264 is handled as VP8; onPadAdded passes only codecs in videoReceive.
    GstElement* depay = make(codec == QLatin1String("H264") ? "rtph264depay" : "rtpvp8depay");
    GstElement* decoder = make(codec == QLatin1String("H264") ? "avdec_h264" : "vp8dec");
    if (depay) {
        // A picture that lost a packet retransmission could not bring back is not decoded: the
        // last whole one stays on screen, and the sender is asked for a key frame at once.
        g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    }
    QList<GstElement*> elements{depay};
    if (codec == QLatin1String("H264"))
        elements << make("h264parse");
    elements << decoder;
    GstElement* filter = make("capsfilter");
    GstSupport::CapsRef caps(gst_caps_from_string("video/x-raw,format=I420"));
    if (filter)
        g_object_set(filter, "caps", caps.get(), nullptr);
    elements << make("videoconvert") << filter << frames->element(); // the bin adds its own reference
    GstElement* bin = chainBin(elements, true, false);
    if (bin) {
        // Pictures are handed on when their sound plays (both at the time the sender stamped,
        // plus the pipeline's latency: the longest wait of the jitterbuffers), not as soon as
        // decoded: voice and picture stay in step however long a lost packet is waited for.
        g_object_set(frames->element(), "sync", TRUE, nullptr);
        // The probes are added only once the bin exists, since on failure its elements are already
        // released.
        auto audit = std::make_shared<ReceiveAudit>();
        audit->codec = codec;
        audit->counters = counters;
        addAuditProbe(depay, "sink", GST_PAD_PROBE_TYPE_BUFFER, onReceivedPacket, audit);
        addAuditProbe(depay, "sink", GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onKeyFrameAsked, audit);
        addAuditProbe(depay, "src", GST_PAD_PROBE_TYPE_BUFFER, onDepayloadedPicture, audit);
        addAuditProbe(decoder, "src", GST_PAD_PROBE_TYPE_BUFFER, onDecodedPicture, audit);
    }
    return bin;
}

// Builds rtpopusdepay, opusdec, convert, resample, the echo probe with a convert when still
// available, and autoaudiosink into a bin with only a sink ghost pad.
GstElement* audioReceiverChain(Core& core, const std::shared_ptr<RTCAudioTrack>& track)
{
    GstElement* decoder = make("opusdec");
    QList<GstElement*> elements{make("rtpopusdepay"), decoder, make("audioconvert"), make("audioresample")};
    GstElement* probe = nullptr;
    {
        // The first received track is what the echo canceller hears as far end.
        std::lock_guard lock(core.mutex);
        // Taken out under the lock, so only the first received audio track plays through the
        // probe; later tracks play without it.
        probe = std::exchange(core.echoProbe, nullptr);
    }
    if (probe)
        elements << probe << make("audioconvert");
    elements << make("autoaudiosink");
    GstElement* bin = chainBin(elements, true, false);
    if (probe)
        gst_object_unref(probe); // the bin holds it now (or it went with a failed chain)
    if (bin && decoder) {
        GstPad* pad = gst_element_get_static_pad(decoder, "src");
        // Counts decoded buffers on the track through a weak reference, so the chain never keeps
        // the track alive.
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                if (auto t = static_cast<std::weak_ptr<RTCAudioTrack>*>(data)->lock())
                    t->noteBufferReceived();
                return GST_PAD_PROBE_OK;
            },
            new std::weak_ptr<RTCAudioTrack>(track),
            [](gpointer data) { delete static_cast<std::weak_ptr<RTCAudioTrack>*>(data); });
        gst_object_unref(pad);
    }
    return bin;
}

// webrtcbin adds a src pad per received stream. Supported video or Opus audio gets a decoding
// chain and a track named by the m-line's msid; anything else, or a chain that could not be built,
// goes into a fakesink that consumes the stream without holding up the pipeline's state, and the
// delegate is not told.
void onPadAdded(GstElement*, GstPad* pad, gpointer data)
{
    Core& core = coreOf(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || core.closed)
        return;
    // The current caps are used when set, otherwise the pad is queried for them.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const QString kind = s ? QString::fromUtf8(gst_structure_get_string(s, "media")) : QString();
    const QString codec = s ? QString::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper() : QString();
    if (caps)
        gst_caps_unref(caps);

    // The remote side names its track and stream in the m-line's msid.
    guint mline = G_MAXUINT;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // The transceiver gives the m-line index used to find this stream's msid in the remote
    // description.
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_get(transceiver, "mlineindex", &mline, nullptr);
        gst_object_unref(transceiver);
    }
    QString remoteSdp;
    int serial = 0;
    {
        std::lock_guard lock(core.mutex);
        remoteSdp = core.remote ? core.remote->sdp : QString();
        serial = ++core.serial;
    }
    const SdpRef sdp(remoteSdp);
    const auto line = mediaLine(sdp.message, mline);
    // Fallback id: the third received pad, a video one without msid, becomes "remote-video-3".
    const QString trackId = line && !line->msidTrack.isEmpty() ? line->msidTrack
                                                               : QStringLiteral("remote-%1-%2").arg(kind).arg(serial);
    QList<RTCMediaStream> streams;
    // "-" as stream id means no stream, so the delegate gets an empty list.
    if (line && !line->msidStream.isEmpty() && line->msidStream != QLatin1String("-"))
        streams.append({line->msidStream});

    auto receiver = std::make_shared<RTCRtpReceiver>();
    receiver->receiverId = QStringLiteral("receiver-%1").arg(serial);
    std::shared_ptr<AppSinkBranch> frames;
    GstElement* chain = nullptr;
    // The video track gets frames from the appsink branch through a weak reference, so the chain
    // never keeps the track alive.
    if (kind == QLatin1String("video") && core.codecs.videoReceive.contains(codec)) {
        auto track = std::make_shared<RTCVideoTrack>(trackId, nullptr);
        std::weak_ptr<RTCVideoTrack> weak = track;
        frames = std::make_shared<AppSinkBranch>([weak](GstSample* sample) {
            if (auto t = weak.lock())
                t->deliverSample(sample);
        });
        chain = videoReceiverChain(codec, frames, core.videoCounters);
        receiver->track = track;
    } else if (kind == QLatin1String("audio") && codec == QLatin1String("OPUS")) {
        auto track = std::make_shared<RTCAudioTrack>(trackId, nullptr);
        chain = audioReceiverChain(core, track);
        receiver->track = track;
    }
    if (!chain) {
        chain = make("fakesink", {{"sync", "false"}, {"async", "false"}});
        receiver.reset();
    }
    // Added and brought to the pipeline's state before linking, so the chain already runs when
    // data flows from the pad.
    gst_bin_add(GST_BIN(core.pipeline), chain);
    gst_element_sync_state_with_parent(chain);
    GstPad* sink = gst_element_get_static_pad(chain, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    if (!receiver)
        return;

    RTCPeerConnection* owner = nullptr;
    std::shared_ptr<RTCPeerConnectionDelegate> delegate;
    {
        std::lock_guard lock(core.mutex);
        // When close ran meanwhile the chain stays in the pipeline and the delegate is not told.
        if (core.closed)
            return;
        // The pad reference lets onPadRemoved match the receiver; it is released there or in
        // close.
        core.receivers.push_back({receiver, GST_PAD(gst_object_ref(pad)), frames});
        owner = core.owner;
        delegate = core.delegate;
    }
    if (delegate)
        delegate->peerConnectionDidAddReceiver(owner, receiver, streams);
}

void onPadRemoved(GstElement*, GstPad* pad, gpointer data)
{
    Core& core = coreOf(data);
    std::shared_ptr<RTCRtpReceiver> receiver;
    RTCPeerConnection* owner = nullptr;
    std::shared_ptr<RTCPeerConnectionDelegate> delegate;
    {
        std::lock_guard lock(core.mutex);
        if (core.closed)
            return;
        // Pads that went to a fakesink have no receiver, so their removal reaches no delegate.
        for (auto it = core.receivers.begin(); it != core.receivers.end(); ++it) {
            if (it->pad == pad) {
                receiver = it->receiver;
                gst_object_unref(it->pad);
                core.receivers.erase(it);
                break;
            }
        }
        owner = core.owner;
        delegate = core.delegate;
    }
    if (receiver && delegate)
        delegate->peerConnectionDidRemoveReceiver(owner, receiver);
}

// Nobody pops the connection's bus: errors are logged where they happen, everything is dropped.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer)
{
    // Runs synchronously on the posting thread for every message.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        Log::line(QStringLiteral("[WebRTC] Media error in %1: %2")
                      .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))), GstSupport::messageText(message)));
    return GST_BUS_DROP;
}

// Each connection gets its own CoreRef, freed by freeCoreRef when the handler is disconnected.
void connectSignal(const std::shared_ptr<Core>& core, gpointer instance, const char* signal, GCallback callback)
{
    g_signal_connect_data(instance, signal, callback, new CoreRef{core}, freeCoreRef, GConnectFlags(0));
}

} // namespace

// ---- RTCPeerConnection -------------------------------------------------------------------

RTCPeerConnection::GstIceServers RTCPeerConnection::gstIceServers(const QList<RTCIceServer>& servers)
{
    GstIceServers result;
    static const QRegularExpression form(QStringLiteral("^(stuns?|turns?):([^?]+)(\\?.*)?$"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const RTCIceServer& server : servers) {
        for (const QString& url : server.urlStrings) {
            const auto match = form.match(url.trimmed());
            if (!match.hasMatch())
                continue;
            const QString scheme = match.captured(1).toLower();
            QString hostPort = match.captured(2);
            const QString query = match.captured(3);
            if (scheme.startsWith(QLatin1String("stun"))) {
                if (result.stunServer.isEmpty() && scheme == QLatin1String("stun")) {
                    const bool hasPort = hostPort.contains(QRegularExpression(QStringLiteral(":\\d+$")))
                        && !hostPort.endsWith(QLatin1Char(']'));
                    result.stunServer = QStringLiteral("stun://") + hostPort + (hasPort ? QString() : QStringLiteral(":3478"));
                }
                continue;
            }
            // A TURN server without both a username and a credential is skipped.
            if (!server.username || !server.credential)
                continue;
            result.turnServers.append(scheme + QStringLiteral("://")
                                      + QString::fromLatin1(QUrl::toPercentEncoding(*server.username))
                                      + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(*server.credential))
                                      + QLatin1Char('@') + hostPort + query);
        }
    }
    return result;
}

// Builds the pipeline around webrtcbin, applies bundle policy, ICE servers and local addresses,
// makes the echo probe, connects the handlers, starts the periodic watches and sets the pipeline
// playing. Without webrtcbin it returns with no pipeline and isValid() is false; if the pipeline
// cannot start, close() runs and webrtc is cleared, which also makes isValid() false.
RTCPeerConnection::RTCPeerConnection(const RTCConfiguration& configuration, const RTCCodecSupport& codecs)
    : m_core(std::make_shared<Core>())
{
    Core& core = *m_core;
    core.configuration = configuration;
    core.codecs = codecs;
    // Values outside 0..1 are clamped, so 2.0 drops every media packet and a negative value none.
    core.simulatedLoss = std::clamp(configuration.simulatedPacketLoss, 0.0, 1.0);
    core.owner = this;
    core.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!core.webrtc)
        return;
    core.pipeline = gst_pipeline_new(nullptr);
    // Sinking the floating reference makes the core the owner, released at the end of close.
    gst_object_ref_sink(core.pipeline);
    gst_bin_add(GST_BIN(core.pipeline), core.webrtc);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(core.pipeline));
    // Nothing pops this bus; the sync handler logs errors and drops every message.
    gst_bus_set_sync_handler(bus, onBusMessage, nullptr, nullptr);
    gst_object_unref(bus);

    // Balanced is used unless max-bundle or max-compat is asked for.
    GstWebRTCBundlePolicy bundle = GST_WEBRTC_BUNDLE_POLICY_BALANCED;
    if (configuration.bundlePolicy == RTCBundlePolicy::maxBundle)
        bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE;
    else if (configuration.bundlePolicy == RTCBundlePolicy::maxCompat)
        bundle = GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT;
    g_object_set(core.webrtc, "bundle-policy", bundle, nullptr);

    const GstIceServers ice = gstIceServers(configuration.iceServers);
    if (!ice.stunServer.isEmpty())
        g_object_set(core.webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : ice.turnServers) {
        gboolean added = FALSE;
        // A TURN URL webrtcbin rejects is left out without an error.
        g_signal_emit_by_name(core.webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    if (!configuration.localAddresses.isEmpty()) {
        GstWebRTCICE* agent = nullptr;
        g_object_get(core.webrtc, "ice-agent", &agent, nullptr);
        for (const QString& address : configuration.localAddresses) {
            gboolean added = FALSE;
            // Each address goes to the ICE agent; a rejected one is ignored.
            if (agent)
                g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(), &added);
        }
        if (agent)
            gst_object_unref(agent);
    }

    // The echo canceller of a sent microphone listens to what plays the received audio.
    core.echoProbeName = QStringLiteral("velmarinth-echo-probe-%1").arg(++echoProbeSerial);
    core.echoProbe = gst_element_factory_make("webrtcechoprobe", core.echoProbeName.toUtf8().constData());
    // The core holds this reference until audioReceiverChain takes the probe or close releases it.
    if (core.echoProbe)
        gst_object_ref_sink(core.echoProbe);

    // Each handler holds its own core reference, dropped when close disconnects it.
    connectSignal(m_core, core.webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate));
    connectSignal(m_core, core.webrtc, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState));
    connectSignal(m_core, core.webrtc, "pad-added", G_CALLBACK(onPadAdded));
    connectSignal(m_core, core.webrtc, "pad-removed", G_CALLBACK(onPadRemoved));
    connectSignal(m_core, core.pipeline, "deep-element-added", G_CALLBACK(onDeepElementAdded));
    // Set before the pipeline plays, while the agent has not started checking.
    askForConsent(core.webrtc);
    if (configuration.inactivityTimeoutMs > 0) {
        GstClock* clock = gst_system_clock_obtain();
        constexpr GstClockTime tick = 500 * GST_MSECOND;
        // First tick half a second from now; the callback holds only a weak reference.
        core.inactivityWatch = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock) + tick, tick);
        gst_clock_id_wait_async(core.inactivityWatch, onInactivityTick, new std::weak_ptr<Core>(m_core),
                                [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
        gst_object_unref(clock);
    }
    {
        GstClock* clock = gst_system_clock_obtain();
        // The bitrate tick runs every second whatever the inactivity setting.
        core.bitrateWatch = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock) + GST_SECOND, GST_SECOND);
        gst_clock_id_wait_async(core.bitrateWatch, onBitrateTick, new std::weak_ptr<Core>(m_core),
                                [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
        gst_object_unref(clock);
    }

    // A pipeline that cannot play leaves a closed connection: every later call reports it closed.
    if (gst_element_set_state(core.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        close();
        core.webrtc = nullptr;
    }
}

RTCPeerConnection::~RTCPeerConnection() { close(); }

// False after close, and false when webrtcbin was missing or the pipeline could not start.
bool RTCPeerConnection::isValid() const { return m_core->webrtc && !m_core->closed; }

const RTCConfiguration& RTCPeerConnection::configuration() const { return m_core->configuration; }

void RTCPeerConnection::setDelegate(std::shared_ptr<RTCPeerConnectionDelegate> delegate)
{
    std::lock_guard lock(m_core->mutex);
    m_core->delegate = std::move(delegate);
}

std::shared_ptr<RTCPeerConnectionDelegate> RTCPeerConnection::delegate() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->delegate;
}

// The state last reported to the delegate, after the quiet-peer adjustment, not the agent's raw
// state.
RTCIceConnectionState RTCPeerConnection::iceConnectionState() const { return RTCIceConnectionState(m_core->iceState.load()); }

std::optional<RTCSessionDescription> RTCPeerConnection::localDescription() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->local;
}

std::optional<RTCSessionDescription> RTCPeerConnection::remoteDescription() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->remote;
}

namespace {
// Video asks for lost packets again (NACK, answered with RTX) on both sides of the m-line.
// Key-frame requests (PLI, FIR) webrtcbin offers for video anyway.
void enableRetransmission(GstWebRTCRTPTransceiver* transceiver, const QString& kind)
{
    // Retransmission is negotiated only for video; audio never gets NACK.
    if (transceiver && kind == QLatin1String("video"))
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

// The transceivers webrtcbin holds, each with a reference the caller releases.
QList<GstWebRTCRTPTransceiver*> transceiversOf(GstElement* webrtc)
{
    QList<GstWebRTCRTPTransceiver*> list;
    GArray* array = nullptr;
    // The array's entries are borrowed; each is referenced before the array is released.
    g_signal_emit_by_name(webrtc, "get-transceivers", &array);
    for (guint i = 0; array && i < array->len; ++i)
        list.append(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(g_array_index(array, GstWebRTCRTPTransceiver*, i))));
    if (array)
        g_array_unref(array);
    return list;
}

// Asks webrtcbin for an offer or answer. In the reply the SDP is rewritten by withTrackIds with
// each sender's m-line, kind, transceiver name and msid, then handed to the handler, which runs on
// the thread answering the promise. The description is not applied here; the caller sets it as
// local itself.
void describe(const std::shared_ptr<Core>& core, bool offer, RTCPeerConnection::SessionDescriptionHandler handler)
{
    const char* field = offer ? "offer" : "answer";
    GstPromise* promise = makePromise([core, field, handler](const GstStructure* reply, QString error) {
        GstWebRTCSessionDescription* description = nullptr;
        if (error.isEmpty() && reply)
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        if (!description) {
            handler(std::nullopt, error.isEmpty() ? QStringLiteral("No session description was made") : error);
            return;
        }
        QList<SenderMsid> senders;
        // Fetched before the lock, so the transceiver list is read without core.mutex held.
        QList<GstWebRTCRTPTransceiver*> all = transceiversOf(core->webrtc);
        {
            std::lock_guard lock(core->mutex);
            for (const Core::Sender& s : core->senders) {
                SenderMsid sender;
                g_object_get(s.transceiver, "mlineindex", &sender.mline, nullptr);
                if (sender.mline == G_MAXUINT) // a first offer lists new transceivers in their order
                    sender.mline = guint(all.indexOf(s.transceiver));
                sender.kind = s.kind;
                sender.transceiverName = QString::fromUtf8(GST_OBJECT_NAME(s.transceiver));
                // Without stream ids "-" stands for no stream, as in "- track1".
                sender.msid = s.sender->streamIds.value(0, QStringLiteral("-")) + QLatin1Char(' ') + s.sender->track->trackId();
                senders.append(sender);
            }
        }
        for (GstWebRTCRTPTransceiver* transceiver : all)
            gst_object_unref(transceiver);
        // gst_sdp_message_as_text allocates the text, freed right after conversion.
        gchar* text = gst_sdp_message_as_text(description->sdp);
        RTCSessionDescription result{qstrcmp(field, "offer") == 0 ? RTCSdpType::offer : RTCSdpType::answer,
                                     withTrackIds(QString::fromUtf8(text), senders)};
        g_free(text);
        gst_webrtc_session_description_free(description);
        handler(result, QString());
    });
    // The promise's handler keeps the core alive until the reply comes.
    g_signal_emit_by_name(core->webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}
} // namespace

// For each kind the OfferToReceive constraints ask for but neither a track sends nor an earlier
// offer already receives, a receive-only transceiver with our preferences and payload types is
// added; the flag keeps a repeated offer from adding another.
void RTCPeerConnection::offerForConstraints(const RTCMediaConstraints& constraints, SessionDescriptionHandler handler)
{
    if (!isValid()) {
        handler(std::nullopt, QStringLiteral("The peer connection is closed"));
        return;
    }
    // Asked to receive a kind it does not send: a receive-only m-line for it.
    for (const QString& kind : {QStringLiteral("audio"), QStringLiteral("video")}) {
        const bool wanted = constraints.isTrue(QLatin1String(kind == QLatin1String("audio") ? kRTCMediaConstraintsOfferToReceiveAudio
                                                                                              : kRTCMediaConstraintsOfferToReceiveVideo));
        bool present = false;
        {
            std::lock_guard lock(m_core->mutex);
            present = kind == QLatin1String("audio") ? m_core->receivesAudio : m_core->receivesVideo;
            for (const Core::Sender& s : m_core->senders)
                present = present || s.kind == kind;
        }
        // Each kind is added at most once per connection.
        if (!wanted || present)
            continue;
        // For audio the video list is ignored and Opus alone is offered.
        GstCaps* caps = preferenceCaps(kind, m_core->codecs.videoReceive, true);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(m_core->webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        enableRetransmission(transceiver, kind);
        if (transceiver)
            gst_object_unref(transceiver);
        // Marked under the lock so later offers and the check above see it.
        std::lock_guard lock(m_core->mutex);
        (kind == QLatin1String("audio") ? m_core->receivesAudio : m_core->receivesVideo) = true;
    }
    describe(m_core, true, std::move(handler));
}

// The constraints are not used; what is answered follows the transceivers and the remote offer.
void RTCPeerConnection::answerForConstraints(const RTCMediaConstraints&, SessionDescriptionHandler handler)
{
    if (!isValid()) {
        handler(std::nullopt, QStringLiteral("The peer connection is closed"));
        return;
    }
    // m-lines of the offer that none of our tracks took were given transceivers without
    // preferences, which would accept any codec offered: only ours are answered.
    QString remoteSdp;
    {
        std::lock_guard lock(m_core->mutex);
        remoteSdp = m_core->remote ? m_core->remote->sdp : QString();
    }
    // Without a remote description mediaLine finds no m-line, so no preferences are set.
    const SdpRef sdp(remoteSdp);
    for (GstWebRTCRTPTransceiver* transceiver : transceiversOf(m_core->webrtc)) {
        GstCaps* preferences = nullptr;
        guint mline = G_MAXUINT;
        // Transceivers with preferences, those of our tracks, keep them; others whose m-line is
        // audio or video get ours without payload types, so the offer's numbers are answered.
        g_object_get(transceiver, "codec-preferences", &preferences, "mlineindex", &mline, nullptr);
        const auto line = mediaLine(sdp.message, mline);
        if (line)
            enableRetransmission(transceiver, line->kind);
        // A preference reference read out is released at once; only whether it existed matters.
        if (preferences) {
            gst_caps_unref(preferences);
        } else if (line && (line->kind == QLatin1String("audio") || line->kind == QLatin1String("video"))) {
            GstCaps* caps = preferenceCaps(line->kind, m_core->codecs.videoReceive, false);
            g_object_set(transceiver, "codec-preferences", caps, nullptr);
            gst_caps_unref(caps);
        }
        gst_object_unref(transceiver);
    }
    describe(m_core, false, std::move(handler));
}

namespace {
// Rejects text that does not parse or has no m-line before reaching webrtcbin. On success the
// description is stored with what is derived from it (local: mids for candidates; remote: video
// payload types for classifying jitterbuffers), linkSenders runs, and only then the handler, so a
// caller continuing from the handler finds every sender linked that could be.
void setDescription(const std::shared_ptr<Core>& core, bool local, const RTCSessionDescription& description,
                    RTCPeerConnection::CompletionHandler handler)
{
    // A description without any m-line is rejected like unparsable text.
    GstSDPMessage* sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp) != GST_SDP_OK || !sdp
        || gst_sdp_message_medias_len(sdp) == 0) {
        if (sdp)
            gst_sdp_message_free(sdp);
        handler(QStringLiteral("The session description is not valid SDP"));
        return;
    }
    // The new description takes ownership of the parsed message, so sdp is not freed separately.
    GstWebRTCSessionDescription* gstDescription = gst_webrtc_session_description_new(gstType(description.type), sdp);
    GstPromise* promise = makePromise([core, local, description, handler](const GstStructure*, QString error) {
        // On error nothing is stored and linkSenders does not run; the handler gets webrtcbin's
        // error text.
        if (error.isEmpty()) {
            {
                std::lock_guard lock(core->mutex);
                if (local) {
                    core->local = description;
                    core->localMids = midsOf(description.sdp);
                } else {
                    core->remote = description;
                    core->videoPayloadTypes = videoPayloadTypesOf(description.sdp);
                }
            }
            // Runs after the store, so it reads the description just set.
            linkSenders(core);
        }
        handler(error);
    });
    g_signal_emit_by_name(core->webrtc, local ? "set-local-description" : "set-remote-description", gstDescription,
                          promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gstDescription);
}
} // namespace

void RTCPeerConnection::setLocalDescription(const RTCSessionDescription& description, CompletionHandler handler)
{
    if (!isValid()) {
        handler(QStringLiteral("The peer connection is closed"));
        return;
    }
    setDescription(m_core, true, description, std::move(handler));
}

void RTCPeerConnection::setRemoteDescription(const RTCSessionDescription& description, CompletionHandler handler)
{
    if (!isValid()) {
        handler(QStringLiteral("The peer connection is closed"));
        return;
    }
    setDescription(m_core, false, description, std::move(handler));
}

// An empty candidate marks the end of remote candidates and succeeds with nothing added. Otherwise
// the text must begin with "candidate:" after an optional "a=" and name a non-negative m-line;
// with a remote description known, the index must be one of its m-lines. The handler reports only
// these checks; the agent's own verdict is not awaited.
void RTCPeerConnection::addIceCandidate(const RTCIceCandidate& candidate, CompletionHandler handler)
{
    if (!isValid()) {
        handler(QStringLiteral("The peer connection is closed"));
        return;
    }
    // Surrounding whitespace is removed, so a candidate of blanks counts as the end marker.
    QString line = candidate.sdp.trimmed();
    if (line.isEmpty()) {
        handler(QString()); // the end of the remote candidates: nothing to add
        return;
    }
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    if (!line.startsWith(QLatin1String("candidate:")) || candidate.sdpMLineIndex < 0) {
        handler(QStringLiteral("The ICE candidate is malformed"));
        return;
    }
    {
        std::lock_guard lock(m_core->mutex);
        // Without a remote description the index cannot be checked and the candidate is passed on
        // as it is.
        if (m_core->remote) {
            const SdpRef sdp(m_core->remote->sdp);
            if (sdp.message && guint(candidate.sdpMLineIndex) >= gst_sdp_message_medias_len(sdp.message)) {
                handler(QStringLiteral("The ICE candidate names no m-line of the remote description"));
                return;
            }
        }
    }
    // Example: index 2 against a description with two m-lines is rejected above; index 1 reaches
    // the agent here.
    g_signal_emit_by_name(m_core->webrtc, "add-ice-candidate", guint(candidate.sdpMLineIndex), line.toUtf8().constData());
    handler(QString());
}

// Requests a sink pad whose transceiver gets our codec preferences, with our payload types, and
// the sendrecv direction; the sender id is the transceiver's name. The encoding chain is built
// later by linkSenders; the pad and transceiver references stay in the core until close.
std::shared_ptr<RTCRtpSender> RTCPeerConnection::addTrack(const std::shared_ptr<RTCMediaStreamTrack>& track,
                                                          const QStringList& streamIds)
{
    if (!isValid() || !track)
        return nullptr;
    const QString kind = track->kind();
    // Each track gets its own request pad and so its own transceiver and m-line.
    GstPad* pad = gst_element_request_pad_simple(m_core->webrtc, "sink_%u");
    if (!pad)
        return nullptr;
    // The pad's msid is the first stream id, or "-" for none; withTrackIds later puts the track id
    // beside it.
    g_object_set(pad, "msid", streamIds.value(0, QStringLiteral("-")).toUtf8().constData(), nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    // Without a transceiver the pad is given back and no sender is made.
    if (!transceiver) {
        gst_element_release_request_pad(m_core->webrtc, pad);
        gst_object_unref(pad);
        return nullptr;
    }
    // For audio the video list is ignored and Opus alone is preferred.
    GstCaps* caps = preferenceCaps(kind, m_core->codecs.videoSend, true);
    g_object_set(transceiver, "codec-preferences", caps, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                 nullptr);
    gst_caps_unref(caps);
    enableRetransmission(transceiver, kind);

    auto sender = std::make_shared<RTCRtpSender>();
    sender->senderId = QString::fromUtf8(GST_OBJECT_NAME(transceiver));
    sender->track = track;
    sender->streamIds = streamIds;
    std::lock_guard lock(m_core->mutex);
    // Unlinked until linkSenders fills chain, codec and the camera consumer.
    m_core->senders.push_back({sender, kind, pad, transceiver, {}, nullptr, nullptr, 0});
    return sender;
}

QList<std::shared_ptr<RTCRtpReceiver>> RTCPeerConnection::receivers() const
{
    QList<std::shared_ptr<RTCRtpReceiver>> list;
    std::lock_guard lock(m_core->mutex);
    for (const Core::Receiver& r : m_core->receivers)
        list.append(r.receiver);
    return list;
}

// Only linked senders appear, keyed by track id; a sender not yet linked or refused by the answer
// is absent.
QMap<QString, QString> RTCPeerConnection::sendCodecs() const
{
    QMap<QString, QString> codecs;
    std::lock_guard lock(m_core->mutex);
    for (const Core::Sender& s : m_core->senders)
        if (s.chain)
            codecs.insert(s.sender->track->trackId(), s.codec);
    return codecs;
}

// The counters are atomics read without a lock; the retransmission sums read webrtcbin's elements
// under the mutex, so close cannot release them meanwhile.
RTCVideoStatistics RTCPeerConnection::videoStatistics() const
{
    const VideoCounters& c = *m_core->videoCounters;
    RTCVideoStatistics stats;
    stats.framesDecoded = c.framesDecoded;
    stats.damagedFramesDecoded = c.damagedFramesDecoded;
    stats.packetsLost = c.packetsLost;
    stats.keyFrameRequestsSent = c.keyFrameRequestsSent;
    stats.keyFrameRequestsAnswered = c.keyFrameRequestsAnswered;
    stats.keyFrameRequestsReceived = c.keyFrameRequestsReceived;
    stats.keyFrameRequestsHonoured = c.keyFrameRequestsHonoured;
    stats.keyFramesSent = c.keyFramesSent;
    stats.videoBitrate = c.videoBitrate;
    stats.reportedLoss = c.reportedLoss;
    std::lock_guard lock(m_core->mutex);
    const auto sum = [](const std::vector<GstElement*>& elements, const char* property) {
        quint64 total = 0;
        for (GstElement* e : elements) {
            guint value = 0;
            g_object_get(e, property, &value, nullptr);
            total += value;
        }
        return total;
    };
    // Asks the guard dropped never reached rtprtxsend, so they are added to what it counted.
    stats.nacksReceived = sum(m_core->rtxSenders, "num-rtx-requests") + m_core->repeatedAsksIgnored;
    stats.retransmissionsSent = sum(m_core->rtxSenders, "num-rtx-packets");
    stats.nacksSent = sum(m_core->rtxReceivers, "num-rtx-requests");
    stats.retransmissionsReceived = sum(m_core->rtxReceivers, "num-rtx-packets");
    return stats;
}

// Blocks the caller until webrtcbin answers. Each top-level structure becomes one map of fields;
// numeric, boolean, enum and string fields are converted, enums by their nick, and fields of any
// other type are skipped.
QMap<QString, QVariantMap> RTCPeerConnection::statistics() const
{
    QMap<QString, QVariantMap> reports;
    if (!isValid())
        return reports;
    // A plain promise: it is waited for here rather than handled in a callback.
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(m_core->webrtc, "get-stats", nullptr, promise);
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED && gst_promise_get_reply(promise)) {
        gst_structure_foreach(
            gst_promise_get_reply(promise),
            [](GQuark id, const GValue* value, gpointer data) -> gboolean {
                if (!GST_VALUE_HOLDS_STRUCTURE(value))
                    return TRUE;
                QVariantMap fields;
                gst_structure_foreach(
                    gst_value_get_structure(value),
                    [](GQuark name, const GValue* field, gpointer into) -> gboolean {
                        QVariant converted;
                        // Matched by fundamental type, so enum and flag subtypes reach the generic
                        // cases.
                        switch (G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(field))) {
                        case G_TYPE_INT: converted = g_value_get_int(field); break;
                        case G_TYPE_UINT: converted = g_value_get_uint(field); break;
                        case G_TYPE_INT64: converted = qint64(g_value_get_int64(field)); break;
                        case G_TYPE_UINT64: converted = quint64(g_value_get_uint64(field)); break;
                        case G_TYPE_DOUBLE: converted = g_value_get_double(field); break;
                        case G_TYPE_BOOLEAN: converted = bool(g_value_get_boolean(field)); break;
                        // An enum value without a registered nick falls back to its number.
                        case G_TYPE_ENUM: { // by its nick, as "inbound-rtp"
                            GEnumClass* type = static_cast<GEnumClass*>(g_type_class_ref(G_VALUE_TYPE(field)));
                            const GEnumValue* known = g_enum_get_value(type, g_value_get_enum(field));
                            converted = known ? QVariant(QString::fromUtf8(known->value_nick)) : QVariant(g_value_get_enum(field));
                            g_type_class_unref(type);
                            break;
                        }
                        case G_TYPE_STRING: converted = QString::fromUtf8(g_value_get_string(field)); break;
                        default: return TRUE;
                        }
                        static_cast<QVariantMap*>(into)->insert(QString::fromUtf8(g_quark_to_string(name)), converted);
                        return TRUE;
                    },
                    &fields);
                static_cast<QMap<QString, QVariantMap>*>(data)->insert(QString::fromUtf8(g_quark_to_string(id)), fields);
                return TRUE;
            },
            &reports);
    }
    gst_promise_unref(promise);
    return reports;
}

// Runs once; a second call returns at once. Senders, receivers and the delegate are taken out
// under the lock, camera frames and received frames are stopped, the pipeline stops, the handlers
// are disconnected (dropping their core references), the watches are unscheduled, and our element
// references are released before the pipeline. The Core itself lives on while probes or pending
// promises still hold it.
void RTCPeerConnection::close()
{
    Core& core = *m_core;
    // The exchange makes concurrent calls safe to repeat: only the first goes on.
    if (core.closed.exchange(true))
        return;
    std::vector<Core::Sender> senders;
    std::vector<Core::Receiver> receivers;
    {
        std::lock_guard lock(core.mutex);
        senders = std::move(core.senders);
        receivers = std::move(core.receivers);
        // Cleared after the move, so the core's lists are surely empty whatever a moved-from
        // vector holds.
        core.senders.clear();
        core.receivers.clear();
        core.owner = nullptr;
        core.delegate.reset();
    }
    // No camera frame is pushed once this returns.
    for (Core::Sender& s : senders)
        if (s.videoSource)
            s.videoSource->removeConsumer(s.consumer);
    // Disconnecting the appsink branches stops received frames from reaching their tracks.
    for (Core::Receiver& r : receivers)
        if (r.frames)
            r.frames->disconnect();
    if (core.pipeline) {
        // Streaming stops before the handlers are disconnected.
        gst_element_set_state(core.pipeline, GST_STATE_NULL);
        // Drops the handlers' references to the shared state.
        for (GCallback callback : {G_CALLBACK(onIceCandidate), G_CALLBACK(onIceConnectionState), G_CALLBACK(onPadAdded),
                                   G_CALLBACK(onPadRemoved)})
            g_signal_handlers_disconnect_matched(core.webrtc, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                 reinterpret_cast<gpointer>(callback), nullptr);
        g_signal_handlers_disconnect_matched(core.pipeline, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(G_CALLBACK(onDeepElementAdded)), nullptr);
    }
    // Unscheduling stops further ticks; their weak references are freed by the destroy notifies
    // given at scheduling.
    for (GstClockID* watch : {&core.inactivityWatch, &core.bitrateWatch}) {
        if (*watch) {
            gst_clock_id_unschedule(*watch);
            gst_clock_id_unref(std::exchange(*watch, nullptr));
        }
    }
    // The pad and transceiver references taken in addTrack, released only after the pipeline
    // stopped.
    for (Core::Sender& s : senders) {
        gst_object_unref(s.sinkPad);
        gst_object_unref(s.transceiver);
    }
    for (Core::Receiver& r : receivers)
        gst_object_unref(r.pad);
    {
        std::lock_guard lock(core.mutex);
        // The references taken in onDeepElementAdded and linkSenders, released under the lock as
        // they were kept.
        for (auto* list : {&core.rtxSenders, &core.rtxReceivers, &core.jitterBuffers, &core.videoEncoders}) {
            for (GstElement* e : *list)
                gst_object_unref(e);
            list->clear();
        }
    }
    // Set directly; the delegate was already removed and hears nothing.
    core.iceState = int(RTCIceConnectionState::closed);
    // A probe no received audio track took is still held here and released.
    if (core.echoProbe)
        gst_object_unref(std::exchange(core.echoProbe, nullptr));
    if (core.pipeline)
        gst_object_unref(std::exchange(core.pipeline, nullptr));
}
