// SPDX-License-Identifier: MIT
// The tuning page: every control built from the layer's table (/api/controls),
// set through /api/set as lines of the text form, kept current by the event
// stream. Nothing here names a control or a range.
'use strict';

const $ = (id) => document.getElementById(id);
const HEADERS = { 'Content-Type': 'application/json', 'X-Requested-With': 'qzadv-isp' };
let controls = [];
let state = null;
let canChange = false;
let canSave = false;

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

// The meaning of an argument in its form, for its label.
function meaning(arg) {
  const role = { value: '', fixed: 'fixed', limit: 'at most' }[arg.role] ?? arg.role;
  const unit = arg.unit === 'us' ? 'µs' : arg.unit === '-' ? '' : arg.unit;
  return [arg.name.toLowerCase().replace(/_us$/, '').replace('_', ' '), role ? `(${role}${unit ? ', ' + unit : ''})`
    : unit ? `(${unit})` : ''].filter(Boolean).join(' ');
}

// One input for an argument: a slider with its number, a choice, or a box.
function argInput(c, arg, onChange) {
  const id = `c-${c.name}-${arg.name.toLowerCase()}`;
  const label = element('label', { for: id, text: `${c.name} ${meaning(arg)}` });
  const row = element('div', { class: 'row' }, [label]);
  let get, set, numberInput = null;
  if (arg.words || arg.offered) {
    const choices = arg.words || arg.offered.map(String);
    const select = element('select', { id, onchange: onChange }, choices.map((w) => element('option', { value: w, text: w })));
    row.append(select);
    get = () => select.value;
    set = (v) => (select.value = v);
  } else if (arg.min === 0 && arg.max === 1) {
    const box = element('input', { id, type: 'checkbox', onchange: onChange });
    row.append(box);
    get = () => (box.checked ? '1' : '0');
    set = (v) => (box.checked = v === '1');
  } else {
    const number = element('input', { id: `${id}-number`, type: 'number', min: arg.min, max: arg.max,
      'aria-label': `${c.name} ${meaning(arg)}, as a number`, onchange: (e) => {
        if (slider) slider.value = e.target.value;
        onChange();
      } });
    let slider = null;
    if (arg.max - arg.min <= 1000) {
      slider = element('input', { id, type: 'range', min: arg.min, max: arg.max, onchange: onChange,
        oninput: () => (number.value = slider.value) });
      row.append(slider);
    } else {
      number.id = id;
    }
    row.append(number);
    get = () => number.value; // the number is what was asked; a slider clamps
    numberInput = number;
    set = (v) => {
      number.value = v;
      if (slider) slider.value = v;
    };
  }
  return { row, get, set, number: () => numberInput };
}

// A control's block: its form (where it has several) and its arguments.
function controlBlock(c) {
  const box = element('fieldset', { class: 'control', id: `control-${c.name}` });
  box.append(element('legend', { class: 'name', text: `${c.name}: ${c.description}` }));
  const error = element('p', { class: 'error', id: `error-${c.name}`, 'aria-live': 'polite' });
  const view = { c, box, error, form: null, args: {} };
  const send = () => setControl(view);
  if (c.forms.length > 1) {
    const id = `c-${c.name}-form`;
    const select = element('select', { id, onchange: () => {
      showForm(view, select.value);
      send();
    } }, c.forms.map((f) => element('option', { value: f.word, text: f.word })));
    box.append(element('div', { class: 'row' }, [element('label', { for: id, text: `${c.name} form` }), select]));
    view.form = select;
  }
  for (const f of c.forms) {
    for (const a of f.args) {
      if (view.args[a.name]) continue; // one input a name, whatever the form
      view.args[a.name] = argInput(c, a, send);
      box.append(view.args[a.name].row);
    }
  }
  box.append(error);
  showForm(view, c.forms[0].word);
  return view;
}

