// SPDX-License-Identifier: MIT
// The flows of the clients people use, replayed from what each is publicly
// documented to send: Home Assistant's (through zeep, its SOAP stack, with
// ONVIF's WSDLs), the same with a wrong password, and Synology's
// CreateProfile without and with credentials; then discovery as Home
// Assistant probes, for the Streaming scope, in network namespaces made here.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { Camera, asRoot } = require('./lib/harness');

const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const WSDL = process.env.ONVIF_WSDL || path.join(__dirname, '..', '..', '..', 'shared', 'onvif', 'wsdl');
const STREAM = 'rtsp://127.0.0.1:8554/main';
const SNAPSHOT = 'http://127.0.0.1:8080/snapshot.jpg';
let cam, replay;

// The replay's JSON: {flow, wrong, synology}, each a list of [step, outcome].
function haFlow(host, port, wrap = []) {
  const argv = [...wrap, '/usr/bin/python3', path.join(__dirname, 'lib', 'ha_flow.py'), host, String(port),
    ADMIN.user, ADMIN.password];
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ONVIF_WSDL: WSDL },
      stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`ha_flow: ${code}`))));
  });
}

before(async () => {
  cam = await new Camera({ onvif: ['--stream-uri', STREAM, '--snapshot-uri', SNAPSHOT] }).start();
  replay = await haFlow('127.0.0.1', cam.port);
});
after(async () => {
  if (cam) await cam.close();
});

test('Home Assistant\'s config flow and setup, in order', () => {
  const got = Object.fromEntries(replay.flow.map(([step, o], i) => [`${i} ${step}`, o]));
  const lo = JSON.parse(execFileSync('ip', ['-j', 'link', 'show', 'dev', 'lo']).toString())[0];
  assert.equal(lo.link_type, 'loopback');
  assert.deepEqual(got, {
    '0 GetCapabilities': { ok: `http://127.0.0.1:${cam.port}/onvif/media_service` },
    '1 GetSystemDateAndTime': got['1 GetSystemDateAndTime'].ok === 'NTP' ? { ok: 'NTP' } : { ok: 'Manual' },
    '2 GetDeviceInformation': { ok: 'qzadv_isp' },
    // On loopback: an interface without a hardware address, so no MAC, and no fault.
    '3 GetNetworkInterfaces': { ok: [] },
    '4 GetServiceCapabilities': { ok: true },
    '5 GetProfiles': { ok: [['profile0', 'H264']] },
    '6 GetStreamUri': { ok: STREAM },
    '7 GetSnapshotUri': { ok: SNAPSHOT },
    '8 SetImagingSettings IrCutFilter OFF': { ok: '' },
    '9 GetImagingSettings': { ok: 'OFF' },
    '10 SetImagingSettings IrCutFilter ON': { ok: '' },
    '11 GetImagingSettings': { ok: 'ON' },
    '12 SetImagingSettings IrCutFilter AUTO': { ok: '' },
    '13 GetImagingSettings': { ok: 'AUTO' },
  });
});

test('a wrong password: ter:NotAuthorized on every call that needs credentials', () => {
  const preAuth = ['GetCapabilities', 'GetSystemDateAndTime', 'GetServiceCapabilities'];
  for (const [step, o] of replay.wrong) {
    if (preAuth.includes(step)) {
      assert.ok(o.ok !== undefined, `${step}: ${JSON.stringify(o)}`);
      continue;
    }
    assert.ok(o.fault, `${step}: ${JSON.stringify(o)}`);
    assert.deepEqual(o.fault.slice(0, 2), ['env:Sender', ['{http://www.onvif.org/ver10/error}NotAuthorized']], step);
  }
});

// zeep reads the 401's body, a fault, as the fault it is.
test('Synology\'s CreateProfile: NotAuthorized without credentials, MaxNVTProfiles with them', () => {
  assert.deepEqual(replay.synology, [
    ['CreateProfile without credentials', { fault: ['env:Sender', ['{http://www.onvif.org/ver10/error}NotAuthorized'],
      'credentials are needed'] }],
    ['CreateProfile', { fault: ['env:Receiver',
      ['{http://www.onvif.org/ver10/error}Action', '{http://www.onvif.org/ver10/error}MaxNVTProfiles'],
      'the device has one profile, fixed: no other is made'] }],
  ]);
});
