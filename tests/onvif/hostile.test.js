// SPDX-License-Identifier: MIT
// The daemon on a hostile network: slow peers cannot hold the slots,
// requests framed two ways are refused, one account cannot lock the
// UsernameToken out for the others, a token from before a restart is
// refused, guesses are bounded per user name, and the page's API answers
// JSON whatever is refused.
'use strict';
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { test, before, after } = require('node:test');
const { Camera, slow, DEFAULT_USERS } = require('./lib/harness');
const soap = require('./lib/soap');

const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const VIEWER = { user: 'viewer', password: 'v1ewer-Pass' };
const GET = '<timg:GetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:GetImagingSettings>';
let cam;

const USERS = DEFAULT_USERS + 'viewer2 User v1ewer2-Pass\nviewer3 User v1ewer3-Pass\noperator2 Operator 0perator2#Pass\n';
const LOGINS = { admin: 'adm1n-Secret', operator: '0perator#Pass', operator2: '0perator2#Pass', viewer: 'v1ewer-Pass',
  viewer2: 'v1ewer2-Pass', viewer3: 'v1ewer3-Pass' };

before(async () => {
  cam = await new Camera({ users: USERS }).start();
});
after(() => cam && cam.close());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function connect(from) {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: '127.0.0.1', port: cam.port, localAddress: from }, () => resolve(s));
    s.on('error', reject);
  });
}

// Sends raw bytes, and reads until the server closes or `ms` pass: what came back.
function raw(bytes, ms = 3000 * slow, from = '127.0.0.31') {
  return new Promise((resolve, reject) => {
    const s = net.connect({ host: '127.0.0.1', port: cam.port, localAddress: from }, () => s.write(bytes));
    let got = '';
    const done = (closed) => {
      clearTimeout(t);
      s.destroy();
      resolve({ text: got, closed });
    };
    const t = setTimeout(() => done(false), ms);
    s.on('data', (d) => (got += d));
    s.on('end', () => done(true));
    s.on('error', reject);
  });
}

// The page's API with Digest: the challenge, then the request answered.
// With `keep`, the response is returned as soon as its head comes (an event stream).
function api(method, path, login, { body, keep = false, from = '127.0.0.50' } = {}) {
  const once = (headers) => new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: cam.port, path, method, localAddress: from, agent: false,
      headers: { ...headers, ...(body ? { 'Content-Type': 'application/json', 'X-Requested-With': 'x',
        Origin: `http://127.0.0.1:${cam.port}`, Host: `127.0.0.1:${cam.port}` } : {}) } }, (res) => {
      if (keep && res.statusCode === 200) return resolve({ status: 200, res, req });
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, raw: res.rawHeaders, text,
        json: /json/.test(res.headers['content-type'] || '') ? JSON.parse(text) : null }));
    });
    req.on('error', reject);
    req.end(body);
  });
  return once({}).then((first) => {
    const c = soap.challenges(first)[0];
    return once({ Authorization: soap.digestHeader(c, login, LOGINS[login], method, path) });
  });
}

const closedAt = (s) => new Promise((resolve) => {
  if (s.destroyed || s.readableEnded) return resolve(Date.now());
  s.on('close', () => resolve(Date.now()));
  s.on('error', () => {});
});

