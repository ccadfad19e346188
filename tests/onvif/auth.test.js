// SPDX-License-Identifier: MIT
// Who may ask: HTTP Digest (MD5, and SHA-256 with --digest sha256) and the
// UsernameToken, each refused as ONVIF Core says when wrong, replayed or
// stale; the roles' access classes; a failing source slowed without
// blocking anyone else; the users file and root refused; no password in
// any log.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { Camera, run, start, asRoot, slow, stop, NOBODY, DEFAULT_USERS } = require('./lib/harness');
const soap = require('./lib/soap');
const xml = require('./lib/xml');

const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const OPERATOR = { user: 'operator', password: '0perator#Pass' };
const VIEWER = { user: 'viewer', password: 'v1ewer-Pass' };
const PASSWORDS = [ADMIN, OPERATOR, VIEWER].map((u) => u.password).concat(['wrong-Password']);
let cam, sha;

const GET = '<timg:GetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:GetImagingSettings>';
const SET = '<timg:SetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken><timg:ImagingSettings>' +
  '<tt:Brightness>99</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>';
const TIME = '<tds:GetSystemDateAndTime/>';
const notAuthorized = (r) => soap.expectFault(r, 400, ['ter:NotAuthorized']);

before(async () => {
  cam = await new Camera({ onvif: ['--stream-uri', 'rtsp://127.0.0.1:8554/main'] }).start();
  sha = await cam.spawnOnvif(['--digest', 'sha256', '--nonce-lifetime', '2'], 'onvif-sha256', NOBODY - 1);
});
after(async () => {
  if (sha) await stop(sha.child);
  if (cam) await cam.close();
});

test('HTTP Digest, MD5 by default and SHA-256 alone with --digest sha256, through the npm client', async (t) => {
  const cases = [['MD5', () => cam.port, 'MD5', 120], ['SHA-256', () => sha.port, 'SHA-256', 121]];
  for (const [name, port, algorithm, brightness] of cases) {
    await t.test(name, async () => {
      const r = await soap.call(port(), 'imaging', GET, { digest: ADMIN, from: '127.0.0.3' });
      assert.equal(r.status, 200, r.text);
      assert.equal(r.challenge.algorithm.toUpperCase(), algorithm);
      const client = await soap.connect(port(), { ...ADMIN, digest: true, from: '127.0.0.3' });
      await soap.ask(client, 'setImagingSettings', { brightness });
      assert.equal((await soap.ask(client, 'getImagingSettings'))[0].brightness, brightness);
    });
  }
});

test('the UsernameToken through the npm client, and GetStreamUri as configured', async () => {
  const client = await soap.connect(cam.port, { ...OPERATOR, from: '127.0.0.3' });
  const [uri] = await soap.ask(client, 'getStreamUri', { protocol: 'RTSP' });
  assert.equal(uri.uri, 'rtsp://127.0.0.1:8554/main');
});

test('no credentials: 401 with a Digest challenge; PRE_AUTH answered whatever comes with it', async () => {
  const r = await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.4' });
  assert.equal(r.status, 401);
  assert.equal(soap.challenges(r).length, 1);
  for (const o of [{}, { ws: { ...ADMIN, password: 'wrong-Password' } },
    { headers: { Authorization: 'Digest username="admin", realm="isp-onvif", nonce="0", uri="/", response="0"' } }]) {
    const ok = await soap.call(cam.port, 'device', TIME, { ...o, from: '127.0.0.4' });
    assert.equal(ok.status, 200, ok.text);
    assert.ok(xml.at(xml.body(ok.doc), 'tds:SystemDateAndTime/tt:UTCDateTime'));
  }
});

