/*
 * Serves one self-contained page whose script joins a call as host or guest. It fetches ICE
 * servers from /api/turn-credentials and ignores any failure there, then takes the camera and
 * microphone; if that fails it records the error and stops. Next it opens a WebSocket at /signal,
 * carrying the session id and role. The host sends an offer as soon as the socket opens, and the
 * guest answers it; ICE candidates that arrive before the remote description are queued and added
 * afterwards. Every 250 ms the script gathers RTP statistics, the heard audio level and frozen
 * time into one state object, shows it as JSON and POSTs it to /join/<id>/status, ignoring
 * failures.
 */
#include "JoinPage.h"

namespace JoinPage {

// Returns the same bytes on every call; nothing is filled in per session. The script instead takes
// the session id from the second path segment of its own URL, so "/join/abc%20x" splits into "",
// "join", "abc%20x" and decodes to "abc x". The page is the host only when the participant query
// value is exactly "host"; any other value, or none, makes it a guest.
QByteArray html()
{
    // The raw literal lets the page keep its quotes and backslashes unescaped. A guest that has
    // counted earlier guest pages of the same link waits 3000 ms before answering an offer, and it
    // skips the offer if any answer is seen meanwhile. If it has no earlier guests, or already has
    // a remote description, it answers at once, closing any connected peer connection first.
    // frozenMs adds every gap over 200 ms between drawn frames, plus the current gap if it is over
    // 200 ms: frames at 0, 100 and 450 ms, checked at 800 ms, give 350 + 350 = 700.
    return QByteArrayLiteral(R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Velmarinth — join session</title>
<style>
  body { margin: 0; background: #0d0d0f; color: #e8e8ea; font: 14px system-ui, sans-serif; }
  main { display: grid; gap: 12px; padding: 16px; }
  #remote { width: 100%; max-height: 75vh; background: #000; border-radius: 8px; }
  #local { width: 200px; background: #000; border-radius: 6px; }
  #status { white-space: pre; font-family: monospace; color: #9a9aa2; }
</style>
</head>
<body>
<main>
  <video id="remote" autoplay playsinline muted></video>
  <video id="local" autoplay playsinline muted></video>
  <div id="status">Starting…</div>
</main>
<script>
"use strict";
const sessionId = decodeURIComponent(location.pathname.split("/")[2] || "");
const query = new URLSearchParams(location.search);
const participant = query.get("participant") === "host" ? "host" : "guest";
const statusUrl = "/join/" + encodeURIComponent(sessionId) + "/status";
const state = {
  participant, tab: query.get("tab") || undefined, signaling: "connecting", iceConnectionState: "new", connectionState: "new",
  offerAt: null, connectedAt: null, setupMs: null, ended: false, error: null,
  videoFramesDecoded: 0, videoFramesReceived: 0, videoFrameWidth: 0, videoFrameHeight: 0,
  videoFramesPerSecond: 0, audioPacketsReceived: 0, audioLevel: 0, renderedFrames: 0, sentOffer: false, sentAnswer: false,
  earlierGuests: 0,
  // How the video copes with the link: what this page received (and asked for) and what it sent
  // (and was asked for), from the browser's statistics; frozenMs sums the gaps over 200 ms
  // between frames drawn.
  videoPacketsLost: 0, videoFramesDropped: 0, videoKeyFramesDecoded: 0, videoFreezeCount: 0, videoFreezesSeconds: 0,
  videoNackCount: 0, videoPliCount: 0, videoFirCount: 0, videoRetransmittedReceived: 0, frozenMs: 0,
  sentVideoNackCount: 0, sentVideoPliCount: 0, sentVideoFirCount: 0, sentVideoRetransmitted: 0, sentVideoKeyFrames: 0
};
window.velmarinthStatus = state;
let pc = null, ws = null, localStream = null, iceServers = [], remoteDescriptionSet = false;
const pendingCandidates = [];
// Pages of the same link opened earlier and still there (the relay tells a guest of no later
// ones): one of them may be on the call, and an offer it answers is not for this page.
let earlierGuests = 0, weighing = null, answeredElsewhere = false;
const leaveToEarlierPageMs = 3000;

function now() { return performance.now(); }
function fail(error) { state.error = String(error && error.message || error); show(); }
function send(type, payload) {
  if (!ws || ws.readyState !== WebSocket.OPEN) return;
  ws.send(JSON.stringify(payload === undefined ? { type } : { type, payload }));
}
function show() {
  document.getElementById("status").textContent = JSON.stringify(state, null, 2);
}

let lastDrawnAt = null, frozenBeforeMs = 0;
function frozenMs() {
  const still = lastDrawnAt === null ? 0 : now() - lastDrawnAt;
  return frozenBeforeMs + (still > 200 ? still : 0);
}

function countRenderedFrames(video) {
  if (!video.requestVideoFrameCallback) return;
  const tick = () => {
    const at = now();
    if (lastDrawnAt !== null && at - lastDrawnAt > 200) frozenBeforeMs += at - lastDrawnAt;
    lastDrawnAt = at;
    state.renderedFrames++;
    video.requestVideoFrameCallback(tick);
  };
  video.requestVideoFrameCallback(tick);
}

function makePeerConnection() {
  pc = new RTCPeerConnection({ iceServers });
  for (const track of localStream.getTracks()) pc.addTrack(track, localStream);
  pc.onicecandidate = (event) => {
    const c = event.candidate;
    if (!c || !c.candidate) return;
    const payload = { sdpMLineIndex: c.sdpMLineIndex, candidate: c.candidate };
    if (c.sdpMid !== null && c.sdpMid !== undefined) payload.sdpMid = c.sdpMid;
    send("ice-candidate", payload);
  };
  pc.ontrack = (event) => {
    if (event.track.kind === "audio") { listenTo(event.track); return; }
    if (event.track.kind !== "video") return;
    const video = document.getElementById("remote");
    video.srcObject = event.streams[0] || new MediaStream([event.track]);
    countRenderedFrames(video);
  };
  pc.oniceconnectionstatechange = () => {
    state.iceConnectionState = pc.iceConnectionState;
    if ((pc.iceConnectionState === "connected" || pc.iceConnectionState === "completed") && state.connectedAt === null) {
      state.connectedAt = now();
      if (state.offerAt !== null) state.setupMs = state.connectedAt - state.offerAt;
    }
    if (["disconnected", "failed", "closed"].includes(pc.iceConnectionState) && state.connectedAt !== null)
      state.ended = true;
    show();
  };
  pc.onconnectionstatechange = () => { state.connectionState = pc.connectionState; show(); };
}

async function addPendingCandidates() {
  while (pendingCandidates.length) {
    try { await pc.addIceCandidate(pendingCandidates.shift()); } catch (e) { fail(e); }
  }
}

function onOffer(sdp) {
  if (participant !== "guest") return;
  clearTimeout(weighing);
  weighing = null;
  if ((pc && pc.remoteDescription) || earlierGuests === 0) { answerOffer(sdp); return; }
  // An earlier page answers at once; this one takes the offer only if none did.
  answeredElsewhere = false;
  weighing = setTimeout(() => {
    weighing = null;
    if (!answeredElsewhere) answerOffer(sdp);
    else if (!pc) pendingCandidates.length = 0;
  }, leaveToEarlierPageMs);
}

async function answerOffer(sdp) {
  try {
    state.offerAt = now();
    // A host that made a fresh connection (we came back, or it restarted) sends a fresh offer:
    // it is answered on a fresh connection too. Candidates seen so far belonged to the old one.
    if (pc && pc.remoteDescription) {
      pc.close();
      pc = null;
      remoteDescriptionSet = false;
      pendingCandidates.length = 0;
      state.connectedAt = null;
      state.setupMs = null;
      state.ended = false;
    }
    if (!pc) makePeerConnection();
    const answering = pc;
    await pc.setRemoteDescription({ type: "offer", sdp });
    if (pc !== answering) return;
    remoteDescriptionSet = true;
    await addPendingCandidates();
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    if (pc !== answering) return;
    send("answer", answer.sdp);
    state.sentAnswer = true;
  } catch (e) { fail(e); }
}

async function onAnswer(sdp) {
  if (participant === "guest") { answeredElsewhere = true; return; } // another page of the link
  if (!pc || remoteDescriptionSet) return;
  try {
    await pc.setRemoteDescription({ type: "answer", sdp });
    remoteDescriptionSet = true;
    await addPendingCandidates();
  } catch (e) { fail(e); }
}

async function onCandidate(payload) {
  if (!payload || typeof payload.candidate !== "string") return;
  const candidate = { candidate: payload.candidate, sdpMLineIndex: payload.sdpMLineIndex };
  if (typeof payload.sdpMid === "string") candidate.sdpMid = payload.sdpMid;
  if (!pc || !remoteDescriptionSet) { pendingCandidates.push(candidate); return; }
  try { await pc.addIceCandidate(candidate); } catch (e) { fail(e); }
}

async function makeOffer() {
  try {
    makePeerConnection();
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    state.offerAt = now();
    send("offer", offer.sdp);
    state.sentOffer = true;
  } catch (e) { fail(e); }
}

function openSignaling() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  ws = new WebSocket(scheme + location.host + "/signal?session=" + encodeURIComponent(sessionId)
                     + "&participant=" + participant);
  ws.onopen = () => { state.signaling = "open"; show(); if (participant === "host") makeOffer(); };
  ws.onclose = () => { state.signaling = "closed"; show(); };
  ws.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    if (!message || typeof message.type !== "string") return;
    if (message.type === "offer" && typeof message.payload === "string") onOffer(message.payload);
    else if (message.type === "answer" && typeof message.payload === "string") onAnswer(message.payload);
    else if (message.type === "ice-candidate") onCandidate(message.payload);
    else if (message.type === "participant-joined" && message.payload && message.payload.id === "guest") earlierGuests++;
    else if (message.type === "participant-left" && message.payload === "guest") earlierGuests = Math.max(0, earlierGuests - 1);
    state.earlierGuests = earlierGuests;
  };
}

// The level of what the page hears from the host (RMS of the latest samples), without playing it.
let analyser = null;
function listenTo(track) {
  try {
    const context = new AudioContext();
    analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
    context.resume();
  } catch (e) { analyser = null; }
}

function heardLevel() {
  if (!analyser) return 0;
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  let sum = 0;
  for (const v of samples) sum += v * v;
  return Math.sqrt(sum / samples.length);
}

async function collectStats() {
  state.audioLevel = heardLevel();
  state.frozenMs = frozenMs();
  if (pc) {
    try {
      const stats = await pc.getStats();
      stats.forEach((report) => {
        if (report.type === "outbound-rtp" && report.kind === "video") {
          state.sentVideoNackCount = report.nackCount || 0;
          state.sentVideoPliCount = report.pliCount || 0;
          state.sentVideoFirCount = report.firCount || 0;
          state.sentVideoRetransmitted = report.retransmittedPacketsSent || 0;
          state.sentVideoKeyFrames = report.keyFramesEncoded || 0;
          return;
        }
        if (report.type !== "inbound-rtp") return;
        if (report.kind === "video") {
          state.videoFramesDecoded = report.framesDecoded || 0;
          state.videoFramesReceived = report.framesReceived || 0;
          state.videoFrameWidth = report.frameWidth || 0;
          state.videoFrameHeight = report.frameHeight || 0;
          state.videoFramesPerSecond = report.framesPerSecond || 0;
          state.videoPacketsLost = report.packetsLost || 0;
          state.videoFramesDropped = report.framesDropped || 0;
          state.videoKeyFramesDecoded = report.keyFramesDecoded || 0;
          state.videoFreezeCount = report.freezeCount || 0;
          state.videoFreezesSeconds = report.totalFreezesDuration || 0;
          state.videoNackCount = report.nackCount || 0;
          state.videoPliCount = report.pliCount || 0;
          state.videoFirCount = report.firCount || 0;
          state.videoRetransmittedReceived = report.retransmittedPacketsReceived || 0;
        } else if (report.kind === "audio") {
          state.audioPacketsReceived = report.packetsReceived || 0;
        }
      });
    } catch (e) { /* the connection went away */ }
  }
  show();
  fetch(statusUrl, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(state) })
    .catch(() => {});
}

async function start() {
  try {
    const reply = await fetch("/api/turn-credentials");
    if (reply.ok) iceServers = (await reply.json()).iceServers || [];
  } catch (e) { /* STUN and relays are optional on a local backend */ }
  try {
    localStream = await navigator.mediaDevices.getUserMedia({
      audio: true, video: { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } } });
    document.getElementById("local").srcObject = localStream;
  } catch (e) { fail(e); return; }
  openSignaling();
  setInterval(collectStats, 250);
  collectStats();
}
start();
</script>
</body>
</html>
)HTML");
}

} // namespace JoinPage