test('a request framed two ways gets 400 and the connection closes, nothing smuggled behind it', async (t) => {
  const hidden = 'GET /api/state HTTP/1.1\r\nHost: x\r\n\r\n';
  const soapBody = soap.envelope('<tds:GetSystemDateAndTime/>');
  const n = Buffer.byteLength(soapBody);
  const head = 'POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nContent-Type: application/soap+xml\r\n';
  const cases = [
    ['two Content-Length', `${head}Content-Length: 0\r\nContent-Length: ${n}\r\n\r\n${soapBody}`],
    ['Content-Length and chunked', `${head}Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n` +
      `${n.toString(16)}\r\n${soapBody}\r\n0\r\n\r\n${hidden}`],
    ['a coding other than chunked', `${head}Transfer-Encoding: gzip, chunked\r\n\r\n${n.toString(16)}\r\n${soapBody}` +
      `\r\n0\r\n\r\n${hidden}`],
    ['two Transfer-Encoding', `${head}Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n${hidden}`],
    ['a length that is no number', `${head}Content-Length: ${n}, ${n}\r\n\r\n${soapBody}`],
    // libmicrohttpd joins a folded line to the header name before it, and
    // reads no body where a proxy that unfolds it reads one.
    ['a folded line', `${head}Content-Length: 5\r\n Content-Length: 9\r\n\r\nhello${hidden}`],
    ['a folded line of token characters', `${head}Content-Length: 5\r\n Con\0tent-Length: 9\r\n\r\nhello${hidden}`],
    ['a header name that is no token', `${head}X@Length: 5\r\nContent-Length: ${n}\r\n\r\n${soapBody}`],
  ];
  for (const [name, bytes] of cases) {
    await t.test(name, async () => {
      const r = await raw(bytes);
      assert.match(r.text, /^HTTP\/1\.1 400 /, r.text);
      assert.doesNotMatch(r.text, /HTTP\/1\.1 200 /, 'nothing served behind it');
      assert.ok(r.closed, 'the connection is closed');
    });
  }
  await t.test('on the page\'s paths the refusal is JSON', async () => {
    const r = await raw(`POST /api/set HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}`);
    assert.match(r.text, /^HTTP\/1\.1 400 /);
    assert.match(r.text, /content-type: application\/json/i);
    assert.match(r.text, /\{"message":"the request has more than one Content-Length"\}/);
  });
  await t.test('one length, or chunked alone, is served', async () => {
    assert.match((await raw(`${head}Content-Length: ${n}\r\nConnection: close\r\n\r\n${soapBody}`)).text, /^HTTP\/1\.1 200 /);
    assert.match((await raw(`${head}Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n${n.toString(16)}\r\n` +
      `${soapBody}\r\n0\r\n\r\n`)).text, /^HTTP\/1\.1 200 /);
  });
});

test('a path of no service is a 404 fault, whatever the envelope holds, and the daemon answers on', async () => {
  // Found by the HTTP fuzz harness: the operation's namespace was compared with no service's, and isp-onvif crashed.
  for (const op of ['<tds:GetSystemDateAndTime/>', '<timg:GetImagingSettings/>', '<x:Other xmlns:x="urn:x"/>']) {
    const r = await soap.call(cam.port, '/onvif/fevice_service', op, { from: '127.0.0.52' });
    soap.expectFault(r, 404, ['ter:InvalidArgs']);
    assert.match(r.fault.reason, /^no ONVIF service at \/onvif\/fevice_service/);
  }
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.52' })).status, 200);
});

test('GetServices without IncludeCapability, and a page change with no Host (HTTP/1.0), are answered', async () => {
  const services = await soap.call(cam.port, 'device', '<tds:GetServices/>', { ws: ADMIN, from: '127.0.0.53' });
  assert.equal(services.status, 200, services.text);
  assert.match(services.text, /ver20\/imaging\/wsdl/);
  assert.doesNotMatch(services.text, /<tds:Capabilities>/, 'no capabilities unless asked');
  // Signed in, with no Host: the Origin is compared with the address
  // reached, not with a Host. Another origin is refused and sets nothing;
  // the camera's own passes that check (and this body is then malformed).
  const body = '{"line":"brightness 120"}';
  const request = (auth, origin) => raw(`POST /api/set HTTP/1.0\r\nContent-Type: application/json\r\n` +
    `X-Requested-With: x\r\nOrigin: ${origin}\r\n${auth}Content-Length: ${body.length}\r\n\r\n` +
    body, 3000 * slow, '127.0.0.54');
  const own = `http://127.0.0.1:${cam.port}`;
  const signedIn = async (origin) => {
    const first = await request('', origin);
    const challenge = soap.challenges({ raw: first.text.split('\r\n\r\n')[0].split('\r\n').slice(1)
      .flatMap((l) => [l.slice(0, l.indexOf(':')), l.slice(l.indexOf(':') + 1).trim()]) })[0];
    assert.ok(challenge, first.text);
    return request(`Authorization: ${soap.digestHeader(challenge, 'admin', LOGINS.admin, 'POST', '/api/set')}\r\n`, origin);
  };
  const other = await signedIn('http://127.0.0.2:80');
  assert.match(other.text, /^HTTP\/1\.[01] 403 /, other.text);
  assert.match((await signedIn(own)).text, /^HTTP\/1\.[01] 400 /);
  assert.ok(!(await cam.show()).includes('brightness 120'), 'nothing set');
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.54' })).status, 200);
});

