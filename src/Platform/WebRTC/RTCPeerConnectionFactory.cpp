/*
 * Checks which GStreamer elements the machine has, and builds peer connections, sources and tracks
 * from that. haveElements makes sure GStreamer is initialised and then looks up each element by
 * name. The encoder and decoder factories turn those checks into codec lists.
 * RTCPeerConnectionFactory combines the two lists once, at construction, so every connection it
 * makes gets the same RTCCodecSupport. peerConnection first checks for the transport and
 * encryption elements, then drops any connection that failed to set itself up.
 */
#include "Platform/WebRTC/RTCPeerConnectionFactory.h"

#include "Platform/Capture/GstSupport.h"

#include <gst/gst.h>

namespace {
// True only when every named element is registered. It stops at the first one missing, and an
// empty list yields true.
bool haveElements(std::initializer_list<const char*> factories)
{
    GstSupport::ensureInitialized();
    for (const char* name : factories) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory)
            return false;
        // gst_element_factory_find returns a reference, which is released here because only the
        // element's presence matters.
        gst_object_unref(factory);
    }
    return true;
}
} // namespace

QString RTCMediaConstraints::value(const QString& key) const
{
    // Tests with contains rather than value, so a mandatory key set to an empty string still
    // overrides the optional one.
    if (mandatory.contains(key))
        return mandatory.value(key);
    return optional.value(key);
}

bool RTCInitializeSSL()
{
    return haveElements({"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "dtlsdec", "srtpenc", "srtpdec"});
}

QStringList RTCDefaultVideoEncoderFactory::supportedCodecs() const
{
    QStringList codecs;
    // The order of appends is the preference order, so VP8 ranks before H264.
    if (haveElements({"vp8enc", "rtpvp8pay"}))
        codecs << QStringLiteral("VP8");
    if (haveElements({"x264enc", "rtph264pay"}))
        codecs << QStringLiteral("H264");
    return codecs;
}

QStringList RTCDefaultVideoDecoderFactory::supportedCodecs() const
{
    QStringList codecs;
    if (haveElements({"vp8dec", "rtpvp8depay"}))
        codecs << QStringLiteral("VP8");
    // H264 counts as decodable only when the decoder, the parser and the depayloader are all
    // present.
    if (haveElements({"avdec_h264", "h264parse", "rtph264depay"}))
        codecs << QStringLiteral("H264");
    return codecs;
}

RTCPeerConnectionFactory::RTCPeerConnectionFactory(RTCDefaultVideoEncoderFactory encoderFactory,
                                                   RTCDefaultVideoDecoderFactory decoderFactory)
{
    const QStringList decodable = decoderFactory.supportedCodecs();
    // videoReceive takes every decodable codec. videoSend keeps the encoder's order but drops any
    // codec that cannot be decoded: with an encoder list of VP8, H264 and a decoder list of VP8
    // alone, videoSend is just VP8.
    m_codecs.videoReceive = decodable;
    // A sending m-line also receives: only codecs both ways are offered on it.
    for (const QString& codec : encoderFactory.supportedCodecs())
        if (decodable.contains(codec))
            m_codecs.videoSend << codec;
}

std::unique_ptr<RTCPeerConnection> RTCPeerConnectionFactory::peerConnection(
    const RTCConfiguration& configuration, const RTCMediaConstraints&,
    std::shared_ptr<RTCPeerConnectionDelegate> delegate) const
{
    // DTLS-SRTP is always on here, so the key-agreement constraint needs nothing.
    if (!RTCInitializeSSL())
        return nullptr;
    std::unique_ptr<RTCPeerConnection> connection(new RTCPeerConnection(configuration, m_codecs));
    // When the connection failed to set itself up, the unique_ptr destroys it here and the caller
    // gets nullptr.
    if (!connection->isValid())
        return nullptr;
    // With a null delegate the connection has none until setDelegate is called.
    if (delegate)
        connection->setDelegate(std::move(delegate));
    return connection;
}

std::shared_ptr<RTCAudioSource> RTCPeerConnectionFactory::audioSource(const RTCMediaConstraints& constraints) const
{
    return std::make_shared<RTCAudioSource>(constraints);
}

std::shared_ptr<RTCAudioTrack> RTCPeerConnectionFactory::audioTrack(std::shared_ptr<RTCAudioSource> source,
                                                                    const QString& trackId) const
{
    return std::make_shared<RTCAudioTrack>(trackId, std::move(source));
}

std::shared_ptr<RTCVideoSource> RTCPeerConnectionFactory::videoSource() const
{
    return std::make_shared<RTCVideoSource>();
}

std::shared_ptr<RTCVideoTrack> RTCPeerConnectionFactory::videoTrack(std::shared_ptr<RTCVideoSource> source,
                                                                    const QString& trackId) const
{
    return std::make_shared<RTCVideoTrack>(trackId, std::move(source));
}
