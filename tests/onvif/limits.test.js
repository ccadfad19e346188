// SPDX-License-Identifier: MIT
// Bad input and hard times: each limit refused with its fault and no ISP
// write; malformed or hostile XML; operations that are not there; idle and
// crowding connections; the camera application stopped and restarted.
'use strict';
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const { test, before, after } = require('node:test');
const { Camera, slow } = require('./lib/harness');
const soap = require('./lib/soap');
const xml = require('./lib/xml');

const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const FROM = '127.0.0.21';
let cam;

before(async () => {
  cam = await new Camera().start();
});
after(() => cam && cam.close());

const GET = '<timg:GetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:GetImagingSettings>';
const set = (fields) => '<timg:SetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken>' +
  `<timg:ImagingSettings>${fields}</timg:ImagingSettings></timg:SetImagingSettings>`;
const wellFormed = (r) => soap.expectFault(r, 400, ['ter:WellFormed']);
// A whole document of `size` bytes: a valid Set padded with white space.
function padded(size) {
  const doc = soap.envelope(set('<tt:Brightness>42</tt:Brightness>'), soap.token(ADMIN.user, ADMIN.password).header);
  return doc.replace('<s:Body>', '<s:Body>' + ' '.repeat(size - Buffer.byteLength(doc)));
}

test('each limit and hostile form is refused with its fault, and nothing is written', async (t) => {
  const nest = (n) => '<a>'.repeat(n) + '</a>'.repeat(n);
  // Envelope, Body, SetImagingSettings, ImagingSettings, Brightness: depth 5, then n more.
  const deep = (depth) => set(`<tt:Brightness>${nest(depth - 5)}</tt:Brightness>`);
  const cases = [
    ['a body of 64 KiB + 1', { raw: padded(65537) }, (r) => soap.expectFault(r, 413, ['ter:InvalidArgs'])],
    ['64 KiB + 1 sent in chunks, no length', { chunked: [padded(65537).slice(0, 40000), padded(65537).slice(40000)],
      raw: '' }, (r) => soap.expectFault(r, 413, ['ter:InvalidArgs'])],
    ['depth 33', { body: deep(33) }, wellFormed],
    ['a DTD', { raw: '<?xml version="1.0"?><!DOCTYPE s:Envelope []>' + soap.envelope(set('<tt:Brightness>1</tt:Brightness>'))
      .replace('<?xml version="1.0" encoding="UTF-8"?>', '') }, wellFormed],
    ['an entity', { raw: '<?xml version="1.0"?><!DOCTYPE e [<!ENTITY x "&#x33;&#x33;">]>' + soap.envelope(
      set('<tt:Brightness>&x;</tt:Brightness>')).replace('<?xml version="1.0" encoding="UTF-8"?>', '') }, wellFormed],
    ['an external entity', { raw: '<!DOCTYPE e [<!ENTITY x SYSTEM "file:///etc/passwd">]>' + soap.envelope(
      set('<tt:Brightness>&x;</tt:Brightness>')).replace('<?xml version="1.0" encoding="UTF-8"?>', '') }, wellFormed],
    ['an undeclared entity', { body: set('<tt:Brightness>&lol;</tt:Brightness>') }, wellFormed],
    ['a document cut short', { raw: soap.envelope(set('<tt:Brightness>1</tt:Brightness>')).slice(0, -20) }, wellFormed],
    ['two root elements', { raw: soap.envelope(GET) + '<x/>' }, wellFormed],
    ['not UTF-8', { raw: Buffer.from(soap.envelope(set('<tt:Brightness>1\xff</tt:Brightness>')), 'latin1') }, wellFormed],
    ['an empty Body', { raw: soap.envelope('') }, wellFormed],
    ['SOAP 1.1', { raw: '<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body>' +
      '<GetImagingSettings xmlns="http://www.onvif.org/ver20/imaging/wsdl"/></e:Body></e:Envelope>' },
    (r) => soap.expectFault(r, 400, [], 'env:VersionMismatch')],
    ['no envelope', { raw: '<GetImagingSettings xmlns="http://www.onvif.org/ver20/imaging/wsdl"/>' },
      (r) => soap.expectFault(r, 400, ['ter:Namespace'])],
    ['an unknown namespace', { body: '<x:Frob xmlns:x="urn:example:frob"/>' }, (r) => soap.expectFault(r, 400, ['ter:Namespace'])],
    ['an operation of another service', { body: '<tds:GetDeviceInformation/>' },
      (r) => soap.expectFault(r, 400, ['ter:UnknownAction'])],
    ['an unknown operation of this service', { body: '<timg:Frobnicate/>' },
      (r) => soap.expectFault(r, 500, ['ter:ActionNotSupported'], 'env:Receiver')],
  ];
  for (const [name, o, expect] of cases) {
    await t.test(name, async () => {
      await cam.sim('clear');
      const before = await cam.show();
      const r = await soap.call(cam.port, 'imaging', o.body || '', { ws: o.raw === undefined ? ADMIN : undefined,
        raw: o.raw, chunked: o.chunked, from: FROM });
      expect(r);
      assert.equal(await cam.writes(), 0);
      assert.deepEqual(await cam.show(), before);
    });
  }
  await t.test('a body of exactly 64 KiB and depth 32 are taken', async () => {
    assert.equal((await soap.call(cam.port, 'imaging', '', { raw: padded(65536), from: FROM })).status, 200);
    // Depth 32 parses: the field is then refused as a value, not as XML.
    soap.expectFault(await soap.call(cam.port, 'imaging', deep(32), { ws: ADMIN, from: FROM }), 400,
      ['ter:InvalidArgVal', 'ter:SettingsInvalid']);
  });
});