test('a body over 64 KiB on the page\'s API: 413 in JSON', async () => {
  const r = await raw('POST /api/set HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n');
  assert.match(r.text, /^HTTP\/1\.1 413 /);
  assert.match(r.text, /content-type: application\/json/i);
  assert.match(r.text, /\{"message":"the request body is more than 64 KiB"\}/);
});

test('slow peers: a head that dribbles is closed at 10 s, and a new client is served while 32 hold the slots',
  async () => {
    // 16 connections from each of two addresses (the per-address limit),
    // each sending a byte of its head every second: progress, never a head.
    const slowOnes = [];
    for (const from of ['127.0.0.32', '127.0.0.33'])
      for (let i = 0; i < 16; ++i) slowOnes.push(await connect(from));
    const t0 = Date.now();
    const head = 'POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'a'.repeat(64);
    let sent = 0;
    const drip = setInterval(() => {
      for (const s of slowOnes) if (!s.destroyed) s.write(head[sent % head.length]);
      ++sent;
    }, 1000);
    const closes = slowOnes.map(closedAt);
    try {
      await sleep(1500);
      // Another address is answered, a slow one making way for it; well
      // before the head deadline would free any slot.
      const r = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.34', timeout: 8000 });
      assert.equal(r.status, 200, r.text);
      const [first, last] = await Promise.all([Promise.race(closes), Promise.all(closes).then((a) => Math.max(...a))]);
      assert.ok(first - t0 < 3000 * slow, `the first slow connection made way after ${first - t0} ms`);
      assert.ok(last - t0 >= 9000 && last - t0 < 14000 * slow, `the last closed after ${last - t0} ms`);
    } finally {
      clearInterval(drip);
      for (const s of slowOnes) s.destroy();
    }
  });

test('a body slower than 1 KiB/s is closed; an idle keep-alive makes way for a new client', async () => {
  const s = await connect('127.0.0.35');
  const t0 = Date.now();
  s.write('POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n');
  const drip = setInterval(() => s.destroyed || s.write('x'.repeat(100)), 500);
  try {
    const at = await closedAt(s);
    // 2 s of grace, then 1 KiB a second: 200 B/s falls behind within 3 s.
    assert.ok(at - t0 >= 1500 && at - t0 < 6000 * slow, `closed after ${at - t0} ms`);
  } finally {
    clearInterval(drip);
  }
  // A body that keeps above 1 KiB/s is read to its end past the grace: 6 KiB over 3 s.
  const steady = await connect('127.0.0.35');
  let got = '';
  steady.on('data', (d) => (got += d));
  steady.write(`POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nContent-Length: ${6 * 1024}\r\n\r\n`);
  for (let i = 0; i < 6; ++i) {
    await sleep(500);
    steady.write('x'.repeat(1024));
  }
  for (let i = 0; i < 50 && !/\r\n\r\n/.test(got); ++i) await sleep(100);
  steady.destroy();
  assert.match(got, /^HTTP\/1\.1 400 /, 'answered (a fault: it is no SOAP), not closed');
});

test('one User account flooding UsernameTokens locks out no one else', async () => {
  // Valid tokens of one account, Created 4 s ahead (5 s is the most taken):
  // its own share of the cache fills, and no other user's.
  const ahead = () => new Date(Date.now() + 4000).toISOString();
  const results = [];
  for (let batch = 0; batch < 50; ++batch) // 24 at a time, from 8 addresses: within the connection limits
    results.push(...await Promise.all(Array.from({ length: 24 }, (_, i) =>
      soap.call(cam.port, 'imaging', GET, { ws: { ...VIEWER, created: ahead() }, from: `127.0.1.${(i % 8) + 1}` }))));
  const statuses = results.map((r) => r.status);
  assert.ok(statuses.every((s) => s === 200 || s === 503), statuses.filter((s) => s !== 200 && s !== 503));
  for (const r of results.filter((x) => x.status === 503)) assert.match(r.fault.reason, /token rate/);
  assert.ok(!results.some((r) => r.fault && /seen before/.test(r.fault.reason)), 'none called a replay');
  const admin = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.36' });
  assert.equal(admin.status, 200, admin.text);
  // 6 s ahead is refused outright.
  const future = await soap.call(cam.port, 'imaging', GET, { ws: { ...ADMIN, created: new Date(Date.now() + 6000)
    .toISOString() }, from: '127.0.0.36' });
  soap.expectFault(future, 400, ['ter:NotAuthorized']);
  assert.match(future.fault.reason, /ahead/);
  // An empty Nonce is no nonce.
  const empty = await soap.call(cam.port, 'imaging', GET, { ws: { ...ADMIN, nonce: Buffer.alloc(0) }, from: '127.0.0.36' });
  soap.expectFault(empty, 400, ['ter:NotAuthorized']);
});

