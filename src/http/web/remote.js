// SPDX-FileCopyrightText: 2026 The Telvaro developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The web remote: a card per set and per group, built from what telvarod
// says (the sets, their state, the words each command takes), kept current
// over /api/events. Every control sends the command line in its
// data-command through the same API any script uses.
"use strict";

const tokenKey = "telvaro.token";
let token = localStorage.getItem(tokenKey) || "";
let vocabulary = null;
let socket = null;
let retryMs = 1000;
const sets = new Map(); // id -> the set as last told

// A token in the URL fragment (never sent to any server) is kept and taken out of the address bar.
function takeTokenFromFragment() {
  const m = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (!m) return false;
  token = decodeURIComponent(m[1]);
  localStorage.setItem(tokenKey, token);
  history.replaceState(null, "", location.pathname + location.search);
  return true;
}
takeTokenFromFragment();
// A link with a token followed while the page is open changes only the fragment: start again with it.
window.addEventListener("hashchange", () => { if (takeTokenFromFragment()) location.reload(); });

function el(tag, attributes, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes || {})) {
    if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

function headers() {
  return token ? { Authorization: "Bearer " + token } : {};
}

function status(text) {
  document.getElementById("connection").textContent = text;
}

async function api(path, options) {
  const response = await fetch(path, Object.assign({ headers: headers(), cache: "no-store" }, options || {}));
  if (response.status === 401) {
    askForToken(token ? "That token was not accepted." : "");
    throw new Error("a valid token is needed");
  }
  let body = null;
  try { body = await response.json(); } catch (e) { body = null; }
  return { status: response.status, body };
}

function askForToken(why) {
  const form = document.getElementById("login");
  form.hidden = false;
  document.getElementById("login-error").textContent = why;
  document.getElementById("token").focus();
}

document.getElementById("login").addEventListener("submit", (event) => {
  event.preventDefault();
  token = document.getElementById("token").value.trim();
  localStorage.setItem(tokenKey, token);
  document.getElementById("login").hidden = true;
  start();
});

// A result in words, as its card shows it.
function resultWords(r) {
  const reason = r.reason ? ": " + r.reason : "";
  switch (r.outcome) {
    case "ok": return "done" + (r.volume !== undefined ? " (volume " + r.volume + ")" : "");
    case "refused": return "refused by the set" + (r.reply ? " (" + r.reply + ")" : "");
    case "unexpected": return "answered, but not with a number";
    case "no-reply": return "no reply from the set";
    case "not-open": return "not sent" + reason;
    case "skipped": return "not sent: an earlier command failed";
    case "line-lost": return "the line went away" + reason;
    case "busy": return "busy: " + (r.waiting || "too many") + " commands wait already; not sent";
    case "usage": return "refused" + reason;
    default: return (r.outcome || "no answer") + reason;
  }
}

function showResult(card, text, failed) {
  const line = card.querySelector(".result");
  line.textContent = text;
  line.classList.toggle("failed", failed);
}

async function send(card, command) {
  const set = card.dataset.set;
  const group = card.dataset.group;
  const path = set ? "/api/sets/" + encodeURIComponent(set) + "/cmd" : "/api/groups/" + encodeURIComponent(group) + "/cmd";
  showResult(card, command + ": sending…", false);
  let answer;
  try {
    answer = await api(path, { method: "POST", body: command, headers: Object.assign({ "Content-Type": "text/plain" }, headers()) });
  } catch (e) {
    showResult(card, command + ": not sent: " + e.message, true);
    return;
  }
  const results = Array.isArray(answer.body) ? answer.body : answer.body ? [answer.body] : [];
  if (!results.length) {
    showResult(card, command + ": " + ((answer.body && answer.body.error) || "HTTP " + answer.status), true);
    return;
  }
  const failed = results.some((r) => r.outcome !== "ok");
  const words = group
    ? results.map((r) => r.set + ": " + resultWords(r)).join("; ")
    : results.map(resultWords).join("; ");
  showResult(card, command + ": " + words, failed);
}

function button(label, command, title) {
  return el("button", { type: "button", "data-command": command, title: title || command }, label);
}

function row(label, field, ...controls) {
  const r = el("div", { class: "row" }, el("span", { class: "label" }, label));
  if (field) r.append(el("output", { "data-field": field }, "–"));
  r.append(...controls);
  return r;
}

function volumeSlider() {
  const [low, high] = vocabulary.volume;
  const slider = el("input", { type: "range", min: low, max: high, value: low, "aria-label": "volume", "data-command": "volume " + low });
  slider.addEventListener("input", () => slider.setAttribute("data-command", "volume " + slider.value));
  slider.addEventListener("change", () => send(slider.closest("[data-set],[data-group]"), slider.dataset.command));
  return slider;
}

function channelEntry() {
  const band = el("select", { "aria-label": "band" }, ...vocabulary.band.map((b) => el("option", { value: b }, b)));
  const number = el("input", { type: "number", min: 0, max: 999, value: 1, "aria-label": "channel number" });
  const go = button("Go", "channel " + vocabulary.band[vocabulary.band.length - 1] + " 1");
  const update = () => go.setAttribute("data-command", "channel " + band.value + " " + number.value);
  band.value = vocabulary.band[vocabulary.band.length - 1];
  band.addEventListener("change", update);
  number.addEventListener("input", update);
  update();
  return [band, number, go];
}

function controls(isGroup) {
  const parts = [
    row("Power", isGroup ? null : "power", button("On", "power on", "power on"), button("Off", "power off", "power off")),
    row("Input", isGroup ? null : "input", ...vocabulary.input.map((i) => button(i, "input " + i))),
    row("Volume", isGroup ? null : "volume", button("−", "volume -1", "volume down"), volumeSlider(), button("+", "volume +1", "volume up")),
    row("Mute", isGroup ? null : "mute", button("On", "mute on", "mute on"), button("Off", "mute off", "mute off")),
    row("Channel", isGroup ? null : "channel", button("−", "channel down", "channel down"), button("+", "channel up", "channel up")),
    row("Band", isGroup ? null : "band", ...channelEntry()),
  ];
  // Every other command of telvarod's table, with its words.
  const shown = new Set(["power", "input", "mute"]);
  const more = el("details", {}, el("summary", {}, "More"),
    ...vocabulary.commands.filter((c) => !shown.has(c.command)).map((c) => c.choices.length
      ? row(c.title, isGroup ? null : c.command, ...c.choices.map((w) => button(w, c.command + " " + w)))
      : row(c.title, null, button(c.title, c.command))));
  if (!isGroup) {
    more.append(row("Read", null, button("Volume", "volume", "read the volume")),
      row("Line", "link"), row("Updated", "updated"));
  }
  parts.push(more);
  return parts;
}

function setCard(s) {
  const card = el("article", { class: "card", "data-set": s.set, "aria-label": s.name },
    el("h2", {}, s.name, " ", s.name === s.set ? "" : el("span", { class: "id" }, s.set)),
    el("p", { class: "availability" }, el("span", { "data-field": "availability" }, s.availability), " ", el("span", { "data-field": "reason" }, "")),
    ...controls(false),
    el("p", { class: "result", role: "status", "aria-live": "polite" }));
  return card;
}

function groupCard(name, members) {
  return el("article", { class: "card group", "data-group": name, "aria-label": "group " + name },
    el("h2", {}, "Group " + name),
    el("p", { class: "members" }, members.join(", ")),
    ...controls(true),
    el("p", { class: "result", role: "status", "aria-live": "polite" }));
}

function fieldText(value) {
  return value === undefined || value === null || value === "" ? "–" : String(value);
}

function update(s) {
  sets.set(s.set, s);
  const card = document.querySelector('[data-set="' + CSS.escape(s.set) + '"]');
  if (!card) return;
  card.classList.toggle("online", s.availability === "online");
  card.classList.toggle("offline", s.availability !== "online");
  card.querySelector('[data-field="availability"]').textContent = s.availability;
  card.querySelector('[data-field="reason"]').textContent = s.availability === "online" ? "" : s.reason || "";
  const state = s.state || {};
  for (const out of card.querySelectorAll("output[data-field]")) {
    out.textContent = fieldText(state[out.dataset.field]);
  }
  const slider = card.querySelector('input[type="range"]');
  if (typeof state.volume === "number" && document.activeElement !== slider) {
    slider.value = state.volume;
    slider.setAttribute("data-command", "volume " + slider.value);
  }
}

function render(list) {
  const setsBox = document.getElementById("sets");
  const groupsBox = document.getElementById("groups");
  setsBox.replaceChildren(...list.map(setCard));
  const groups = new Map();
  for (const s of list) for (const g of s.groups || []) groups.set(g, (groups.get(g) || []).concat(s.set));
  groupsBox.replaceChildren(...[...groups.entries()].sort().map(([g, m]) => groupCard(g, m)));
  groupsBox.hidden = groups.size === 0;
  for (const s of list) update(s);
}

document.addEventListener("click", (event) => {
  const control = event.target.closest("button[data-command]");
  if (!control) return;
  const card = control.closest("[data-set],[data-group]");
  if (card) send(card, control.dataset.command);
});

function listen() {
  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const query = token ? "?access_token=" + encodeURIComponent(token) : "";
  socket = new WebSocket(scheme + location.host + "/api/events" + query);
  socket.onopen = () => { retryMs = 1000; status("live"); };
  socket.onmessage = (event) => {
    let m;
    try { m = JSON.parse(event.data); } catch (e) { return; }
    if (m.type === "sets") render(m.sets);
    else if (m.type === "set") update(m.set);
  };
  socket.onclose = () => {
    status("not live: connecting again in " + Math.round(retryMs / 1000) + " s");
    setTimeout(listen, retryMs);
    retryMs = Math.min(retryMs * 2, 30000);
  };
}

async function start() {
  try {
    const v = await api("/api/vocabulary");
    vocabulary = v.body;
    const s = await api("/api/sets");
    render(s.body);
    status("connected");
  } catch (e) {
    status("not connected: " + e.message);
    return;
  }
  if (!socket) listen();
}

start();
