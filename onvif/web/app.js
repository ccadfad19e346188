// SPDX-License-Identifier: MIT
// The camera's page: cards built from the layer's description of its
// controls and day/night (/api/controls: forms, ranges, labels, units),
// filled from the one state isp-onvif keeps (/api/state), set through
// /api/set as lines the description composes, kept current by the event
// stream. Nothing here names a control, a range or a label.
'use strict';

const $ = (id) => document.getElementById(id);
const HEADERS = { 'Content-Type': 'application/json', 'X-Requested-With': 'qzadv-isp' };
let described = null; // /api/controls
let state = null; // /api/state, the last one applied
let canChange = false;
let canSave = false;
let views = []; // one a control, and one a form of day/night

async function api(path, body) {
  const r = await fetch(path, body === undefined ? { cache: 'no-store' }
    : { method: 'POST', headers: HEADERS, body: JSON.stringify(body), cache: 'no-store' });
  let json = {};
  try {
    json = await r.json();
  } catch (e) {
    json = { message: `HTTP ${r.status}` };
  }
  return { status: r.status, json };
}

function status(text) {
  $('status').textContent = text;
}

function element(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}

const labelOf = (arg) => (arg.shown_unit ? `${arg.label} (${arg.shown_unit})` : arg.label);
const isNumber = (arg) => !arg.words && !arg.offered;

// A value for people: a word's label, or the number with its unit.
function valueText(arg, v) {
  if (arg.words) return arg.word_labels[arg.words.indexOf(v)] ?? String(v);
  if (arg.min === 0 && arg.max === 1) return String(v) === '1' ? 'on' : 'off';
  return arg.shown_unit ? `${v} ${arg.shown_unit}` : String(v);
}

// Whether an owner's forms differ in more than their word (the exposure's
// limits and fixed values, white balance's presets), so that a setting
// names its form; contrast's two forms take the same value.
const formsDiffer = (owner) => new Set(owner.forms.map((f) => f.args.map((a) => `${a.name}:${a.role}`).join())).size > 1;

// A setting ({form, args}) for people, by its owner's description.
function settingText(owner, setting, named) {
  if (!setting) return 'as at start-up';
  const form = owner.forms.find((f) => f.word === setting.form) || owner.forms[0];
  const parts = form.args.map((a, i) => {
    const v = valueText(a, setting.args[i]);
    return a.label === owner.label || a.words ? v : `${a.label} ${v}`;
  });
  if (named && form.label) parts.unshift(form.label);
  return parts.join(', ');
}

// One input for an argument: a slider with its number, a choice, a box.
function argInput(view, arg) {
  const id = `c-${view.owner.name}-${view.key}-${arg.name.toLowerCase()}`;
  const label = element('label', { for: id });
  const row = element('div', { class: isNumber(arg) && !(arg.min === 0 && arg.max === 1) ? 'row number' : 'row' }, [label]);
  const input = { arg, row, label, dirty: false, fields: [] };
  const changed = (now) => {
    input.dirty = true;
    if (now) send(view);
  };
  if (arg.words || arg.offered) {
    const values = arg.words || arg.offered.map(String);
    const names = arg.words ? arg.word_labels : values;
    const select = element('select', { id, onchange: () => changed(true) },
      values.map((v, i) => element('option', { value: v, text: names[i] ?? v })));
    row.append(select);
    input.fields = [select];
    input.get = () => select.value;
    input.set = (v) => (select.value = String(v));
  } else if (arg.min === 0 && arg.max === 1) {
    const box = element('input', { id, type: 'checkbox', onchange: () => changed(true) });
    row.append(box);
    input.fields = [box];
    input.get = () => (box.checked ? '1' : '0');
    input.set = (v) => (box.checked = String(v) === '1');
  } else {
    const number = element('input', { id: `${id}-number`, type: 'number', min: arg.min, max: arg.max, step: 1,
      oninput: () => changed(false), onchange: () => {
        if (slider) slider.value = number.value;
        changed(true);
      } });
    let slider = null;
    if (arg.max - arg.min <= 3600) {
      // A slider applies as it moves; its number box says the value.
      slider = element('input', { id, type: 'range', min: arg.min, max: arg.max, oninput: () => {
        number.value = slider.value;
        changed(true);
      } });
      row.append(slider);
    } else {
      number.id = id;
    }
    row.append(number);
    input.fields = slider ? [slider, number] : [number];
    input.number = number;
    input.slider = slider;
    input.get = () => number.value.trim(); // what was typed: a slider clamps
    input.set = (v) => {
      number.value = v;
      if (slider) slider.value = v;
    };
  }
  input.busy = () => input.dirty || input.fields.includes(document.activeElement);
  return input;
}