test('a token captured before a kill -9 and a restart is refused', async () => {
  const tok = soap.token(ADMIN.user, ADMIN.password);
  const body = soap.envelope(GET, tok.header);
  assert.equal((await soap.call(cam.port, 'imaging', '', { raw: body, from: '127.0.0.37' })).status, 200);
  await sleep(50);
  process.kill(cam.onvif.pid, 'SIGKILL');
  await cam.onvif.exited;
  await cam.startOnvif();
  const replay = await soap.call(cam.port, 'imaging', '', { raw: body, from: '127.0.0.37' });
  soap.expectFault(replay, 400, ['ter:NotAuthorized']);
  assert.match(replay.fault.reason, /before isp-onvif started/);
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.37' })).status, 200);
});

test('guesses at one name from many addresses: one failed check a second; the right password still signs in', async () => {
  const wrong = { user: 'admin', password: 'wrong-Password' };
  const t0 = Date.now();
  // 12 wrong tokens at once from 12 addresses: one is checked at once, the
  // next five wait their turns a second apart, the rest are told to retry.
  const guesses = await Promise.all(Array.from({ length: 12 }, (_, i) =>
    soap.call(cam.port, 'imaging', GET, { ws: wrong, from: `127.0.2.${i + 1}`, timeout: 20000 })
      .then((r) => ({ r, ms: Date.now() - t0 }))));
  const refused = guesses.filter((g) => g.r.status === 400);
  const busy = guesses.filter((g) => g.r.status === 503);
  const seen = guesses.map((g) => `${g.r.status} ${g.ms}`).join(', ');
  assert.equal(refused.length + busy.length, 12, seen);
  // Arriving together (on the host), six fit the 5 s of waiting; an emulator
  // spreads the arrivals, and more find a turn.
  if (slow === 1) assert.equal(refused.length, 6, seen);
  for (const b of busy) assert.equal(b.r.headers['retry-after'], '5');
  const times = refused.map((g) => g.ms).sort((a, b) => a - b);
  for (let i = 1; i < times.length; ++i) assert.ok(times[i] - times[i - 1] >= 900, `checks a second apart: ${seen}`);
  // Another name is not held back; the right password is taken at its turn.
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: VIEWER, from: '127.0.2.40' })).status, 200);
  const right = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.2.41', timeout: 20000 });
  assert.equal(right.status, 200, right.text);
  // The same bound holds for Digest.
  const c = soap.challenges(await soap.call(cam.port, 'imaging', GET, { from: '127.0.2.42' }))[0];
  const digestWrong = (nc) => soap.call(cam.port, 'imaging', GET, { from: '127.0.2.42', timeout: 20000,
    headers: { Authorization: soap.digestHeader(c, 'operator', 'wrong-Password', 'POST', soap.SERVICE.imaging, nc) } });
  const d0 = Date.now();
  const [a, b] = await Promise.all([digestWrong(1), digestWrong(2)]);
  assert.equal(a.status, 401);
  assert.equal(b.status, 401);
  assert.ok(Date.now() - d0 >= 900, `two wrong Digest answers for one name took ${Date.now() - d0} ms`);
});

test('a line the control socket cannot carry is refused before it, and the camera stays for everyone', async () => {
  const r = await api('POST', '/api/set', 'operator', { body: JSON.stringify({ lines: ['brightness 10', 'x'.repeat(5000)] }) });
  assert.equal(r.status, 422, r.text);
  assert.equal(r.json.refused, 1);
  assert.match(r.json.message, /longer than 4095 bytes/);
  // Another user, at once: the page's API and ONVIF.
  assert.equal((await api('GET', '/api/state', 'admin')).status, 200);
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.51' })).status, 200);
  // A line of exactly 4095 bytes reaches the layer, which refuses it as a word.
  const fits = await api('POST', '/api/set', 'operator', { body: JSON.stringify({ lines: ['x'.repeat(4095)] }) });
  assert.equal(fits.status, 422);
  assert.doesNotMatch(fits.json.message, /4095/);
});

