/*
 * Supplies the monitor page as one string literal, so the returned pointer stays valid for the
 * life of the program and nothing is formatted per request. In the browser, refresh() fetches
 * /status and passes the reply to show(), which fills the tiles, then the table through
 * showClients() and the chart through drawChart(). The script reads the reply's fields by name, so
 * renaming one in the JSON means changing it here too. kMonitorPagePolicy admits inline script and
 * style, and an external script or stylesheet added here would be blocked.
 */
#include "tools/server/monitor/MonitorPage.h"

namespace nuvix {
namespace server {

// Names from clients reach the page only through textContent, never as
// markup.
const char* MonitorPage() {
    // The raw literal ends at the closing mark with the PAGE tag, so that sequence must not occur
    // in the page. refresh() sets its timer after success and failure alike, so polls do not
    // overlap and the page recovers by itself. duration(93784) gives "1d 2h". axisMax starts at 1
    // to keep log10 away from zero and rounds 230 up to 300. The client axis ends on a multiple of
    // 4, 5 clients giving 8, so its grid labels are whole numbers. line() aligns values to the
    // right: 60 samples of 300 start at slot 240, with the newest under "now".
    return R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>nuvix-server</title>
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 0; padding: 16px 24px; color: #1d2330; background: #f6f7f9; }
  h1 { font-size: 18px; margin: 0 0 12px; }
  h1 small { font-weight: normal; color: #667; }
  .tiles { display: flex; gap: 12px; flex-wrap: wrap; margin-bottom: 16px; }
  .tile { background: #fff; border: 1px solid #dde1e7; border-radius: 6px; padding: 8px 14px; min-width: 120px; }
  .tile b { display: block; font-size: 22px; font-variant-numeric: tabular-nums; }
  .tile span { color: #667; font-size: 12px; }
  #chart { background: #fff; border: 1px solid #dde1e7; border-radius: 6px; display: block; }
  .legend { margin: 6px 0 16px; font-size: 12px; color: #445; }
  .legend i { display: inline-block; width: 12px; height: 3px; margin: 0 4px 3px 12px; vertical-align: middle; }
  table { border-collapse: collapse; background: #fff; border: 1px solid #dde1e7; min-width: 640px; }
  th, td { padding: 4px 10px; border-bottom: 1px solid #eceef2; text-align: left; font-variant-numeric: tabular-nums; }
  th { background: #eef0f4; font-weight: 600; }
  td.n { text-align: right; }
  #state { color: #667; font-size: 12px; margin-left: 8px; }
  #state.bad { color: #b00020; }
</style>
</head>
<body>
<h1>nuvix-server <small id="version"></small><span id="state">connecting</span></h1>
<div class="tiles">
  <div class="tile"><b id="in">-</b><span>messages in /s</span></div>
  <div class="tile"><b id="out">-</b><span>messages out /s</span></div>
  <div class="tile"><b id="clients">-</b><span>clients</span></div>
  <div class="tile"><b id="drops">-</b><span>drops /s</span></div>
  <div class="tile"><b id="uptime">-</b><span>uptime</span></div>
  <div class="tile"><b id="backbone">-</b><span>backbone</span></div>
</div>
<canvas id="chart" width="900" height="220"></canvas>
<div class="legend"><i style="background:#2b6cb0"></i>in /s<i style="background:#2f9e44"></i>out /s<i
  style="background:#c92a2a"></i>drops /s<i style="background:#9c6ade"></i>clients (right axis)</div>
<table>
  <thead><tr><th>id</th><th>address</th><th>user</th><th>subscriptions</th><th>queued bytes</th><th>age</th></tr></thead>
  <tbody id="rows"></tbody>
</table>
<p id="more"></p>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const series = [["messages_in", "#2b6cb0"], ["messages_out", "#2f9e44"], ["drops", "#c92a2a"]];

function duration(seconds) {
  seconds = Math.floor(seconds);
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24, m = Math.floor(seconds / 60) % 60;
  if (d > 0) return d + "d " + h + "h";
  if (h > 0) return h + "h " + m + "m";
  if (m > 0) return m + "m " + (seconds % 60) + "s";
  return seconds + "s";
}

function last(values) { return values.length ? values[values.length - 1] : 0; }

function cell(row, text, numeric) {
  const td = document.createElement("td");
  td.textContent = String(text);
  if (numeric) td.className = "n";
  row.appendChild(td);
}

function showClients(status) {
  const rows = $("rows");
  const fresh = document.createDocumentFragment();
  for (const c of status.clients) {
    const tr = document.createElement("tr");
    cell(tr, c.id, true);
    cell(tr, c.address, false);
    cell(tr, c.user || "(not logged in)", false);
    cell(tr, c.subscriptions, true);
    cell(tr, c.queued_bytes, true);
    cell(tr, duration(c.age_seconds), true);
    fresh.appendChild(tr);
  }
  rows.replaceChildren(fresh);
  $("more").textContent = status.clients_not_listed > 0 ? "and " + status.clients_not_listed + " more clients" : "";
}

function axisMax(values) {
  let top = 1;
  for (const v of values) top = Math.max(top, v);
  const step = Math.pow(10, Math.floor(Math.log10(top)));
  return Math.ceil(top / step) * step;
}

function line(ctx, values, count, x0, width, y0, height, top, color) {
  ctx.strokeStyle = color;
  ctx.lineWidth = 2;
  ctx.beginPath();
  values.forEach((v, i) => {
    const x = x0 + width * (count - values.length + i) / Math.max(1, count - 1);
    const y = y0 + height - height * v / top;
    if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
  });
  ctx.stroke();
}

function drawChart(rates) {
  const canvas = $("chart"), ctx = canvas.getContext("2d");
  const count = 300, x0 = 56, y0 = 12, width = canvas.width - x0 - 56, height = canvas.height - y0 - 28;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  const top = axisMax([].concat(rates.messages_in, rates.messages_out, rates.drops));
  const clientTop = Math.max(4, Math.ceil(Math.max(0, ...rates.clients) / 4) * 4);
  ctx.font = "11px system-ui, sans-serif";
  ctx.fillStyle = "#667";
  ctx.strokeStyle = "#eceef2";
  ctx.lineWidth = 1;
  for (let i = 0; i <= 4; ++i) {
    const y = y0 + height * i / 4;
    ctx.beginPath(); ctx.moveTo(x0, y); ctx.lineTo(x0 + width, y); ctx.stroke();
    ctx.textAlign = "right"; ctx.fillText(String(Math.round(top * (4 - i) / 4)), x0 - 6, y + 4);
    ctx.textAlign = "left"; ctx.fillText(String(Math.round(clientTop * (4 - i) / 4)), x0 + width + 6, y + 4);
  }
  ctx.textAlign = "center";
  for (let m = 0; m <= 5; ++m) ctx.fillText(m === 0 ? "now" : "-" + m + " min", x0 + width - width * m / 5, y0 + height + 18);
  for (const [name, color] of series) line(ctx, rates[name], count, x0, width, y0, height, top, color);
  line(ctx, rates.clients, count, x0, width, y0, height, clientTop, "#9c6ade");
}

function show(status) {
  const r = status.rates;
  $("version").textContent = status.version;
  $("in").textContent = last(r.messages_in);
  $("out").textContent = last(r.messages_out);
  $("drops").textContent = last(r.drops);
  $("clients").textContent = status.clients_connected;
  $("uptime").textContent = duration(status.uptime_seconds);
  $("backbone").textContent = status.backbone === null ? "none"
      : status.backbone.kind + (status.backbone.connected ? " up" : " down");
  showClients(status);
  drawChart(r);
}

async function refresh() {
  try {
    const reply = await fetch("/status", { cache: "no-store" });
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    show(await reply.json());
    $("state").textContent = "live";
    $("state").className = "";
  } catch (e) {
    $("state").textContent = "no answer from the server";
    $("state").className = "bad";
  }
  setTimeout(refresh, 1000);
}
refresh();
</script>
</body>
</html>
)PAGE";
}

}  // namespace server
}  // namespace nuvix