// A block of settings of one owner: a control with its forms, or one form
// of day/night. `key` names it among its owner's blocks.
function makeView(owner, forms, key) {
  const box = element('fieldset', { class: 'control', id: `control-${owner.name}${key ? '-' + key : ''}` });
  const view = { owner, forms, key, box, form: null, args: {}, inUse: null, sending: false, again: false };
  if (forms.length > 1) {
    const id = `c-${owner.name}-form`;
    const select = element('select', { id, onchange: () => {
      view.formDirty = true;
      showForm(view, select.value);
      send(view);
    } }, forms.map((f) => element('option', { value: f.word, text: f.label || f.word })));
    box.append(element('div', { class: 'row' }, [element('label', { for: id, text: `${owner.label}: mode` }), select]));
    view.form = select;
  }
  for (const f of forms) {
    for (const a of f.args) {
      if (view.args[a.name]) continue; // one input a name, whatever the form
      view.args[a.name] = argInput(view, a);
      box.append(view.args[a.name].row);
    }
  }
  view.inUse = element('p', { class: 'in-use' });
  view.unsaved = element('p', { class: 'note unsaved' });
  view.elsewhere = element('p', { class: 'elsewhere', 'aria-live': 'polite' });
  view.error = element('p', { class: 'error', id: `error-${owner.name}${key ? '-' + key : ''}`, 'aria-live': 'polite' });
  box.append(view.inUse, view.unsaved, view.elsewhere, view.error);
  showForm(view, forms[0].word);
  return view;
}

const formOf = (view, word) => view.forms.find((f) => f.word === word) || view.forms[0];
const wordOf = (view) => (view.form ? view.form.value : view.forms[0].word);

// Only the arguments of the form in force show, labelled for their role in it.
function showForm(view, word) {
  const f = formOf(view, word);
  for (const input of Object.values(view.args)) {
    const arg = f.args.find((a) => a.name === input.arg.name);
    input.row.hidden = !arg;
    if (!arg) continue;
    input.shown = arg;
    input.label.textContent = labelOf(arg);
    if (input.slider) input.number.setAttribute('aria-label', `${labelOf(arg)}, as a number`);
  }
}

// The line the view's inputs give, or the message of the first one out of range.
function lineOf(view) {
  const word = wordOf(view);
  const f = formOf(view, word);
  const args = [];
  for (const a of f.args) {
    const v = view.args[a.name].get();
    if (isNumber(a) && !(/^\d+$/.test(v) && Number(v) >= a.min && Number(v) <= a.max)) {
      return { message: `${labelOf(a)}: a whole number from ${a.min} to ${a.max}` };
    }
    args.push(v);
  }
  return { line: [view.owner.name, ...(word !== '-' ? [word] : []), ...args].join(' ') };
}

// At most one request a block in flight; a move made meanwhile goes next.
async function send(view) {
  if (view.sending) {
    view.again = true;
    return;
  }
  const { line, message } = lineOf(view);
  if (message) {
    view.error.textContent = message;
    return;
  }
  view.sending = true;
  const sent = Object.values(view.args).map((i) => [i, i.get()]);
  const r = await api('/api/set', { lines: [line], try: false });
  view.sending = false;
  for (const [input, value] of sent) if (input.get() === value) input.dirty = false;
  view.formDirty = false;
  if (r.status === 200) {
    view.error.textContent = '';
    apply(r.json);
  } else {
    view.error.textContent = r.json.message || `refused (${r.status})`;
  }
  if (view.again) {
    view.again = false;
    send(view);
  }
}