test('a body announced over 64 KiB with Expect: 100-continue gets 413 before it is sent', async () => {
  const r = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: cam.port, path: '/onvif/imaging_service', method: 'POST',
      localAddress: FROM, agent: false, headers: { 'Content-Type': 'application/soap+xml', 'Content-Length': 65537,
        Expect: '100-continue' } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, text, headers: res.headers, sent }));
    });
    let sent = false;
    req.on('continue', () => {
      sent = true;
      req.end(padded(65537));
    });
    req.on('error', reject);
  });
  assert.equal(r.status, 413);
  assert.equal(r.sent, false, 'the server asked for the body');
  assert.deepEqual(xml.fault(xml.parse(r.text)).subcodes, ['ter:InvalidArgs']);
});

test('GetProfile: the one profile by its token; another token is NoProfile', async () => {
  const ask = (token) => soap.call(cam.port, 'media', `<trt:GetProfile><trt:ProfileToken>${token}</trt:ProfileToken>` +
    '</trt:GetProfile>', { ws: ADMIN, from: FROM });
  assert.equal(xml.at(xml.body((await ask('profile0')).doc), 'trt:Profile').attrs.token, 'profile0');
  soap.expectFault(await ask('profile1'), 400, ['ter:InvalidArgVal', 'ter:NoProfile']);
});