function formOf(view, word) {
  return view.c.forms.find((f) => f.word === word) || view.c.forms[0];
}

// Only the arguments of the form in force show; their labels say what they mean there.
function showForm(view, word) {
  const f = formOf(view, word);
  for (const [name, input] of Object.entries(view.args)) {
    const arg = f.args.find((a) => a.name === name);
    input.row.hidden = !arg;
    if (!arg) continue;
    input.row.querySelector('label').textContent = `${view.c.name} ${meaning(arg)}`;
    const number = input.number();
    if (number) number.setAttribute('aria-label', `${view.c.name} ${meaning(arg)}, as a number`);
  }
}

function lineOf(view) {
  const word = view.form ? view.form.value : view.c.forms[0].word;
  const f = formOf(view, word);
  return [view.c.name, ...(word !== '-' ? [word] : []), ...f.args.map((a) => view.args[a.name].get())].join(' ');
}

async function setControl(view) {
  view.error.textContent = '';
  const r = await api('/api/set', { lines: [lineOf(view)], try: false });
  if (r.status === 200) {
    apply(r.json);
  } else {
    view.error.textContent = r.json.message || `refused (${r.status})`;
    if (state) apply(state);
  }
}

// The settings as the layer holds them, into the inputs; the values in use.
function apply(s) {
  state = s;
  for (const view of views) {
    const lines = s.settings.filter((l) => l.split(' ')[0] === view.c.name);
    const line = lines[lines.length - 1] ?? (view.c.startup ? `${view.c.name} ${view.c.startup}` : null);
    if (!line) continue;
    const words = line.split(' ').slice(1);
    let word = '-';
    if (view.c.forms[0].word !== '-') word = words.shift();
    if (view.form) view.form.value = word;
    showForm(view, word);
    formOf(view, word).args.forEach((a, i) => {
      if (words[i] !== undefined) view.args[a.name].set(words[i]);
    });
  }
  showInUse(s.in_use);
  $('save').disabled = !canSave || !s.differs;
  $('save-what').textContent = s.differs ? `Save will write: ${s.save.join('; ') || 'nothing changed from start-up'}`
    : 'The settings file holds these settings.';
  const profiles = (s.in_use.find((l) => l.startsWith('profiles ')) || 'profiles base').split(' ').slice(1);
  const now = (s.in_use.find((l) => l.startsWith('profile ')) || 'profile base').split(' ')[1];
  const select = $('profile');
  select.replaceChildren(...profiles.map((p) => element('option', { value: p, text: p })));
  select.value = now;
}

function showInUse(lines) {
  const dl = $('in-use');
  dl.replaceChildren();
  for (const l of lines) {
    const [name, ...rest] = l.split(' ');
    if (name === 'profiles') continue;
    let text = rest.join(' ');
    if (name === 'ae' && state && state.time_unit !== 'us') text = text.replace(' isp ', ' (the ISP\'s units) ');
    dl.append(element('dt', { text: name }), element('dd', { text }));
  }
}

