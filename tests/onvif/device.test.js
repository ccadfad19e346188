// SPDX-License-Identifier: MIT
// The Device service's read-only operations, in a network namespace made
// here and removed after (two veth ends, a leased address and a fixed one, a
// default route, the namespace's own resolv.conf): each answer is the
// system's own view (ip -j, the routing table, resolv.conf, the host's name,
// adjtimex) and validates against ONVIF's schemas. The requests are sent
// from inside the namespace; nothing reaches another address.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { Camera, asRoot, stop } = require('./lib/harness');
const soap = require('./lib/soap');
const xml = require('./lib/xml');

const tag = process.pid % 10000;
const NS = `qzdev${tag}`;
const LEASED = '10.78.1.1'; // on vd, with a lease's lifetime: from DHCP
const FIXED = '10.78.2.1'; // on vp, permanent: manual
const GATEWAY = '10.78.1.254';
const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const OPERATOR = { user: 'operator', password: '0perator#Pass' };
const VIEWER = { user: 'viewer', password: 'v1ewer-Pass' };
const RESOLV = `/etc/netns/${NS}/resolv.conf`;
const canRun = asRoot && (() => {
  try {
    execFileSync('ip', ['netns', 'add', NS], { stdio: 'ignore' });
    execFileSync('ip', ['netns', 'exec', NS, 'true'], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  }
})();
const skip = !canRun && 'needs root and network namespaces it can enter';
let cam, named; // isp-onvif serving every address, with a stream; and one with --interface vd --interface lo alone
const answers = []; // {service, xml}: each validated at the end

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
const ipJson = (...args) => JSON.parse(ip('-n', NS, '-j', ...args));

function removeNamespace() {
  try {
    execFileSync('ip', ['netns', 'del', NS], { stdio: 'ignore' });
  } catch (e) { /* not there */ }
  fs.rmSync(path.dirname(RESOLV), { recursive: true, force: true });
}

before(async () => {
  if (!canRun) return;
  process.on('exit', removeNamespace);
  ip('-n', NS, 'link', 'add', 'vd', 'type', 'veth', 'peer', 'name', 'vp');
  ip('-n', NS, 'addr', 'add', `${LEASED}/24`, 'dev', 'vd', 'valid_lft', '3600', 'preferred_lft', '3600');
  ip('-n', NS, 'addr', 'add', `${FIXED}/16`, 'dev', 'vp');
  for (const l of ['vd', 'vp', 'lo']) ip('-n', NS, 'link', 'set', l, 'up');
  ip('-n', NS, 'route', 'add', 'default', 'via', GATEWAY);
  fs.mkdirSync(path.dirname(RESOLV), { recursive: true });
  fs.writeFileSync(RESOLV, '# made by the test\nsearch example.test lab.test\nnameserver 10.78.1.53\nnameserver fd00::53\nnameserver fe80::1%vd\n');
  cam = new Camera({ netns: NS, listen: '0.0.0.0:0' });
  await cam.startCamera();
  await cam.startOnvif(['--stream-uri', `rtsp://${LEASED}:8554/main`, '--snapshot-uri',
    `http://${LEASED}:8080/snapshot.jpg`, '--ntp-server', '10.78.1.123', '--ntp-server', 'ntp.example.test']);
  named = await cam.spawnOnvif(['--interface', 'vd', '--interface', 'lo'], 'onvif-named', 65533);
});
after(async () => {
  if (named) await stop(named.child);
  if (cam) await cam.close();
  removeNamespace();
});

// An operation sent from inside the namespace to `host`; its answer kept for the schemas.
async function ask(service, body, o = {}) {
  const r = await soap.call(o.port ?? cam.port, service, body, { ws: ADMIN, host: LEASED, netns: NS, ...o });
  if (!r.fault) answers.push({ service, xml: r.text });
  return r;
}
const result = (r) => xml.body(r.doc);
const texts = (node, p) => {
  const [head, last] = [p.split('/').slice(0, -1), p.split('/').pop()];
  const parent = head.length ? xml.at(node, head.join('/')) : node;
  const [ns, name] = last.split(':');
  return xml.kids(parent, ns, name).map((n) => n.text);
};

// What the kernel says of an interface: [MAC or '', MTU, address, prefix].
function kernel(dev) {
  const [link] = ipJson('link', 'show', 'dev', dev);
  const [addr] = ipJson('-4', 'addr', 'show', 'dev', dev);
  const a = addr.addr_info[0];
  return { mac: link.link_type === 'ether' ? link.address : '', mtu: String(link.mtu), address: a.local,
    prefix: String(a.prefixlen), dhcp: a.valid_life_time !== 4294967295 };
}

function checkInterface(node, dev) {
  const k = kernel(dev);
  assert.equal(node.attrs.token, dev);
  assert.equal(xml.text(node, 'tt:Enabled'), 'true');
  if (k.mac) {
    assert.equal(xml.text(node, 'tt:Info/tt:Name'), dev);
    assert.equal(xml.text(node, 'tt:Info/tt:HwAddress'), k.mac);
    assert.equal(xml.text(node, 'tt:Info/tt:MTU'), k.mtu);
  } else {
    assert.equal(xml.at(node, 'tt:Info'), null, 'no hardware address: no Info');
  }
  const kind = k.dhcp ? 'tt:FromDHCP' : 'tt:Manual';
  assert.equal(xml.text(node, `tt:IPv4/tt:Config/${kind}/tt:Address`), k.address);
  assert.equal(xml.text(node, `tt:IPv4/tt:Config/${kind}/tt:PrefixLength`), k.prefix);
  assert.equal(xml.text(node, 'tt:IPv4/tt:Config/tt:DHCP'), String(k.dhcp));
}

test('GetNetworkInterfaces: the interface the request reached, or the ones named, as the kernel has them',
  { skip }, async () => {
    for (const [host, dev] of [[LEASED, 'vd'], [FIXED, 'vp']]) {
      const list = xml.kids(result(await ask('device', '<tds:GetNetworkInterfaces/>', { host })), 'tds',
        'NetworkInterfaces');
      assert.equal(list.length, 1, host);
      checkInterface(list[0], dev);
    }
    assert.equal(kernel('vd').dhcp, true, 'the lease shows as one');
    const both = xml.kids(result(await ask('device', '<tds:GetNetworkInterfaces/>', { port: named.port })), 'tds',
      'NetworkInterfaces');
    assert.deepEqual(both.map((n) => n.attrs.token), ['vd', 'lo']);
    both.forEach((n) => checkInterface(n, n.attrs.token));
  });

test('GetHostname, GetDNS, GetNTP, GetNetworkDefaultGateway: the system\'s and the options\'', { skip }, async () => {
  assert.equal(xml.text(result(await ask('device', '<tds:GetHostname/>')), 'tds:HostnameInformation/tt:Name'),
    os.hostname());
  const dns = xml.at(result(await ask('device', '<tds:GetDNS/>')), 'tds:DNSInformation');
  assert.equal(xml.text(dns, 'tt:FromDHCP'), 'false');
  assert.deepEqual(texts(dns, 'tt:SearchDomain'), ['example.test', 'lab.test']);
  // The zoned link-local server has no form in tt:IPAddress: left out.
  assert.deepEqual(xml.kids(dns, 'tt', 'DNSManual').map((n) => [xml.text(n, 'tt:Type'),
    xml.text(n, 'tt:IPv4Address') ?? xml.text(n, 'tt:IPv6Address')]), [['IPv4', '10.78.1.53'], ['IPv6', 'fd00::53']]);
  const ntp = xml.at(result(await ask('device', '<tds:GetNTP/>')), 'tds:NTPInformation');
  assert.equal(xml.text(ntp, 'tt:FromDHCP'), 'false');
  assert.deepEqual(xml.kids(ntp, 'tt', 'NTPManual').map((n) => [xml.text(n, 'tt:Type'),
    xml.text(n, 'tt:IPv4Address') ?? xml.text(n, 'tt:DNSname')]), [['IPv4', '10.78.1.123'], ['DNS', 'ntp.example.test']]);
  const none = xml.at(result(await ask('device', '<tds:GetNTP/>', { port: named.port })), 'tds:NTPInformation');
  assert.deepEqual(xml.kids(none, 'tt', 'NTPManual'), [], 'no --ntp-server: none');
  const routes = ipJson('route', 'show', 'default').map((r) => r.gateway);
  assert.deepEqual(routes, [GATEWAY]);
  assert.deepEqual(texts(result(await ask('device', '<tds:GetNetworkDefaultGateway/>')),
    'tds:NetworkGateway/tt:IPv4Address'), routes);
});

test('GetNetworkProtocols, GetDiscoveryMode and the MAC scope', { skip }, async () => {
  const protocols = xml.kids(result(await ask('device', '<tds:GetNetworkProtocols/>')), 'tds', 'NetworkProtocols');
  assert.deepEqual(protocols.map((p) => [xml.text(p, 'tt:Name'), xml.text(p, 'tt:Enabled'), xml.text(p, 'tt:Port')]),
    [['HTTP', 'true', String(cam.port)], ['RTSP', 'true', '8554']]);
  const mode = (o) => ask('device', '<tds:GetDiscoveryMode/>', o).then((r) => xml.text(result(r), 'tds:DiscoveryMode'));
  assert.equal(await mode(), 'NonDiscoverable');
  assert.equal(await mode({ port: named.port }), 'Discoverable');
  const scopes = xml.kids(result(await ask('device', '<tds:GetScopes/>')), 'tds', 'Scopes')
    .map((sc) => xml.text(sc, 'tt:ScopeItem'));
  assert.ok(scopes.includes(`onvif://www.onvif.org/mac/${kernel('vd').mac}`), scopes.join(' '));
  assert.ok(scopes.includes('onvif://www.onvif.org/Profile/Streaming'), 'a stream is named: the Streaming scope');
});

test('GetUsers: names and levels to the Administrator alone, never a password', { skip }, async () => {
  const r = await ask('device', '<tds:GetUsers/>');
  assert.deepEqual(xml.kids(result(r), 'tds', 'User').map((u) => [xml.text(u, 'tt:Username'),
    xml.text(u, 'tt:UserLevel'), xml.at(u, 'tt:Password')]),
  [['admin', 'Administrator', null], ['operator', 'Operator', null], ['viewer', 'User', null]]);
  for (const p of [ADMIN, OPERATOR, VIEWER]) assert.ok(!r.text.includes(p.password));
  soap.expectFault(await ask('device', '<tds:GetUsers/>', { ws: OPERATOR }), 400, ['ter:NotAuthorized']);
});

test('GetSystemDateAndTime says NTP exactly when the kernel keeps the clock synchronised', { skip }, async () => {
  // adjtimex(2) with no mode reads: TIME_ERROR (5), or STA_UNSYNC (0x40) in status, is unsynchronised.
  const synced = execFileSync('/usr/bin/python3', ['-c', [
    'import ctypes', 'b = ctypes.create_string_buffer(512)', 's = ctypes.CDLL(None).adjtimex(b)',
    'status = int.from_bytes(b.raw[40:44], "little")', 'print(int(s not in (-1, 5) and not status & 0x40))'].join('\n')])
    .toString().trim() === '1';
  const r = await ask('device', '<tds:GetSystemDateAndTime/>');
  assert.equal(xml.text(result(r), 'tds:SystemDateAndTime/tt:DateTimeType'), synced ? 'NTP' : 'Manual');
});

test('media: the snapshot URI as configured, the encoder\'s options, imaging GetStatus', { skip }, async () => {
  const profile = '<trt:ProfileToken>profile0</trt:ProfileToken>';
  const snap = await ask('media', `<trt:GetSnapshotUri>${profile}</trt:GetSnapshotUri>`, { ws: VIEWER });
  assert.equal(xml.text(result(snap), 'trt:MediaUri/tt:Uri'), `http://${LEASED}:8080/snapshot.jpg`);
  const caps = async (port) => xml.at(result(await ask('media', '<trt:GetServiceCapabilities/>', { port })),
    'trt:Capabilities').attrs.SnapshotUri;
  assert.equal(await caps(cam.port), 'true');
  assert.equal(await caps(named.port), 'false', 'no --snapshot-uri');
  const o = xml.at(result(await ask('media', '<trt:GetVideoEncoderConfigurationOptions/>')), 'trt:Options');
  assert.deepEqual([xml.text(o, 'tt:H264/tt:ResolutionsAvailable/tt:Width'),
    xml.text(o, 'tt:H264/tt:ResolutionsAvailable/tt:Height'), xml.text(o, 'tt:H264/tt:FrameRateRange/tt:Max'),
    xml.text(o, 'tt:H264/tt:GovLengthRange/tt:Min'), xml.text(o, 'tt:H264/tt:H264ProfilesSupported')],
  ['1920', '1080', '25', '50', 'Main']);
  const enc = await ask('media', '<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>vec0' +
    '</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>', { ws: VIEWER });
  assert.equal(xml.text(result(enc), 'trt:Configuration/tt:H264/tt:GovLength'), '50', 'an I-frame each 2 s');
  const status = await ask('imaging', '<timg:GetStatus><timg:VideoSourceToken>video0</timg:VideoSourceToken>' +
    '</timg:GetStatus>', { ws: VIEWER });
  assert.deepEqual(xml.at(result(status), 'timg:Status').children, [], 'no focus: an empty status');
});

test('Sets of the system, CreateProfile and DeleteProfile: the credentials first, then their faults', { skip },
  async () => {
    const cases = [
      ['device', '<tds:SetHostname><tds:Name>other</tds:Name></tds:SetHostname>', 500, 'env:Receiver',
        ['ter:ActionNotSupported']],
      ['device', '<tds:SetNTP><tds:FromDHCP>true</tds:FromDHCP></tds:SetNTP>', 500, 'env:Receiver',
        ['ter:ActionNotSupported']],
      ['device', '<tds:CreateUsers><tds:User><tt:Username>x</tt:Username><tt:Password>y</tt:Password>' +
        '<tt:UserLevel>User</tt:UserLevel></tds:User></tds:CreateUsers>', 500, 'env:Receiver',
      ['ter:ActionNotSupported']],
      ['media', '<trt:CreateProfile><trt:Name>synology</trt:Name></trt:CreateProfile>', 500, 'env:Receiver',
        ['ter:Action', 'ter:MaxNVTProfiles']],
      ['media', '<trt:DeleteProfile><trt:ProfileToken>profile0</trt:ProfileToken></trt:DeleteProfile>', 400,
        'env:Sender', ['ter:Action', 'ter:DeletionOfFixedProfile']],
    ];
    for (const [service, body, status, code, subcodes] of cases) {
      soap.expectFault(await ask(service, body), status, subcodes, code);
      const none = await ask(service, body, { ws: null });
      soap.expectFault(none, 401, ['ter:NotAuthorized']);
      soap.expectFault(await ask(service, body, { ws: { ...ADMIN, password: 'wrong-Password' } }), 400,
        ['ter:NotAuthorized']);
      soap.expectFault(await ask(service, body, { ws: VIEWER }), 400, ['ter:NotAuthorized']);
    }
    // An operation of no table at all, of this service: the credentials first too.
    soap.expectFault(await ask('device', '<tds:GetDot11Status/>', { ws: { ...ADMIN, password: 'wrong-Password' } }),
      400, ['ter:NotAuthorized']);
  });

test('every answer above validates against ONVIF\'s schemas', { skip }, () => {
  assert.ok(answers.length >= 15, `${answers.length} answers`);
  const wsdl = process.env.ONVIF_WSDL || path.join(__dirname, '..', '..', '..', 'shared', 'onvif', 'wsdl');
  const errors = JSON.parse(execFileSync('/usr/bin/python3', [path.join(__dirname, 'lib', 'validate.py')],
    { input: JSON.stringify(answers), env: { ...process.env, ONVIF_WSDL: wsdl } }).toString());
  errors.forEach((e, i) => assert.equal(e, '', `${answers[i].xml.slice(0, 600)}`));
});