test('a wrong Digest password: 401 with a fresh challenge; an old nonce: stale=true', async () => {
  const first = await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.5' });
  const c = soap.challenges(first)[0];
  const wrong = await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.5',
    headers: { Authorization: soap.digestHeader(c, 'admin', 'wrong-Password', 'POST', soap.SERVICE.imaging) } });
  assert.equal(wrong.status, 401);
  const fresh = soap.challenges(wrong)[0];
  assert.ok(fresh, 'a challenge again');
  assert.notEqual(String(fresh.stale).toLowerCase(), 'true');
  const right = await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.5',
    headers: { Authorization: soap.digestHeader(fresh, 'admin', ADMIN.password, 'POST', soap.SERVICE.imaging, 2) } });
  assert.equal(right.status, 200, 'the fresh challenge answered');
  // The SHA-256 instance's nonces live 2 s (--nonce-lifetime 2).
  const challenge = soap.challenges(await soap.call(sha.port, 'imaging', GET, { from: '127.0.0.6' }))[0];
  await new Promise((res) => setTimeout(res, 3500));
  const stale = await soap.call(sha.port, 'imaging', GET, { from: '127.0.0.6',
    headers: { Authorization: soap.digestHeader(challenge, 'admin', ADMIN.password, 'POST', soap.SERVICE.imaging) } });
  assert.equal(stale.status, 401);
  assert.equal(String(soap.challenges(stale)[0].stale).toLowerCase(), 'true');
});

test('a Digest sign-in as a user the file does not name: 401 with a fresh challenge', async () => {
  const first = await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.7' });
  const c = soap.challenges(first)[0];
  const nobody = await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.7',
    headers: { Authorization: soap.digestHeader(c, 'mallory', 'adm1n-Secret', 'POST', soap.SERVICE.imaging) } });
  assert.equal(nobody.status, 401);
  assert.ok(soap.challenges(nobody)[0], 'a challenge again');
  const right = await soap.call(cam.port, 'imaging', GET, { from: '127.0.0.8', digest: ADMIN });
  assert.equal(right.status, 200, 'and the daemon answers on');
});

test('a right Digest answer whose count was used already: 401 stale=true', async (t) => {
  // A browser's parallel requests can reach the server with one nonce's
  // count twice; the password was right, so the client is sent a fresh
  // nonce, not told its password is wrong (which ends a browser's sign-in).
  for (const [name, port] of [['MD5', () => cam.port], ['SHA-256', () => sha.port]]) {
    await t.test(name, async () => {
      const c = soap.challenges(await soap.call(port(), 'imaging', GET, { from: '127.0.0.7' }))[0];
      const headers = { Authorization: soap.digestHeader(c, 'admin', ADMIN.password, 'POST', soap.SERVICE.imaging, 3) };
      assert.equal((await soap.call(port(), 'imaging', GET, { from: '127.0.0.7', headers })).status, 200);
      const again = await soap.call(port(), 'imaging', GET, { from: '127.0.0.7', headers });
      assert.equal(again.status, 401);
      assert.equal(String(soap.challenges(again)[0].stale).toLowerCase(), 'true');
      // Answered in a later second, so its fresh nonce is not the one that
      // lost its slot: two clients sharing a slot cannot push each other out
      // for ever.
      assert.notEqual(soap.challenges(again)[0].nonce, c.nonce);
      // A wrong password is still wrong.
      const wrong = await soap.call(port(), 'imaging', GET, { from: '127.0.0.7',
        headers: { Authorization: soap.digestHeader(c, 'admin', 'wrong-Password', 'POST', soap.SERVICE.imaging, 3) } });
      assert.equal(wrong.status, 401);
      assert.notEqual(String(soap.challenges(wrong)[0].stale).toLowerCase(), 'true');
    });
  }
});