// The values in use beside a control: "In use: Exposure time 20000 µs, Gain 25".
const inUseText = (list) => (list ? `In use: ${list.map((u) => `${u.label} ${u.value}${u.unit ? ' ' + u.unit : ''}`).join(', ')}` : '');

// What the state holds for a view: a control's setting, or a day/night form's.
function settingOf(view, s) {
  if (view.key === null) return s.camera.values[view.owner.name];
  const d = s.camera.daynight;
  if (view.key === 'mode') return { form: '-', args: [d.mode] };
  if (view.key === 'rule') return d.rule && { form: 'rule', args: [d.rule.night_at, d.rule.day_at, d.rule.hold_s] };
  if (view.key === 'sensor') return d.sensor && { form: 'sensor', args: [d.sensor.night_at, d.sensor.day_at] };
  if (view.key === 'return') return { form: 'return', args: [d.return] };
  return { form: 'limit', args: [d.limit] };
}

// A view's inputs from the state, save those being typed in or moved: the
// value they would take shows beside them.
function fill(view, s) {
  let setting = settingOf(view, s);
  const inUse = view.key === null ? s.camera.in_use_of[view.owner.name] : null;
  if (!setting && inUse) {
    // No setting yet (the ISP's own): the fields start from the values in use.
    setting = { form: view.forms[0].word, args: [] };
    for (const a of view.forms[0].args) setting.args.push(inUse.find((u) => u.arg === a.name)?.value ?? '');
  }
  if (!setting) return;
  const busy = Object.values(view.args).some((i) => i.busy()) || view.formDirty;
  const differs = [];
  if (view.form) {
    if (busy && view.form.value !== setting.form) differs.push(formOf(view, setting.form).label);
    else if (!busy) view.form.value = setting.form;
  }
  if (!busy) showForm(view, setting.form);
  formOf(view, setting.form).args.forEach((a, i) => {
    const input = view.args[a.name];
    const v = setting.args[i];
    if (v === undefined) return;
    if (input.busy()) {
      if (String(v) !== input.get()) differs.push(`${a.label} ${valueText(a, v)}`);
    } else {
      input.set(v);
    }
  });
  view.elsewhere.textContent = differs.length ? `The camera holds: ${differs.join(', ')}` : '';
  view.unsaved.textContent = unsavedIn(view, s) ? 'Applied, not yet saved.' : '';
  view.inUse.textContent = inUseText(inUse);
}

// Whether the state's unsaved changes touch a view: a control's, or the
// form of day/night it shows.
function unsavedIn(view, s) {
  const u = s.unsaved.find((x) => x.name === view.owner.name);
  if (!u || view.key === null) return !!u;
  const word = view.forms[0].word;
  const of = (lines) => JSON.stringify(lines.find((l) => l && l.form === word) ?? null);
  return of(u.saved) !== of(u.current);
}

// The largest level the exposure can reach: its gain limit, where one is set.
function reachable(s) {
  const ae = described.controls.find((c) => (c.forms.find((f) => f.args.some((a) => a.unit === 'level'))));
  const setting = ae && s.camera.values[ae.name];
  if (!setting) return 100;
  const form = ae.forms.find((f) => f.word === setting.form);
  const i = form ? form.args.findIndex((a) => a.unit === 'level' && a.role === 'limit') : -1;
  return i >= 0 ? Number(setting.args[i]) : 100;
}

const sourceWords = { gain: 'the gain level', sensor: 'the light sensor', contact: "the illuminator's contact", schedule: 'the schedule' };

// "source sensor value 12 threshold 20 at 2027-01-04T01:02:03Z" or "by command at ...", in words.
function reasonText(night, reason) {
  const w = reason.split(' ');
  const at = w.indexOf('at');
  const when = at >= 0 ? new Date(w[at + 1]) : null;
  const time = when && !isNaN(when) ? ` at ${when.toLocaleString()}` : '';
  if (w[0] !== 'source') return `Last switch: to ${night ? 'night' : 'day'}${time}, by a command.`;
  const v = w.indexOf('value');
  const t = w.indexOf('threshold');
  const what = t >= 0 ? `reading ${w[v + 1]}, threshold ${w[t + 1]}` : `it said ${w[v + 1] === '1' ? 'night' : 'day'}`;
  return `Last switch: to ${night ? 'night' : 'day'}${time}, by ${sourceWords[w[1]] || w[1]} (${what}).`;
}

