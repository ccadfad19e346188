// SPDX-License-Identifier: MIT
// The tuning page in a real browser: Debian's chromium, headless, driven by
// playwright-core, against the example camera daemon and isp-onvif. Every
// input is found by its label; no assertion is timed: a change may take up
// to 10 s to show. Screenshots go to SCREENSHOTS (the build tree).
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { test, before, after } = require('node:test');
const { chromium } = require('playwright-core');
const { Camera } = require('./lib/harness');
const soap = require('./lib/soap');

const BROWSER = process.env.CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.SCREENSHOTS || path.join(__dirname, 'screenshots');
const WAIT = { timeout: 10000 };
// Signing in may meet isp-onvif's back-off (up to 8 s) after a Digest answer it
// judged wrong: a new page waits past it.
const SIGN_IN = { timeout: 30000 };
const ADMIN = { username: 'admin', password: 'adm1n-Secret' };
const VIEWER = { username: 'viewer', password: 'v1ewer-Pass' };
let cam, browser, base;

before(async () => {
  cam = await new Camera().start();
  base = `http://127.0.0.1:${cam.port}`;
  browser = await chromium.launch({ executablePath: BROWSER, headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'] });
});
after(async () => {
  if (browser) await browser.close();
  if (cam) await cam.close();
});

async function page(credentials = ADMIN, viewport = { width: 1000, height: 1400 }) {
  const context = await browser.newContext({ httpCredentials: credentials, viewport });
  const p = await context.newPage();
  const requests = [];
  p.on('response', (r) => requests.push(`${r.status()} ${r.request().method()} ${r.url()}`));
  p.on('requestfailed', (r) => requests.push(`failed ${r.method()} ${r.url()}: ${r.failure()?.errorText}`));
  await p.goto(base + '/');
  try {
    await p.getByText(/Signed in as/).waitFor(SIGN_IN);
  } catch (e) {
    // What the page said, what it asked and what isp-onvif logged: for the report.
    const said = await p.locator('#status').textContent().catch(() => '?');
    throw new Error(`${e.message}\npage status: ${said}\nrequests:\n${requests.join('\n')}\n` +
      `isp-onvif's log:\n${cam.log('onvif').split('\n').slice(-30).join('\n')}`);
  }
  // Live: the stream is open, and the refresh that follows its opening is done.
  await p.getByText('Live.').waitFor(WAIT);
  await p.waitForTimeout(300);
  p.close = () => context.close(); // its event stream and connections with it
  return p;
}

async function until(check, what) {
  for (const end = Date.now() + 10000; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
    if (await check()) return;
  }
  assert.fail(`not within 10 s: ${what}`);
}

const field = async (record, name) => {
  const r = await cam.sim(`get ${record}.${name}`);
  return r.lines[0];
};

// Text of the page a person reads, the "show as text" view apart.
const shownText = (p) => p.evaluate(() => {
  const clone = document.querySelector('main').cloneNode(true);
  clone.querySelector('#card-text').remove();
  for (const e of clone.querySelectorAll('[hidden], option')) e.remove();
  return clone.textContent;
});

test('a fresh start offers nothing to save, and the page shows no word of the text form', async () => {
  const p = await page();
  // The application's own "isp gains" and "isp time" lines are no one's change.
  assert.equal(await p.getByRole('button', { name: 'Save', exact: true }).isDisabled(), true);
  await p.getByText('Nothing to save: the settings file holds these settings.').waitFor(WAIT);
  const text = await shownText(p);
  for (const word of [/\bawb\b/, /\bltm\b/, /\bae\b/, /\bchroma\b/i, /4294967295/, /value\|table/, /mode off flips/]) {
    assert.doesNotMatch(text, word);
  }
  // The labels and units are the layer's.
  for (const label of ['Brightness', 'Exposure: mode', 'Exposure time limit (µs)', 'Gain limit', 'White balance: mode',
    'Tone mapping: mode', 'Mirror', 'Flip', 'Colour or monochrome', 'Night threshold', 'Day threshold', 'Hold (s)',
    'Automatic switches an hour, at most', 'Day/night mode']) {
    assert.equal(await p.getByLabel(label, { exact: true }).count(), 1, label);
  }
  await p.close();
});

test('rows of another form are hidden: the preset with automatic white balance, the strength with tone mapping off', async () => {
  const p = await page();
  assert.equal(await p.getByLabel('White balance preset').isVisible(), false);
  assert.equal(await p.getByLabel('Tone mapping strength').isVisible(), false);
  await p.getByLabel('White balance: mode').selectOption('Sensor preset');
  await p.getByLabel('White balance preset').waitFor({ state: 'visible', ...WAIT });
  await until(async () => (await cam.show()).includes('awb preset 0'), 'awb preset 0');
  await p.getByLabel('White balance: mode').selectOption('Automatic');
  await p.getByLabel('White balance preset').waitFor({ state: 'hidden', ...WAIT });
  await until(async () => (await cam.show()).includes('awb auto'), 'awb auto');
  await p.close();
});

test('an installer sets the brightness and the exposure by their labels, and the exposure starts from what is in use', async () => {
  const p = await page();
  // No exposure setting yet: the fields hold the values in use, and the first
  // move sends a whole line.
  assert.equal(await p.getByLabel('Exposure time limit (µs)').inputValue(), '20000');
  assert.equal(await p.getByLabel('Gain limit', { exact: true }).inputValue(), '25');
  await p.locator('#control-ae').getByText('In use: Exposure time 20000 µs, Gain 25').waitFor(WAIT);
  await p.getByLabel('Gain limit', { exact: true }).fill('60');
  await until(async () => (await cam.show()).includes('ae auto 20000 60'), 'ae auto 20000 60');
  const luma = async () => Promise.all(['luma_ref', 'luma_ref_low', 'luma_ref_high'].map((f) => field('AeDefaultCfg', f)));
  const before = await luma();
  await p.getByLabel('Brightness', { exact: true }).fill('200');
  await until(async () => (await cam.show()).includes('brightness 200'), 'brightness 200 held');
  const after = await luma();
  for (let i = 0; i < 3; ++i) assert.notEqual(after[i], before[i], 'the luma target and its window moved');
  await cam.sim('clear');
  await p.getByLabel('Exposure: mode').selectOption('Manual');
  await p.getByLabel('Exposure time (µs)').fill('8000');
  await p.getByLabel('Exposure time (µs)').dispatchEvent('change');
  await p.getByLabel('Gain, as a number').fill('40');
  await p.getByLabel('Gain, as a number').dispatchEvent('change');
  await until(async () => (await cam.show()).includes('ae manual 8000 40'), 'ae manual 8000 40');
  assert.ok((await cam.writes()) > 0, (await cam.journal()).join('\n'));
  await p.close();
});

test('a range is checked before sending, a refusal shows beside the control, and an acceptance clears it', async () => {
  const p = await page();
  const before = await cam.show();
  await cam.sim('clear');
  await p.getByLabel('Contrast, as a number').fill('300');
  await p.getByLabel('Contrast, as a number').dispatchEvent('change');
  await p.locator('#error-contrast').getByText('Contrast: a whole number from 0 to 255').waitFor(WAIT);
  assert.equal(await cam.writes(), 0);
  assert.deepEqual(await cam.show(), before);
  // The layer's own refusal: a night threshold below the day threshold.
  await p.getByLabel('Night threshold', { exact: true }).fill('40');
  await p.locator('#error-daynight-rule').getByText(/must lie below the night level 40/).waitFor(WAIT);
  await p.getByLabel('Contrast, as a number').fill('90');
  await p.getByLabel('Contrast, as a number').dispatchEvent('change');
  await until(async () => (await p.locator('#error-contrast').textContent()) === '', 'the message cleared');
  await p.close();
});

test('an installer sets the night threshold and the hold, and switches to night by hand and back', async () => {
  const p = await page();
  await p.getByLabel('Night threshold', { exact: true }).fill('70');
  await until(async () => (await cam.show()).includes('daynight rule 70 50 10'), 'daynight rule 70 50 10');
  await p.getByLabel('Hold (s), as a number').fill('20');
  await p.getByLabel('Hold (s), as a number').dispatchEvent('change');
  await until(async () => (await cam.show()).includes('daynight rule 70 50 20'), 'daynight rule 70 50 20');
  // A night threshold beyond the exposure's gain limit is never reached: the page says so, and the sliders end there.
  await cam.control('ae auto 20000 60');
  await p.locator('#daynight-state').getByText(/The exposure's gain limit is 60: the night threshold cannot be reached\./)
    .waitFor(WAIT);
  assert.equal(await p.getByLabel('Day threshold', { exact: true }).getAttribute('max'), '60');
  await p.getByRole('button', { name: 'Switch to night now' }).click();
  await p.locator('#daynight-state').getByText(/^It is night; day\/night mode: Night\./).waitFor(WAIT);
  assert.ok((await cam.show()).includes('daynight night'));
  await p.getByRole('button', { name: 'Switch to day now' }).click();
  await p.locator('#daynight-state').getByText(/^It is day; day\/night mode: Day\./).waitFor(WAIT);
  await p.getByLabel('Day/night mode').selectOption('Off');
  await until(async () => !(await cam.show()).some((l) => /^daynight (day|night)$/.test(l)), 'daynight off');
  await p.close();
});

test('what is being typed, and a profile chosen, are never overwritten by a change event', async () => {
  const p = await page();
  const box = p.getByLabel('Saturation, as a number');
  await box.fill('77'); // typed, not yet sent
  await cam.control('saturation value 40'); // a change made elsewhere meanwhile
  await p.locator('#control-saturation').getByText('The camera holds: Saturation 40').waitFor(WAIT);
  assert.equal(await box.inputValue(), '77');
  await p.getByLabel('Profile', { exact: true }).selectOption('indoor');
  await cam.control('brightness 150');
  await until(async () => (await p.getByLabel('Brightness', { exact: true }).inputValue()) === '150', 'brightness moved');
  assert.equal(await p.getByLabel('Profile', { exact: true }).inputValue(), 'indoor');
  await box.dispatchEvent('change'); // sent now
  await until(async () => (await cam.show()).includes('saturation value 77'), 'saturation value 77');
  await p.close();
});

test('a change made elsewhere moves the page\'s slider', async (t) => {
  const p = await page();
  const t0 = Date.now();
  await cam.control('contrast value 40');
  await until(async () => (await p.getByLabel('Contrast', { exact: true }).inputValue()) === '40', 'slider at 40');
  // Measured, not asserted: from the socket's reply to the slider's move.
  t.diagnostic(`latency of a change made elsewhere: ${Date.now() - t0} ms`);
  const smaps = fs.readFileSync(`/proc/${cam.onvif.pid}/smaps_rollup`, 'utf8');
  const kb = (name) => Number(smaps.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1]);
  t.diagnostic(`isp-onvif with a page open: resident ${kb('Rss')} KiB, private (anonymous) ${kb('Anonymous')} KiB`);
  await p.close();
});

test('a slider move is one request: the page does not read back its own change when its event comes', async () => {
  const p = await page();
  const requests = [];
  p.on('request', (r) => {
    const url = new URL(r.url()).pathname;
    if (url.startsWith('/api/') && url !== '/api/history') requests.push(`${r.method()} ${url}`);
  });
  await p.getByLabel('Sharpness', { exact: true }).fill('99');
  await until(async () => (await cam.show()).includes('sharpness value 99'), 'sharpness value 99');
  await p.waitForTimeout(1500); // its change event has come and gone
  assert.deepEqual(requests, ['POST /api/set']);
  // Another's change goes into the page from its event, once the slider has no focus.
  await p.evaluate(() => document.activeElement.blur());
  await cam.control('sharpness value 98');
  await until(async () => (await p.getByLabel('Sharpness', { exact: true }).inputValue()) === '98', 'sharpness at 98');
  await cam.control('sharpness value 128');
  await p.close();
});

test('save writes the settings file; three changes are listed with their saved values, and go back to saved', async () => {
  const p = await page();
  const save = p.getByRole('button', { name: 'Save', exact: true });
  await until(async () => save.isEnabled(), 'save enabled: the settings differ from the file');
  await save.click();
  await until(async () => save.isDisabled(), 'save greyed out');
  assert.match(fs.readFileSync(cam.settings, 'utf8'), /contrast value 40/);
  await p.getByLabel('Contrast', { exact: true }).fill('60');
  await p.getByLabel('Sharpness', { exact: true }).fill('70');
  await p.getByLabel('Mirror').check();
  const items = p.locator('#unsaved li');
  await until(async () => (await items.count()) === 3, 'three unsaved changes');
  assert.deepEqual(await items.allTextContents(), ['Contrast: saved 40; now 60', 'Sharpness: saved 128; now 70',
    'Orientation: saved Mirror off, Flip off; now Mirror on, Flip off']);
  await p.locator('#control-contrast').getByText('Applied, not yet saved.').waitFor(WAIT);
  await p.getByRole('button', { name: 'Back to saved' }).click();
  await until(async () => (await items.count()) === 0, 'nothing unsaved');
  const shown = await cam.show();
  assert.ok(shown.includes('contrast value 40') && shown.includes('orient 0 0'), shown.join('\n'));
  assert.equal(await p.getByLabel('Contrast', { exact: true }).inputValue(), '40');
  await p.close();
});

test('an ONVIF client\'s saved change saves what it set alone: the page\'s other unsaved changes stay listed', async () => {
  const p = await page();
  await p.getByLabel('Contrast', { exact: true }).fill('61');
  const items = p.locator('#unsaved li');
  await until(async () => (await items.allTextContents()).some((t) => t.startsWith('Contrast:')), 'contrast unsaved');
  const r = await soap.call(cam.port, 'imaging', '<timg:SetImagingSettings><timg:VideoSourceToken>video0' +
    '</timg:VideoSourceToken><timg:ImagingSettings><tt:Brightness>70</tt:Brightness></timg:ImagingSettings>' +
    '</timg:SetImagingSettings>', { ws: { user: 'operator', password: '0perator#Pass' } });
  assert.equal(r.status, 200, r.text);
  assert.match(fs.readFileSync(cam.settings, 'utf8'), /^brightness 70$/m, 'in the file before the answer');
  // The save is told: the page's list follows the file, the brightness gone from it, the contrast still there.
  await until(async () => !(await items.allTextContents()).some((t) => t.startsWith('Brightness:')), 'brightness saved');
  const listed = await items.allTextContents();
  assert.ok(listed.some((t) => t.startsWith('Contrast: saved 40; now 61')), listed.join('\n'));
  await p.close();
});

test('defaults ask first; the actions that change the camera for everyone look apart from the settings', async () => {
  const p = await page();
  const before = await cam.show();
  p.once('dialog', (d) => d.dismiss());
  await p.getByRole('button', { name: /Back to the defaults/ }).click();
  await p.waitForTimeout(500);
  assert.deepEqual(await cam.show(), before, 'dismissed: nothing changed');
  p.once('dialog', (d) => d.accept());
  await p.getByRole('button', { name: /Back to the defaults/ }).click();
  await until(async () => (await cam.show()).includes('contrast value 128'), 'back at the start-up contrast');
  const actions = await p.locator('button.action').allTextContents();
  assert.deepEqual(actions.map((a) => a.trim()), ['Switch to night now', 'Switch to day now', 'Switch now',
    'Back to the defaults…']);
  await p.close();
});

test('the User role sees no enabled input, only its role and the sign-out', async () => {
  const p = await page(VIEWER);
  const enabled = await p.locator('input:enabled, select:enabled, button:enabled').evaluateAll((es) => es.map((e) => e.id));
  assert.deepEqual(enabled, ['sign-out']);
  await p.getByText('Signed in as viewer (User).').waitFor(WAIT);
  await p.close();
});

test('signing out ends the session on the camera: the browser is challenged afresh and asks again', async () => {
  const p = await page();
  const cookie = (await p.context().cookies()).find((c) => c.name === 'qzsession');
  assert.ok(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', JSON.stringify(cookie));
  // The Digest the browser holds, as it sent it last.
  let authorization = null;
  p.on('request', (r) => r.allHeaders().then((h) => h.authorization && (authorization = h.authorization)).catch(() => {}));
  await p.getByRole('button', { name: 'Sign out' }).click();
  await p.getByText('Signed out.').waitFor(WAIT);
  assert.equal(await p.locator('main input:enabled').count(), 0);
  // That Digest again, with the session's cookie, as a browser resends it: refused as not stale.
  const replay = spawnSync('curl', ['-s', '-D', '-', '-o', '/dev/null', '-H', `Authorization: ${authorization}`,
    '-H', `Cookie: qzsession=${cookie.value}`, `${base}/api/state`]).stdout.toString();
  assert.match(replay, /^HTTP\/1\.1 401/);
  assert.doesNotMatch(replay, /stale=true/i);
  // Signing in again (the test's browser answers the challenge with the password): a new session opens.
  await p.getByRole('button', { name: 'Sign in again' }).click();
  await p.getByText(/Signed in as admin \(Administrator\)/).waitFor(SIGN_IN);
  const again = (await p.context().cookies()).find((c) => c.name === 'qzsession');
  assert.notEqual(again.value, cookie.value);
  await p.close();
});

test('every input has a label, Tab reaches each, and 360 px wide has no horizontal scroll', async () => {
  const p = await page(ADMIN, { width: 360, height: 800 });
  const unlabeled = await p.evaluate(() => [...document.querySelectorAll('input, select')].filter((e) =>
    !(e.labels && e.labels.length) && !e.getAttribute('aria-label')).map((e) => e.id));
  assert.deepEqual(unlabeled, []);
  const ids = await p.evaluate(() => [...document.querySelectorAll('input, select, button')]
    .filter((e) => e.offsetParent !== null && !e.disabled).map((e) => e.id));
  const reached = new Set();
  for (let i = 0; i < ids.length * 2 + 5; ++i) {
    await p.keyboard.press('Tab');
    reached.add(await p.evaluate(() => document.activeElement && document.activeElement.id));
  }
  assert.deepEqual(ids.filter((id) => !reached.has(id)), [], 'every input reached by Tab');
  assert.equal(await p.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
  await p.close();
});

test('axe-core finds no violation at 1280 px and at 360 px', async () => {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  for (const viewport of [{ width: 1280, height: 900 }, { width: 360, height: 800 }]) {
    const p = await page(ADMIN, viewport);
    // Injected by the test tool, not by the page: the page's policy allows no inline script.
    await p.evaluate(axe);
    // Side by side on a wide screen, one column on a phone.
    const columns = await p.evaluate(() => new Set([...document.querySelectorAll('.card:not([hidden])')]
      .map((c) => Math.round(c.getBoundingClientRect().left))).size);
    assert.ok(viewport.width > 1000 ? columns >= 3 : columns === 1, `${columns} columns at ${viewport.width} px`);
    const found = await p.evaluate(async () => (await window.axe.run(document)).violations
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
    assert.deepEqual(found, [], `at ${viewport.width} px`);
    await p.close();
  }
});

test('a change without the header, or from another origin, is refused with no change', async () => {
  const p = await page();
  const before = await cam.show();
  const tries = await p.evaluate(async () => {
    const body = JSON.stringify({ lines: ['brightness 7'] });
    const a = await fetch('/api/set', { method: 'POST', body, headers: { 'Content-Type': 'application/json' } });
    return [a.status];
  });
  assert.deepEqual(tries, [403]);
  const forged = execFileSync('curl', ['-s', '-w', '\n%{http_code}', '--digest', '-u',
    `${ADMIN.username}:${ADMIN.password}`, '-H', 'X-Requested-With: x', '-H', 'Origin: http://evil.example',
    '-H', 'Content-Type: application/json', '-d', '{"lines":["brightness 7"]}', `${base}/api/set`]).toString();
  const lines = forged.split('\n').filter((l) => l !== ''); // the 401's body first, with the Digest challenge
  const forgedStatus = lines.pop();
  const forgedBody = lines.pop();
  assert.equal(forgedStatus, '403', forged);
  // The refusal names the Origin it wants, never echoes the one sent.
  assert.equal(JSON.parse(forgedBody).message,
    `a change needs the X-Requested-With header and this page's own Origin, ${base}`);
  // A name made to point at the camera (DNS rebinding): its Host and Origin agree, and are not the camera's.
  const rebound = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '--digest', '-u',
    `${ADMIN.username}:${ADMIN.password}`, '-H', 'X-Requested-With: x', '-H', 'Host: evil.example', '-H',
    'Origin: http://evil.example', '-H', 'Content-Type: application/json', '-d', '{"lines":["brightness 7"]}',
    `${base}/api/set`]).toString();
  assert.equal(rebound, '403');
  assert.deepEqual(await cam.show(), before);
  await p.close();
});

test('the API\'s answers: malformed JSON, a control character, too large, another role', async () => {
  // curl may end with an error of its own when the server answers 413 before the body is sent.
  const curl = (creds, body) => spawnSync('curl', ['-s', '-w', '\n%{http_code}', '--digest', '-u', creds,
    '-H', 'X-Requested-With: x', '-H', `Origin: ${base}`, '-H', 'Content-Type: application/json',
    '--data-binary', body, `${base}/api/set`]).stdout.toString().trim().split('\n').pop();
  const admin = `${ADMIN.username}:${ADMIN.password}`;
  assert.equal(curl(admin, '{"lines": ['), '400');
  assert.equal(curl(admin, '{"lines": ["brightness 7\\ncontrast value 1"]}'), '422');
  assert.equal(curl(admin, '{"lines": ["x"]}' + ' '.repeat(70000)), '413');
  assert.equal(curl(`${VIEWER.username}:${VIEWER.password}`, '{"lines": ["brightness 7"]}'), '403');
});

test('the API\'s answers for an ISP failure part-way (502) and while the application is away (503), and the page waiting for it', async () => {
  const call = (method, url, body) => {
    const args = ['-s', '-w', '\n%{http_code}', '--digest', '-u', `${ADMIN.username}:${ADMIN.password}`];
    if (method === 'POST') args.push('-H', 'X-Requested-With: x', '-H', `Origin: ${base}`, '--data-binary', body);
    const out = spawnSync('curl', [...args, `${base}${url}`]).stdout.toString().trim().split('\n');
    return { status: Number(out.pop()), json: out.length ? JSON.parse(out.join('\n')) : null };
  };
  const before = await cam.show();
  await cam.sim('fault API_ISP_SetContrastCfg 1 -5');
  const failed = call('POST', '/api/set', '{"lines": ["brightness 50", "contrast value 70"]}');
  await cam.sim('nofaults');
  assert.equal(failed.status, 502);
  assert.deepEqual([failed.json.failed, failed.json.code, failed.json.restored], [1, -5, true], JSON.stringify(failed.json));
  assert.deepEqual(await cam.show(), before, 'the previous settings are back');
  const open = await page();
  await cam.stopCamera();
  // A page already open says, once nothing came for 12 s, that what it shows may be old.
  await open.getByText(/^No word from the camera for \d+ s: the values shown may be out of date\.$/)
    .waitFor({ timeout: 30000 });
  await open.close();
  const context = await browser.newContext({ httpCredentials: ADMIN });
  try {
    const away = call('GET', '/api/state');
    assert.equal(away.status, 503);
    assert.match(away.json.message, /camera application/);
    // A page opened meanwhile says so, and comes up once the application is back.
    const p = await context.newPage();
    await p.goto(base + '/');
    await p.getByText(/The camera is not answering/).waitFor(WAIT);
    await cam.startCamera();
    await p.getByText(/Signed in as/).waitFor(SIGN_IN);
  } finally {
    await context.close();
    if (!cam.camera) await cam.startCamera();
  }
});

test('with a snapshot URI the page shows the picture about once a second, the policy allowing that origin alone', async () => {
  // A streamer's stand-in: a 1x1 PNG, counted.
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  let asked = 0;
  const streamer = http.createServer((req, res) => {
    ++asked;
    res.writeHead(200, { 'Content-Type': 'image/png' }).end(png);
  });
  await new Promise((r) => streamer.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${streamer.address().port}`;
  const other = await new Camera({ onvif: ['--snapshot-uri', `${origin}/snapshot.png`] }).start();
  try {
    const context = await browser.newContext({ httpCredentials: ADMIN });
    const p = await context.newPage();
    const answer = await p.goto(`http://127.0.0.1:${other.port}/`);
    assert.equal(answer.headers()['content-security-policy'], `default-src 'self'; img-src 'self' ${origin}`);
    await p.getByRole('img', { name: /The camera's picture/ }).waitFor(SIGN_IN);
    await until(async () => p.evaluate(() => document.getElementById('snapshot').naturalWidth === 1), 'the picture shown');
    const first = asked;
    await until(async () => asked >= first + 2, 'the picture taken again');
    await context.close();
  } finally {
    await other.close();
    streamer.close();
  }
  // A URI that would put more than an origin into the page's policy is refused at the start.
  const refused = spawnSync(process.env.ISP_ONVIF, ['--connect', '/nonexistent', '--users', '/nonexistent',
    '--snapshot-uri', 'http://127.0.0.1:1;script-src *', '--check-config']);
  assert.notEqual(refused.status, 0);
  assert.match(refused.stderr.toString() + refused.stdout.toString(), /--snapshot-uri: an http:\/\/ or https:\/\/ URI/);
});

test('screenshots of the page at 1280 px and 360 px, and of the dusk chart', async () => {
  // A short dusk and dawn for the picture: the simulated gain rises to level
  // 90 and falls back over 30 s, with a rule that switches at 60 and 30.
  await cam.control('ae auto 33000 100'); // a fixed gain is no light meter: the rule would not run
  await cam.control('daynight rule 60 30 2');
  await cam.control('daynight auto');
  for (let i = 0; i <= 60; ++i) {
    const level = i <= 30 ? i * 3 : (60 - i) * 3;
    await cam.sim(`set AeStatus.total_gain ${Math.round(64 * 2 ** ((level * 20) / 256))}`);
    await new Promise((r) => setTimeout(r, 500));
  }
  await cam.control('daynight off');
  fs.mkdirSync(SHOTS, { recursive: true });
  const wide = await page(ADMIN, { width: 1280, height: 900 });
  await wide.locator('#switches li').first().waitFor(WAIT);
  await wide.screenshot({ path: path.join(SHOTS, 'tuning_page.png'), fullPage: true });
  await wide.locator('#card-daynight').screenshot({ path: path.join(SHOTS, 'tuning_dusk.png') });
  // The chart spans the window chosen, not every sample kept.
  // (the dusk's two switches, and those made by hand earlier in this file)
  const label = await wide.locator('#dusk').getAttribute('aria-label');
  const m = /over the last 10 minutes, with night at 60 and day at 30: (\d+) switches/.exec(label);
  assert.ok(m && Number(m[1]) >= 2, label);
  await wide.getByLabel('Chart of the last').selectOption('hour');
  await until(async () => /over the last 60 minutes/.test(await wide.locator('#dusk').getAttribute('aria-label')), 'an hour');
  // The chart is drawn at its own size: its text stays 12 px on a phone.
  await wide.close();
  const phone = await page(ADMIN, { width: 360, height: 800 });
  const canvas = await phone.evaluate(() => [document.getElementById('dusk').width, document.getElementById('dusk').clientWidth]);
  assert.equal(canvas[0], canvas[1] * (await phone.evaluate(() => window.devicePixelRatio)));
  await phone.screenshot({ path: path.join(SHOTS, 'tuning_page_phone.png'), fullPage: true });
  await phone.close();
  for (const f of ['tuning_page.png', 'tuning_dusk.png', 'tuning_page_phone.png']) {
    assert.ok(fs.statSync(path.join(SHOTS, f)).size > 1000, f);
  }
});