test('a UsernameToken that is wrong, replayed, stale or incomplete: 400 ter:NotAuthorized', async (t) => {
  const minutes = (m) => new Date(Date.now() + m * 60000).toISOString();
  const cases = [
    ['a wrong password', { ...ADMIN, password: 'wrong-Password' }],
    ['an unknown user', { user: 'mallory', password: 'x' }],
    ['Created 6 minutes ago', { ...ADMIN, created: minutes(-6) }],
    ['Created 6 minutes ahead', { ...ADMIN, created: minutes(6) }],
    ['Created not a time', { ...ADMIN, created: 'yesterday' }],
    ['no Nonce', { ...ADMIN, noNonce: true }],
    ['no Created', { ...ADMIN, noCreated: true }],
    ['a PasswordText', { ...ADMIN, text: true }],
  ];
  // Each from an address of its own: one source's failures slow its next request.
  for (const [i, [name, ws]] of cases.entries()) {
    await t.test(name, async () => notAuthorized(await soap.call(cam.port, 'imaging', GET, { ws, from: `127.0.1.${i + 1}` })));
  }
  await t.test('a replayed nonce', async () => {
    const tok = soap.token(ADMIN.user, ADMIN.password);
    const raw = soap.envelope(GET, tok.header);
    assert.equal((await soap.call(cam.port, 'imaging', '', { raw, from: '127.0.0.8' })).status, 200);
    notAuthorized(await soap.call(cam.port, 'imaging', '', { raw, from: '127.0.0.8' }));
    // The same nonce with another Created is a replay too.
    const again = soap.token(ADMIN.user, ADMIN.password, { nonce: tok.nonce, created: minutes(-1) });
    notAuthorized(await soap.call(cam.port, 'imaging', GET, { header: again.header, from: '127.0.0.8' }));
  });
  await t.test('Created before this run started, though within 5 minutes: a replay from an earlier run', async () => {
    const r = await soap.call(cam.port, 'imaging', GET, { ws: { ...ADMIN, created: minutes(-4) }, from: '127.0.0.8' });
    notAuthorized(r);
    assert.match(r.fault.reason, /before isp-onvif started/);
  });
});

test('the User role reads and cannot set; Operator and Administrator can', async () => {
  const digestAs = (u) => ({ digest: u, from: '127.0.0.11' });
  const wsAs = (u) => ({ ws: u, from: '127.0.0.11' });
  for (const how of [digestAs, wsAs]) {
    assert.equal((await soap.call(cam.port, 'imaging', GET, how(VIEWER))).status, 200);
    await cam.sim('clear');
    notAuthorized(await soap.call(cam.port, 'imaging', SET, how(VIEWER)));
    assert.equal(await cam.writes(), 0);
    for (const u of [OPERATOR, ADMIN]) assert.equal((await soap.call(cam.port, 'imaging', SET, how(u))).status, 200);
  }
  // GetDeviceInformation is READ_SYSTEM: every role. The serial is the endpoint reference's last 12 digits.
  const info = await soap.call(cam.port, 'device', '<tds:GetDeviceInformation/>', wsAs(VIEWER));
  assert.equal(xml.text(xml.body(info.doc), 'tds:Model'), 'qzadv-isp');
  assert.match(xml.text(xml.body(info.doc), 'tds:SerialNumber'), /^[0-9a-f]{12}$/);
});

test('credentials on both levels: HTTP is checked first, then WS', async () => {
  const bothRight = await soap.call(cam.port, 'imaging', GET, { digest: ADMIN, ws: VIEWER, from: '127.0.0.12' });
  assert.equal(bothRight.status, 200);
  const wsWrong = await soap.call(cam.port, 'imaging', GET,
    { digest: ADMIN, ws: { ...VIEWER, password: 'wrong-Password' }, from: '127.0.0.12' });
  notAuthorized(wsWrong);
  const first = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.13',
    headers: { Authorization: 'Digest username="admin", realm="isp-onvif", nonce="00", uri="/onvif/imaging_service", response="00"' } });
  assert.equal(first.status, 401, 'a wrong HTTP credential is refused before the right token is read');
});