function showDayNight(s) {
  const d = s.camera.daynight;
  const modeArg = described.daynight.forms[0].args[0];
  const parts = [`It is ${d.night ? 'night' : 'day'}; ${modeArg.label.toLowerCase()}: ${valueText(modeArg, d.mode)}.`];
  parts.push(`Switches in the last hour: ${d.flips_hour} (${d.flips} since start; at most ${d.limit} automatic ones an hour).`);
  if (d.next_at !== null) parts.push(`Next: ${d.night ? 'day' : 'night'} at gain level ${d.next_at}.`);
  if (d.return_at !== null) parts.push(`Measured return to day: level ${d.return_at}.`);
  if (d.holding) parts.push('Holding: the limit of switches an hour is reached.');
  const used = d.sources.find((x) => x.status === 'used');
  if (used) parts.push(`Judged by ${sourceWords[used.name] || used.name} (reading ${used.detail}).`);
  for (const x of d.sources.filter((y) => y.status === 'unreadable')) {
    const name = sourceWords[x.name] || x.name;
    parts.push(`${name[0].toUpperCase()}${name.slice(1)} cannot be read: ${x.detail}.`);
  }
  if (d.reason) parts.push(reasonText(d.night, d.reason));
  const top = reachable(s);
  if (d.rule && d.rule.night_at > top) parts.push(`The exposure's gain limit is ${top}: the night threshold cannot be reached.`);
  $('daynight-state').textContent = parts.join(' ');
  // The thresholds' sliders end at the level the exposure can reach.
  for (const v of views.filter((x) => x.key === 'rule')) {
    for (const input of Object.values(v.args)) {
      if (input.arg.unit === 'level' && input.slider) input.slider.max = Math.max(top, Number(input.get()) || 0);
    }
  }
}

function showUnsaved(s) {
  const list = $('unsaved');
  const owners = [...described.controls, described.daynight];
  list.replaceChildren(...s.unsaved.map((u) => {
    const owner = owners.find((o) => o.name === u.name);
    const named = formsDiffer(owner) || u.saved.some((a) => u.current.some((b) => a && b && a.form !== b.form));
    const text = (lines) => (lines.length ? lines.map((l) => settingText(owner, l, named)).join('; ') : 'as at start-up');
    return element('li', { text: `${owner.label}: saved ${text(u.saved)}; now ${text(u.current)}` });
  }));
  const any = s.unsaved.length > 0;
  $('unsaved-summary').textContent = any
    ? 'Applied now, not yet saved: they are lost at a restart unless saved.'
    : s.file ? 'Nothing to save: the settings file holds these settings.' : 'Nothing changed since start-up.';
  $('save').disabled = !canSave || !any;
  $('back-to-saved').disabled = !canSave || !any || !s.file;
}

// The state, into every card.
function apply(s) {
  state = s;
  for (const view of views) fill(view, s);
  showDayNight(s);
  showUnsaved(s);
  const select = $('profile');
  if (document.activeElement !== select && !select.dataset.dirty) {
    select.replaceChildren(...s.camera.profiles.map((p) => element('option', { value: p, text: p })));
    select.value = s.camera.profile;
  }
  $('text-settings').textContent = s.settings.join('\n');
  $('text-in-use').textContent = s.in_use.join('\n');
}

function showInUse(camera) {
  if (!state) return;
  state.camera.in_use = camera.in_use;
  state.camera.in_use_of = camera.in_use_of;
  state.camera.daynight = camera.daynight;
  for (const view of views) {
    const inUse = view.key === null ? camera.in_use_of[view.owner.name] : null;
    if (inUse) view.inUse.textContent = inUseText(inUse);
  }
  showDayNight(state);
}

let refreshing = null;
function refreshSoon(ms = 100) {
  clearTimeout(refreshing);
  refreshing = setTimeout(async () => {
    const r = await api('/api/state');
    if (r.status === 200) apply(r.json);
  }, ms);
}

// Without a stream (every one taken, or the server away), the state is read
// every 5 s and the page says so; the stream is tried again meanwhile.
let polling = null;

