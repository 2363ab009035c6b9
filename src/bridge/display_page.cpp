#include "bridge/display_page.hpp"

namespace tallyvane::bridge {

// The script updates the page in the message handler itself, so a datagram shows in the same
// animation frame as its arrival.
const std::string_view kDisplayPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tallyvane reference display</title>
<style>
html, body { margin: 0; height: 100%; }
body { background: #05070a; color: #f4f6f8; font-family: "Liberation Sans", Arial, Helvetica, sans-serif;
  display: flex; flex-direction: column; align-items: center; justify-content: center; gap: 2vh; }
body.overlay { background: transparent; text-shadow: 0 0 0.4vh #000, 0 0 1.2vh #000; }
.board { display: grid; grid-template-columns: 1fr auto 1fr; align-items: center; gap: 3vw;
  background: rgba(16, 20, 28, 0.92); border: 0.3vh solid #2b3442; border-radius: 2vh; padding: 3vh 4vw; }
.num { font-family: "Liberation Mono", "DejaVu Sans Mono", monospace; font-variant-numeric: tabular-nums; }
.team { text-align: center; }
.team h2 { margin: 0; font-size: 4vh; letter-spacing: 0.4vh; color: #9fb3c8; font-weight: 600; }
.score { font-size: 16vh; font-weight: 700; line-height: 1.1; color: #ffd23f; }
.middle { text-align: center; }
#mainClock { font-size: 18vh; font-weight: 700; line-height: 1; }
.running #mainClock { color: #6cf08a; }
.stopped #mainClock { color: #ff6b5e; }
.period { font-size: 4.5vh; color: #cfd8e3; }
#mainClockIsRunning { display: inline-block; font-size: 3vh; padding: 0.3vh 1.2vh; border-radius: 1vh; margin-top: 1vh;
  border: 0.25vh solid currentColor; }
.running #mainClockIsRunning { color: #6cf08a; }
.stopped #mainClockIsRunning { color: #ff6b5e; }
.penalties { display: grid; grid-template-columns: auto auto; gap: 1.5vw; justify-content: center;
  font-size: 5vh; margin-top: 1.5vh; color: #ffb1a8; }
.penalties span { min-width: 5ch; height: 1.2em; line-height: 1.2em; text-align: center;
  border-bottom: 0.2vh solid #3a4556; }
.notes { font-size: 2.6vh; text-align: center; min-height: 7vh; }
#feedStatus { color: #ffd23f; }
#connection { color: #9fb3c8; font-size: 2vh; }
#broken { color: #ff6b5e; font-family: "Liberation Mono", monospace; font-size: 2.2vh; max-width: 90vw;
  overflow-wrap: anywhere; }
#broken:empty, #feedStatus:empty { display: none; }
.overlay #connection { display: none; }  /* not for the broadcast; the feed's status still shows */
</style>
</head>
<body class="stopped">
<div class="board" aria-live="off">
  <div class="team">
    <h2>HOME</h2>
    <div id="scoreHome" class="score num"></div>
    <div class="penalties num"><span id="penHome1"></span><span id="penHome2"></span></div>
  </div>
  <div class="middle">
    <div id="mainClock" class="num"></div>
    <div class="period">Period <span id="period" class="num"></span></div>
    <div id="mainClockIsRunning"></div>
  </div>
  <div class="team">
    <h2>AWAY</h2>
    <div id="scoreAway" class="score num"></div>
    <div class="penalties num"><span id="penAway1"></span><span id="penAway2"></span></div>
  </div>
</div>
<div class="notes">
  <div id="feedStatus">waiting for the feed</div>
  <div id="broken"></div>
  <div id="connection">connecting</div>
</div>
<script>
"use strict";
(function () {
  const members = ["mainClock", "mainClockIsRunning", "penAway1", "penAway2", "penHome1", "penHome2", "period",
                   "scoreAway", "scoreHome"];
  const silentAfterMs = 2000;  // two of the feed's one-second intervals
  const show = (id, text) => { const e = document.getElementById(id); if (e.textContent !== text) e.textContent = text; };
  if (new URLSearchParams(location.search).has("overlay")) document.body.classList.add("overlay");

  // Seconds as a game clock shows them: 1200 is "20:00", 5 is "0:05".
  function clock(seconds) {
    const sign = seconds < 0 ? "-" : "";
    const s = Math.abs(seconds);
    return sign + Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
  }

  // The state, or null when the datagram is not exactly the feed's nine members.
  function stateOf(text) {
    let value;
    try { value = JSON.parse(text); } catch (e) { return null; }
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    const keys = Object.keys(value);
    if (keys.length !== members.length || !members.every((m) => keys.includes(m))) return null;
    for (const m of members) {
      const ok = m === "mainClockIsRunning" ? typeof value[m] === "boolean" : Number.isInteger(value[m]);
      if (!ok) return null;
    }
    return value;
  }

  // A binary datagram's bytes as text: ASCII as it is, every other byte as \xNN.
  function escapeBytes(bytes) {
    let out = "";
    for (const b of bytes) {
      if (b === 0x22 || b === 0x5c) out += "\\" + String.fromCharCode(b);
      else if (b >= 0x20 && b < 0x7f) out += String.fromCharCode(b);
      else out += "\\x" + b.toString(16).padStart(2, "0");
    }
    return '"' + out + '"';
  }

  function draw(state) {
    show("mainClock", clock(state.mainClock));
    show("period", String(state.period));
    show("scoreHome", String(state.scoreHome));
    show("scoreAway", String(state.scoreAway));
    for (const m of ["penHome1", "penHome2", "penAway1", "penAway2"]) show(m, state[m] === 0 ? "" : clock(state[m]));
    show("mainClockIsRunning", state.mainClockIsRunning ? "running" : "stopped");
    document.body.classList.toggle("running", state.mainClockIsRunning);
    document.body.classList.toggle("stopped", !state.mainClockIsRunning);
    show("broken", "");
  }

  let lastArrival = null;
  function arrived(data) {
    lastArrival = performance.now();
    show("feedStatus", "");
    if (typeof data === "string") {
      const state = stateOf(data);
      if (state) return draw(state);
      return show("broken", "broken datagram: " + JSON.stringify(data));
    }
    show("broken", "broken datagram: " + escapeBytes(new Uint8Array(data)));
  }

  setInterval(() => {
    if (lastArrival === null) return show("feedStatus", "waiting for the feed");
    const silent = performance.now() - lastArrival;
    show("feedStatus", silent >= silentAfterMs ? "feed silent for " + Math.floor(silent / 1000) + " s" : "");
  }, 250);

  // Back again by itself when the bridge restarts: a quarter second, then twice as long each
  // time up to four seconds, and from a quarter second again once connected.
  let retryMs = 250;
  function connect() {
    const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/feed");
    socket.binaryType = "arraybuffer";
    socket.onopen = () => { retryMs = 250; show("connection", "connected"); };
    socket.onmessage = (event) => arrived(event.data);
    socket.onclose = () => {
      show("connection", "reconnecting");
      setTimeout(connect, retryMs);
      retryMs = Math.min(retryMs * 2, 4000);
    };
  }
  connect();
})();
</script>
</body>
</html>
)html";

}  // namespace tallyvane::bridge