test('a failing source is slowed, doubling, without holding up another; a success resets it', async () => {
  // The guesses are at the operator's name; the other source signs in as
  // admin, whose name the bound on guesses does not hold back.
  const bad = { ws: { ...OPERATOR, password: 'wrong-Password' }, from: '127.0.0.14' };
  const timed = async (o) => {
    const t0 = Date.now();
    const r = await soap.call(cam.port, 'imaging', GET, o);
    return [r, Date.now() - t0];
  };
  for (let i = 0; i < 3; ++i) notAuthorized((await timed(bad))[0]);
  // Three failures: the next answer waits 0.25 s × 2² = 1 s; another source meanwhile does not.
  const [[r4, waited], [other, quick]] = await Promise.all([timed(bad), new Promise((res) => setTimeout(res, 100))
    .then(() => timed({ ws: ADMIN, from: '127.0.0.15' }))]);
  notAuthorized(r4);
  assert.ok(waited >= 900, `waited ${waited} ms`);
  assert.equal(other.status, 200);
  assert.ok(quick < 500 * slow, `another source waited ${quick} ms`);
  await new Promise((res) => setTimeout(res, 2100));
  const [good] = await timed({ ws: ADMIN, from: '127.0.0.14' });
  assert.equal(good.status, 200);
  // Two names, so that only the source's delay counts.
  notAuthorized((await timed({ ...bad, ws: { ...VIEWER, password: 'wrong-Password' } }))[0]);
  const [, after] = await timed({ ...bad, ws: { user: 'mallory', password: 'x' } });
  assert.ok(after < 900, `after a success the delay starts again at 0.25 s: waited ${after} ms`);
});

test('the users file: refused unless its owner alone may read it, refusals with file:line', async (t) => {
  const cases = [
    ['mode 0644', DEFAULT_USERS, 0o644, /users\.bad: the users file must be a regular file that its owner alone may read/],
    ['an unknown role', 'admin Root secret\n', 0o600, /users\.bad:1: expected 'USER ROLE PASSWORD'/],
    ['a line without its password', '# fine\nadmin Administrator\n', 0o600, /users\.bad:2: expected/],
    ['a user named twice', 'admin Administrator adm1n-Secret\nadmin User v1ewer-Pass\n', 0o600,
      /users\.bad:2: user 'admin' a second time/],
  ];
  for (const [name, text, mode, message] of cases) {
    await t.test(name, async () => {
      const file = path.join(cam.dir, 'users');
      fs.writeFileSync(path.join(cam.dir, 'users.bad'), text);
      fs.chmodSync(path.join(cam.dir, 'users.bad'), mode);
      const args = cam.onvifArgs().map((a) => (a === file ? path.join(cam.dir, 'users.bad') : a));
      const r = await run(args);
      assert.equal(r.code, 1, r.output);
      assert.match(r.output.replace(cam.dir + '/', ''), message);
      assert.ok(!PASSWORDS.some((p) => r.output.includes(p)), r.output);
    });
  }
});

test('root: refused without --user; with --user NAME it runs as that user', { skip: !asRoot && 'not root' }, async () => {
  const args = cam.onvifArgs();
  const r = await run(args.slice(0, args.indexOf('--user')));
  assert.equal(r.code, 1);
  assert.match(r.output, /refusing to run as root: name an unprivileged user with --user/);
  args[args.indexOf('--user') + 1] = 'nobody';
  const { child } = await start('isp-onvif', args, path.join(cam.dir, 'onvif-nobody.log'), /listening on/);
  const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
  assert.match(status, new RegExp(`^Uid:\\s+${NOBODY}\\s+${NOBODY}\\s+${NOBODY}\\s+${NOBODY}$`, 'm'));
  assert.match(status, /^NoNewPrivs:\s+1$/m);
  await stop(child);
});

test('no password in any log', () => {
  for (const [name, file] of Object.entries(cam.logs)) {
    const text = fs.readFileSync(file, 'utf8');
    for (const p of PASSWORDS) assert.ok(!text.includes(p), `${name}'s log holds a password`);
  }
});
