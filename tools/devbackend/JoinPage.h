#pragma once

#include <QByteArray>

// The browser page at "/join/<id>": takes the camera and microphone, joins the session's
// signaling channel as "guest" (or as "host" with "?participant=host", which makes the offer,
// for browser-to-browser comparisons), answers the host's offer, trickles ICE candidates, shows
// the host's video, and reports its connection state and what it receives, in the page and to
// "POST /join/<id>/status" every quarter second.
namespace JoinPage {
QByteArray html();
}