// The Event service's last messages, as ONVIF clients get them: "TIME TOPIC
// OPERATION VALUE", newest first.
const LOG_KEPT = 16;
function logEvent(line) {
  const list = $('event-log');
  const [time, topic, operation, ...rest] = line.split(' ');
  const value = rest.join(' ');
  const said = {
    'tns1:VideoSource/ImageTooDark/ImagingService': () => (value === 'true' ? 'too dark' : 'not too dark'),
    'tns1:VideoSource/qz:DayNight': () => (value === 'true' ? 'day' : 'night'),
    'tns1:VideoSource/qz:ImagingSettings': () => `settings changed: ${value}`,
  }[topic];
  const li = document.createElement('li');
  li.textContent = `${new Date(time).toLocaleTimeString()} ${said ? said() : `${topic} ${operation} ${value}`}`;
  li.title = line;
  list.prepend(li);
  while (list.children.length > LOG_KEPT) list.lastChild.remove();
}
async function loadLog() {
  const r = await api('/api/event-log');
  if (r.status !== 200) return;
  $('event-log').replaceChildren();
  for (const line of r.json) logEvent(line);
}

// A setting changed, by anyone: the page's own echo changes nothing (its
// answer brought the state), another's goes into the state at once, and
// the rest (the unsaved list) is read a moment later.
let applied = null; // the line of the last setting event applied
function onSetting(e) {
  const setting = JSON.parse(e.data);
  applied = setting.line;
  const view = views.find((v) => v.owner.name === setting.name && (v.key === null || v.forms[0].word === setting.form));
  if (!state || !view) return refreshSoon(300);
  if (view.sending) return; // its answer brings it
  const now = { form: setting.form, args: setting.args };
  if (JSON.stringify(settingOf(view, state)) === JSON.stringify(now)) return; // as the page holds it
  if (view.key === null) {
    state.camera.values[setting.name] = now;
    fill(view, state);
  }
  refreshSoon(300);
}

let stream = null; // the event stream, while signed in
// The values in use come at least every 5 s while the camera answers: a
// page that hears nothing for 12 s says that what it shows may be old.
let heard = 0;
function checkHeard() {
  if (!stream || stream.readyState !== EventSource.OPEN) return;
  const quiet = Math.round((Date.now() - heard) / 1000);
  if (quiet >= 12) status(`No word from the camera for ${quiet} s: the values shown may be out of date.`);
  else if ($('status').textContent.startsWith('No word')) status('Live.');
}
let signedOut = false;
const timers = [];

function listen() {
  if (signedOut) return;
  const events = new EventSource('/api/events');
  stream = events;
  events.addEventListener('setting', onSetting);
  events.onmessage = (e) => {
    if (e.data !== applied) refreshSoon(); // a profile, a switch, a reconnection
  };
  events.addEventListener('camera', (e) => {
    heard = Date.now();
    showInUse(JSON.parse(e.data));
  });
  events.addEventListener('onvif', (e) => logEvent(e.data));
  events.onerror = () => {
    if (events.readyState !== EventSource.CLOSED) {
      status('The event stream is reconnecting…');
      return;
    }
    // A refusal (503 while every stream is taken) closes an EventSource for good.
    status('No live updates: the values are read every 5 s.');
    if (!polling) polling = setInterval(refreshSoon, 5000);
    timers.push(setTimeout(listen, 10000));
  };
  events.onopen = () => {
    clearInterval(polling);
    polling = null;
    heard = Date.now();
    status('Live.');
    refreshSoon(); // what changed before the stream opened, or while it was away
    loadLog();
  };
}