test('a save that cannot write is a 500 with the reason, never a success', async () => {
  const fs = require('node:fs');
  const kept = fs.readFileSync(cam.settings);
  fs.rmSync(cam.settings);
  fs.mkdirSync(cam.settings); // no regular file where the settings go
  try {
    const r = await api('POST', '/api/save', 'admin', { body: '{}' });
    assert.equal(r.status, 500, r.text);
    assert.match(r.json.message, /^the settings were not saved: .*camera\.isp/);
  } finally {
    fs.rmdirSync(cam.settings);
    fs.writeFileSync(cam.settings, kept);
  }
});

test('event streams by role: User logins hold at most half, one of them 2; an Operator ends the oldest User stream',
  async () => {
    const open = [];
    const stream = async (login) => {
      const r = await api('GET', '/api/events', login, { keep: true });
      if (r.status === 200) {
        r.ended = new Promise((res) => r.res.on('close', res));
        r.res.resume();
        open.push(r);
      }
      return r;
    };
    try {
      assert.equal((await stream('viewer')).status, 200);
      assert.equal((await stream('viewer')).status, 200);
      const third = await stream('viewer');
      assert.equal(third.status, 503);
      assert.match(third.json.message, /2 event streams/);
      assert.equal((await stream('viewer2')).status, 200);
      assert.equal((await stream('viewer2')).status, 200);
      const fifth = await stream('viewer3');
      assert.equal(fifth.status, 503, 'a fifth User stream');
      for (const login of ['admin', 'admin', 'operator', 'operator']) assert.equal((await stream(login)).status, 200);
      // The table is full: an Operator's stream ends the oldest User one (viewer's first).
      assert.equal((await stream('operator2')).status, 200);
      await open[0].ended;
      assert.equal((await stream('viewer3')).status, 503, 'a User cannot take an Operator\'s place');
    } finally {
      for (const r of open) r.req.destroy();
    }
  });

test('the dusk history keeps its samples in the order taken, and no return level by day', async () => {
  // The level in use for a total gain, as the layer tells it.
  const levelAt = async (gain) => {
    await cam.sim(`set AeStatus.total_gain ${gain}`);
    return Number(/ level (\d+)$/.exec((await cam.control('show in-use')).lines[0])[1]);
  };
  const dusk = await levelAt(660);
  await sleep(1500);
  const dark = await levelAt(6600);
  await sleep(1500);
  assert.ok(dusk < dark, `${dusk} ${dark}`);
  const r = await api('GET', '/api/history', 'viewer');
  assert.equal(r.status, 200, r.text);
  const { levels, night, return_at: returnAt } = r.json;
  assert.equal(levels.length, night.length);
  assert.equal(levels.at(-1), dark, levels.join(' '));
  assert.ok(levels.lastIndexOf(dusk) >= 0 && levels.lastIndexOf(dusk) < levels.indexOf(dark), levels.join(' '));
  assert.equal(returnAt, null, 'by day no level returns to day');
  assert.deepEqual(r.json.rule, { night_at: 80, day_at: 50, hold_s: 10 });
  assert.equal(night.at(-1), false);
  // Night held by hand: the samples say so.
  await cam.control('daynight night');
  await sleep(1500);
  const atNight = await api('GET', '/api/history', 'viewer');
  await cam.control('daynight day');
  await cam.control('daynight off');
  assert.equal(atNight.json.night.at(-1), true, atNight.text);
  await cam.sim('set AeStatus.total_gain 256');
});

test('a source whose sign-ins keep failing waits, doubling; another source is answered at once', async () => {
  const from = '127.0.0.61';
  // Three names, each its own turn of the guess bound: three failures at once.
  for (const user of ['admin', 'operator', 'viewer']) {
    const r = await soap.call(cam.port, 'imaging', GET, { ws: { user, password: 'wrong-Password' }, from, timeout: 20000 });
    soap.expectFault(r, 400, ['ter:NotAuthorized']);
  }
  // The third failure asks 1 s (0.25 s doubling): a request with no credentials waits it out.
  const t0 = Date.now();
  const waited = await soap.call(cam.port, 'imaging', GET, { from, timeout: 20000 });
  assert.equal(waited.status, 401);
  assert.ok(Date.now() - t0 >= 700 && Date.now() - t0 < 1700 * slow, `${Date.now() - t0} ms`);
  const t1 = Date.now();
  assert.equal((await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.62' })).status, 401);
  assert.ok(Date.now() - t1 < 500 * slow, `${Date.now() - t1} ms`);
  // A success from the source ends its waiting.
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: VIEWER, from, timeout: 20000 })).status, 200);
});