// ONVIF Core's reason, then the operation in the words Home Assistant looks for.
test('operations not implemented: ActionNotSupported', async (t) => {
  const cases = [
    ['imaging', '<timg:Move><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:Move>'],
    ['imaging', '<timg:Stop><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:Stop>'],
    ['device', '<tds:SystemReboot/>'],
    ['device', '<tds:SetHostname><tds:Name>x</tds:Name></tds:SetHostname>'],
    ['media', '<trt:SetVideoEncoderConfiguration/>'],
    ['media', '<trt:GetStreamUri><trt:ProfileToken>profile0</trt:ProfileToken></trt:GetStreamUri>'],
    ['media', '<trt:GetSnapshotUri><trt:ProfileToken>profile0</trt:ProfileToken></trt:GetSnapshotUri>'],
  ];
  for (const [service, body] of cases) {
    const op = body.slice(body.indexOf(':') + 1, body.search(/[ />]/));
    await t.test(`${service}: ${op}`, async () => {
      const r = await soap.call(cam.port, service, body, { ws: ADMIN, from: FROM });
      soap.expectFault(r, 500, ['ter:ActionNotSupported'], 'env:Receiver');
      assert.ok(xml.fault(r.doc).reason.startsWith(`Optional Action Not Implemented: ${op} is not implemented`),
        xml.fault(r.doc).reason);
    });
  }
  await t.test('GetMoveOptions answers, empty: no focus', async () => {
    const r = await soap.call(cam.port, 'imaging', '<timg:GetMoveOptions><timg:VideoSourceToken>video0' +
      '</timg:VideoSourceToken></timg:GetMoveOptions>', { ws: ADMIN, from: FROM });
    assert.deepEqual(xml.at(xml.body(r.doc), 'timg:MoveOptions').children, []);
  });
});

test('connections: at most 16 from one address, and an idle one is closed', async () => {
  const open = () => new Promise((resolve, reject) => {
    const s = net.connect({ host: '127.0.0.1', port: cam.port, localAddress: '127.0.0.22' }, () => resolve(s));
    s.on('error', reject);
  });
  const closed = (s) => new Promise((resolve) => {
    if (s.destroyed || s.readableEnded) return resolve(Date.now());
    s.on('close', () => resolve(Date.now()));
  });
  const sockets = [];
  for (let i = 0; i < 17; ++i) sockets.push(await open());
  // The seventeenth is closed at once; another address is served meanwhile.
  const ninth = await Promise.race([closed(sockets[16]), new Promise((r) => setTimeout(() => r(null), 2000))]);
  assert.ok(ninth, 'the seventeenth connection from one address was not closed');
  assert.equal((await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.23' })).status, 200);
  // A connection that sends half a request is dropped when its head is not
  // whole 10 s after it connected.
  const t0 = Date.now();
  sockets[0].write('POST /onvif/imaging_service HTTP/1.1\r\nHost: x\r\n');
  const at = await closed(sockets[0]);
  assert.ok(at - t0 >= 8000 && at - t0 < 15000 * slow, `closed after ${at - t0} ms`);
  for (const s of sockets) s.destroy();
});

test('the application away: a fault within the timeout, never a hang; service returns after a restart', async () => {
  const timed = async () => {
    const t0 = Date.now();
    const r = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: FROM, timeout: 20000 * slow });
    return [r, Date.now() - t0];
  };
  assert.equal((await timed())[0].status, 200);
  // Stopped, not gone: the link's 5 s timeout answers.
  process.kill(cam.camera.pid, 'SIGSTOP');
  try {
    await new Promise((r) => setTimeout(r, 1100)); // past the settings cache's second
    const [r, ms] = await timed();
    soap.expectFault(r, 500, ['ter:Action'], 'env:Receiver');
    assert.match(r.fault.reason, /did not answer in time/);
    assert.ok(ms < 7000 * slow, `answered after ${ms} ms`);
  } finally {
    process.kill(cam.camera.pid, 'SIGCONT');
  }
  // Gone: at once.
  await cam.stopCamera();
  const [gone, ms] = await timed();
  soap.expectFault(gone, 500, ['ter:Action'], 'env:Receiver');
  assert.match(gone.fault.reason, /not answering|did not answer/);
  assert.ok(ms < 1000 * slow, `answered after ${ms} ms`);
  await cam.startCamera();
  await cam.control('brightness 33');
  let back = null;
  for (let i = 0; i < 30 && !(back && back.status === 200); ++i) {
    if (i) await new Promise((r) => setTimeout(r, 200));
    [back] = await timed();
  }
  assert.equal(back.status, 200, back.text);
  assert.equal(xml.text(xml.body(back.doc), 'timg:ImagingSettings/tt:Brightness'), '33');
});