let views = [];
let refreshing = null;
function refreshSoon() {
  clearTimeout(refreshing);
  refreshing = setTimeout(async () => {
    const r = await api('/api/state');
    if (r.status === 200) apply(r.json);
  }, 100);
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

function listen() {
  const events = new EventSource('/api/events');
  events.onmessage = () => refreshSoon(); // a setting changed, by anyone
  events.addEventListener('in-use', (e) => showInUse(e.data.split('\n')));
  events.addEventListener('onvif', (e) => logEvent(e.data));
  events.onerror = () => {
    if (events.readyState !== EventSource.CLOSED) {
      status('The event stream is reconnecting…');
      return;
    }
    // A refusal (503 while every stream is taken) closes an EventSource for good.
    status('No live updates: the values are read every 5 s.');
    if (!polling) polling = setInterval(refreshSoon, 5000);
    setTimeout(listen, 10000);
  };
  events.onopen = () => {
    clearInterval(polling);
    polling = null;
    status('Live.');
    refreshSoon(); // what changed before the stream opened, or while it was away
    loadLog();
  };
}

async function drawDusk() {
  const r = await api('/api/history');
  if (r.status !== 200) return;
  const h = r.json;
  const canvas = $('dusk');
  const g = canvas.getContext('2d');
  const w = canvas.width, ht = canvas.height;
  const y = (level) => ht - 16 - (level / 100) * (ht - 26);
  // The samples kept (up to an hour), across the whole width.
  const span = Math.max(h.levels.length, 60);
  const x = (i) => (w * i) / span;
  g.clearRect(0, 0, w, ht);
  const offset = span - h.levels.length;
  g.fillStyle = '#e8eaf6';
  h.night.forEach((n, i) => n && g.fillRect(x(offset + i), 0, x(1) + 1, ht));
  if (h.rule) {
    const lines = [[h.rule.night_at, '#3949ab'], [h.rule.day_at, '#f9a825']];
    if (h.return_at !== null) lines.push([h.return_at, '#2e7d32']);
    for (const [level, colour] of lines) {
      g.strokeStyle = colour;
      g.setLineDash([6, 4]);
      g.beginPath();
      g.moveTo(0, y(level));
      g.lineTo(w, y(level));
      g.stroke();
    }
  }
  g.setLineDash([]);
  g.strokeStyle = '#1b1b1b';
  g.beginPath();
  h.levels.forEach((l, i) => (i ? g.lineTo(x(offset + i), y(l)) : g.moveTo(x(offset + i), y(l))));
  g.stroke();
  g.fillStyle = '#b00020';
  h.night.forEach((n, i) => i && n !== h.night[i - 1] && g.fillRect(x(offset + i) - 1, 0, 3, ht));
  g.fillStyle = '#555';
  g.font = '12px sans-serif';
  const ago = span >= 120 ? `${Math.round(span / 60)} min ago` : `${span} s ago`;
  g.fillText(ago, 4, ht - 3);
  g.fillText('now', w - 28, ht - 3);
  if (h.rule) {
    g.fillText(`night at ${h.rule.night_at}`, 4, y(h.rule.night_at) - 3);
    g.fillText(`day at ${h.rule.day_at}`, 4, y(h.rule.day_at) - 3);
    if (h.return_at !== null) g.fillText(`back to day at ${h.return_at} (measured)`, 90, y(h.return_at) - 3);
  }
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
  controls = c.json.controls;
  canChange = s.json.role !== 'User';
  canSave = s.json.role === 'Administrator';
  const form = $('controls');
  views = controls.filter((x) => x.forms.length > 0 && x.forms.some((f) => f.args.length > 0)).map(controlBlock);
  form.replaceChildren(...views.map((v) => v.box));
  s.json.time_unit = (c.json.isp && c.json.isp.time_unit) || 'sensor';
  apply(s.json);
  for (const e of document.querySelectorAll('input, select, button')) if (!canChange) e.disabled = true;
  $('defaults').disabled = !canSave;
  $('profile-apply').addEventListener('click', async () => {
    const r = await api('/api/profile', { name: $('profile').value });
    if (r.status === 200) apply(r.json);
    else status(r.json.message);
  });
  $('save').addEventListener('click', async () => {
    const r = await api('/api/save', {});
    if (r.status === 200) apply(r.json);
    status(r.status === 200 ? 'Saved.' : r.json.message);
  });
  $('defaults').addEventListener('click', async () => {
    const r = await api('/api/defaults', {});
    if (r.status === 200) apply(r.json);
    status(r.status === 200 ? 'Back at the defaults.' : r.json.message);
  });
  $('who').textContent = `Signed in as ${s.json.user} (${s.json.role}).`;
  listen();
  drawDusk();
  setInterval(drawDusk, 5000);
}

document.addEventListener('DOMContentLoaded', start);