// The gain level over the window chosen, with a level axis, the thresholds
// and the switches; drawn at the canvas's own size, so its text is 12 px.
async function drawDusk() {
  const r = await api('/api/history');
  if (r.status !== 200) return;
  const h = r.json;
  const windowS = Number($('chart-window').value);
  const levels = h.levels.slice(-windowS), night = h.night.slice(-windowS);
  const canvas = $('dusk');
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, ht = canvas.clientHeight;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(ht * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, ht);
  const left = 30, bottom = 18, top = 8;
  const y = (level) => top + (1 - level / 100) * (ht - top - bottom);
  const x = (i) => left + ((w - left - 4) * (windowS - levels.length + i)) / windowS; // the right edge is now
  g.font = '12px system-ui, sans-serif';
  g.fillStyle = '#e8eaf6';
  night.forEach((n, i) => n && g.fillRect(x(i), top, x(i + 1) - x(i) + 0.5, ht - top - bottom));
  g.strokeStyle = '#ddd';
  g.fillStyle = '#555';
  for (const level of [0, 25, 50, 75, 100]) {
    g.beginPath();
    g.moveTo(left, y(level));
    g.lineTo(w, y(level));
    g.stroke();
    g.fillText(String(level), 2, y(level) + 4);
  }
  const minutes = windowS / 60;
  g.fillText(`${minutes} min ago`, left, ht - 4);
  g.fillText('now', w - 28, ht - 4);
  if (h.rule) {
    // Each threshold's name at its own place along the line, so that none hides another.
    const marks = [[h.rule.night_at, '#3949ab', 'night', 0.05], [h.rule.day_at, '#b86e00', 'day', 0.05]];
    if (h.return_at !== null) marks.push([h.return_at, '#2e7d32', 'back to day (measured)', 0.4]);
    g.setLineDash([6, 4]);
    for (const [level, colour, name, along] of marks) {
      g.strokeStyle = colour;
      g.fillStyle = colour;
      g.beginPath();
      g.moveTo(left, y(level));
      g.lineTo(w, y(level));
      g.stroke();
      g.fillText(`${name} ${level}`, left + along * (w - left), y(level) - 3);
    }
    g.setLineDash([]);
  }
  g.strokeStyle = '#1b1b1b';
  g.lineWidth = 1.5;
  g.beginPath();
  levels.forEach((l, i) => (i ? g.lineTo(x(i), y(l)) : g.moveTo(x(i), y(l))));
  g.stroke();
  g.lineWidth = 1;
  // The switches, marked and listed newest first with the level that made them.
  g.fillStyle = '#b00020';
  const switches = [];
  night.forEach((n, i) => {
    if (i && n !== night[i - 1]) {
      g.fillRect(x(i) - 1, top, 2, ht - top - bottom);
      switches.push({ ago: levels.length - i, night: n, level: levels[i] });
    }
  });
  $('switches').replaceChildren(...switches.reverse().slice(0, 5).map((s) => element('li', {
    text: `${new Date(Date.now() - s.ago * 1000).toLocaleTimeString()}: to ${s.night ? 'night' : 'day'}, gain level ${s.level}`,
  })));
  canvas.setAttribute('aria-label', `The gain level over the last ${minutes} minutes` +
    (h.rule ? `, with night at ${h.rule.night_at} and day at ${h.rule.day_at}` : '') + `: ${switches.length} switches`);
}