test('the page\'s event log: the Event service\'s last messages, on the stream as they come', async () => {
  const stream = await api('GET', '/api/events', 'viewer', { keep: true });
  assert.equal(stream.status, 200);
  let text = '';
  stream.res.on('data', (d) => (text += d));
  try {
    await cam.control('sharpness value 61');
    for (let i = 0; i < 50 && !/event: onvif\n/.test(text); ++i) await sleep(100);
    assert.match(text, /event: onvif\ndata: \d{4}-\d\d-\d\dT[\d:.]+Z tns1:VideoSource\/qz:ImagingSettings Changed Sharpness\n\n/);
    const log = await api('GET', '/api/event-log', 'viewer');
    assert.equal(log.status, 200);
    assert.match(log.json.at(-1), / tns1:VideoSource\/qz:ImagingSettings Changed Sharpness$/);
  } finally {
    stream.req.destroy();
  }
});

test('an Envelope of another namespace, or another root in SOAP 1.2\'s, is ter:Namespace', async () => {
  for (const doc of ['<x:Envelope xmlns:x="urn:other"><x:Body><tds:GetSystemDateAndTime ' +
      'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"/></x:Body></x:Envelope>',
    '<s:Letter xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body/></s:Letter>']) {
    const r = await soap.call(cam.port, 'device', '', { raw: doc, from: '127.0.0.63' });
    soap.expectFault(r, 400, ['ter:Namespace']);
  }
});

test('GetServices with IncludeCapability false leaves the capabilities out', async () => {
  const r = await soap.call(cam.port, 'device',
    '<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>', { from: '127.0.0.63' });
  assert.equal(r.status, 200, r.text);
  assert.doesNotMatch(r.text, /Capabilities/);
  assert.match(r.text, /events_service/);
});

test('the page\'s controls carry the layer\'s description of each', async () => {
  const r = await api('GET', '/api/controls', 'viewer');
  assert.equal(r.status, 200, r.text);
  const brightness = r.json.controls.find((c) => c.name === 'brightness');
  assert.ok(brightness && typeof brightness.description === 'string' && brightness.description.length > 5,
    JSON.stringify(brightness));
  assert.equal(brightness.startup, '128', 'its start-up line less the name');
  assert.equal(r.json.controls.find((c) => c.name === 'awb').startup, null, 'unknown at start-up');
});

test('the page\'s state: the settings as show has them, the values in use as show in-use', async () => {
  const r = await api('GET', '/api/state', 'viewer');
  assert.equal(r.status, 200, r.text);
  assert.ok(r.json.settings.includes('daynight rule 80 50 10'), r.text);
  assert.match(r.json.in_use[0], /^ae time \d+ \w+ level \d+$/, r.text);
  assert.ok(r.json.in_use.some((l) => /^profiles /.test(l)), r.text);
});

test('while the camera application is away, isp-onvif waits for it without spinning', async () => {
  const cpuTicks = () => {
    const f = require('node:fs').readFileSync(`/proc/${cam.onvif.pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]); // utime and stime, in clock ticks
  };
  // isp-onvif's Unix sockets (its links to the application), not the HTTP
  // connections that come and go meanwhile.
  const fds = () => {
    const fs = require('node:fs');
    const unix = new Set(fs.readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1)
      .map((l) => l.trim().split(/\s+/)[6]).filter(Boolean));
    return fs.readdirSync(`/proc/${cam.onvif.pid}/fd`).filter((fd) => {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${cam.onvif.pid}/fd/${fd}`));
      return m && unix.has(m[1]);
    }).length;
  };
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.64' })).status, 200);
  const open = fds();
  await cam.stopCamera();
  try {
    await sleep(500);
    const before = cpuTicks();
    await sleep(2000);
    const used = cpuTicks() - before;
    assert.ok(used < 40, `${used} ticks of CPU in 2 s`); // 0.4 s at 100 ticks a second
  } finally {
    await cam.startCamera();
  }
  await sleep(1500); // it watches again
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.64' })).status, 200);
  assert.equal(fds(), open, 'the connections to the old application are closed, not kept');
});

test('a SIGTERM ends isp-onvif cleanly, status 0', async () => {
  const r = await cam.stopOnvif();
  assert.deepEqual([r.code, r.signal], [0, null]);
  await cam.startOnvif();
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.65' })).status, 200);
});