// The cards: a control shares one where its description names it, and is on
// none where it changes nothing; day/night's forms go on their own card.
function buildCards() {
  const cards = new Map();
  for (const c of described.controls) {
    if (c.card === '-' || !c.forms.some((f) => f.args.length > 0 || c.forms.length > 1)) continue;
    const title = c.card || c.label;
    if (!cards.has(title)) cards.set(title, []);
    cards.get(title).push(c);
  }
  const sections = [];
  for (const [title, members] of cards) {
    const id = `card-${title.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;
    const section = element('section', { class: 'card', id, 'aria-labelledby': `${id}-title` },
      [element('h2', { id: `${id}-title`, text: title }),
        element('p', { class: 'note', text: 'Applies as you change it; Save keeps it after a restart.' })]);
    for (const c of members) {
      const view = makeView(c, c.forms, null);
      views.push(view);
      section.append(view.box);
    }
    sections.push(section);
  }
  $('card-file').after(...sections);
  const dn = described.daynight;
  $('daynight-title').textContent = dn.label;
  const keys = { '-': 'mode' };
  for (const f of dn.forms) {
    const view = makeView(dn, [f], keys[f.word] || f.word);
    views.push(view);
    $('daynight-settings').append(view.box);
  }
}

// The streamer's snapshot, about once a second while the page is seen:
// the next is asked once the last has come (or failed) and a second passed.
function showSnapshot(uri) {
  const img = $('snapshot');
  let timer = null;
  const next = () => {
    clearTimeout(timer);
    timer = null;
    if (document.visibilityState !== 'visible' || signedOut) return; // taken up again when it is seen
    img.src = `${uri}${uri.includes('?') ? '&' : '?'}t=${Date.now()}`;
  };
  img.addEventListener('load', () => (timer = setTimeout(next, 1000)));
  img.addEventListener('error', () => (timer = setTimeout(next, 5000)));
  document.addEventListener('visibilitychange', () => timer === null && next());
  $('card-snapshot').hidden = false;
  next();
}

async function action(path, body, done) {
  const r = await api(path, body);
  if (r.status === 200) apply(r.json);
  status(r.status === 200 ? done : r.json.message);
}

let attempts = 0;

async function start() {
  ++attempts;
  let c, s;
  try {
    [c, s] = await Promise.all([api('/api/controls'), api('/api/state')]);
  } catch (e) {
    c = s = { status: 0, json: { message: String(e) } }; // the request itself failed
  }
  if (c.status !== 200 || s.status !== 200) {
    status(`The camera is not answering: ${(c.json.message || s.json.message) ?? ''}`);
    // What passes: the application away (503), an ISP fault (502), a request
    // that failed on its way; and, a few times, a sign-in the browser gave up.
    const codes = [c.status, s.status];
    if (codes.some((x) => x >= 500 || x === 0) || (codes.includes(401) && attempts < 4)) setTimeout(start, 3000);
    return;
  }
  described = c.json;
  canChange = s.json.role !== 'User';
  canSave = s.json.role === 'Administrator';
  buildCards();
  apply(s.json);
  if (described.snapshot_uri) showSnapshot(described.snapshot_uri);
  for (const e of document.querySelectorAll('input, select, button')) if (!canChange) e.disabled = true;
  $('defaults').disabled = !canSave;
  $('profile').addEventListener('change', (e) => (e.target.dataset.dirty = '1'));
  $('profile-apply').addEventListener('click', async () => {
    delete $('profile').dataset.dirty;
    await action('/api/profile', { name: $('profile').value }, 'Switched.');
  });
  const dayNight = (mode) => action('/api/set', { lines: [`${described.daynight.name} ${mode}`] }, 'Switched.');
  $('to-night').addEventListener('click', () => dayNight('night'));
  $('to-day').addEventListener('click', () => dayNight('day'));
  $('save').addEventListener('click', () => action('/api/save', {}, 'Saved.'));
  $('back-to-saved').addEventListener('click', () => action('/api/load', {}, 'Back to the saved settings.'));
  $('defaults').addEventListener('click', () => {
    if (confirm('Put every control back at its start-up setting now, for everyone watching the camera?')) {
      action('/api/defaults', {}, 'Back at the defaults.');
    }
  });
  $('chart-window').addEventListener('change', drawDusk);
  $('who').textContent = `Signed in as ${s.json.user} (${s.json.role}).`;
  $('sign-out').hidden = false;
  $('sign-out').disabled = false; // any role may sign out
  $('sign-out').addEventListener('click', signOut);
  $('sign-in').addEventListener('click', () => location.reload());
  listen();
  drawDusk();
  timers.push(setInterval(drawDusk, 5000), setInterval(checkHeard, 2000));
}

// Ends the session on the camera: nothing more is asked until the person
// signs in again, when the browser asks for the password afresh.
async function signOut() {
  const r = await api('/api/signout', {});
  if (r.status !== 200) return status(r.json.message);
  signedOut = true;
  if (stream) stream.close();
  clearInterval(polling);
  clearTimeout(refreshing);
  for (const t of timers) {
    clearTimeout(t);
    clearInterval(t);
  }
  for (const e of document.querySelectorAll('main input, main select, main button')) e.disabled = true;
  $('sign-out').hidden = true;
  $('sign-in').hidden = false;
  $('who').textContent = 'Signed out.';
  status('The camera asks for the password again at the next sign-in.');
}

document.addEventListener('DOMContentLoaded', start);
