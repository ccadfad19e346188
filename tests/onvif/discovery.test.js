// SPDX-License-Identifier: MIT
// WS-Discovery between two network namespaces made here and removed after:
// the camera's (isp-onvif, --interface va) and the client's, joined by two
// veth pairs, va–ca (named) and vb–cb (not named). Both ends stay inside the
// namespaces; nothing reaches another address.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { Camera, asRoot, slow, stop } = require('./lib/harness');

const tag = process.pid % 10000;
const CAM = `qzcam${tag}`;
const CLI = `qzcli${tag}`;
const A = { cam: '10.77.1.1', cli: '10.77.1.2' };
const B = { cam: '10.77.2.1', cli: '10.77.2.2' };
const SOURCES = Array.from({ length: 30 }, (_, i) => `10.77.1.${100 + i}`);
// Namespaces can be made and entered: not so for a user, nor in a chroot
// whose root is no mount point (ip netns exec cannot make it a slave).
const canRun = asRoot && (() => {
  const probe = `qzprobe${tag}`;
  try {
    execFileSync('ip', ['netns', 'add', probe], { stdio: 'ignore' });
    execFileSync('ip', ['netns', 'exec', probe, 'true'], { stdio: 'ignore' });
    return true;
  } catch (e) {
    return false;
  } finally {
    try {
      execFileSync('ip', ['netns', 'del', probe], { stdio: 'ignore' });
    } catch (e) { /* never made */ }
  }
})();
let cam;

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
const inCli = (...args) => ip('netns', 'exec', CLI, ...args);

// The client's side, run in its namespace: wsd_client.js's JSON.
function client(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn('ip', ['netns', 'exec', CLI, process.execPath, path.join(__dirname, 'lib', 'wsd_client.js'), ...args],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.startsWith('listening\n') && child.onListening) {
        child.onListening();
        child.onListening = null;
      }
    });
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(out.replace(/^listening\n/, ''))) :
      reject(new Error(`wsd_client ${args.join(' ')}: ${code}`))));
    client.last = child;
  });
}
const listening = () => new Promise((r) => {
  client.last.onListening = r;
});

function removeNamespaces() {
  for (const ns of [CAM, CLI]) {
    try {
      ip('netns', 'del', ns);
    } catch (e) {
      /* not there */
    }
  }
}

before(async () => {
  if (!canRun) return;
  removeNamespaces();
  process.on('exit', removeNamespaces);
  ip('netns', 'add', CAM);
  ip('netns', 'add', CLI);
  for (const [cam, cli, net] of [['va', 'ca', A], ['vb', 'cb', B]]) {
    ip('-n', CAM, 'link', 'add', cam, 'type', 'veth', 'peer', 'name', cli, 'netns', CLI);
    ip('-n', CAM, 'addr', 'add', `${net.cam}/24`, 'dev', cam);
    ip('-n', CLI, 'addr', 'add', `${net.cli}/24`, 'dev', cli);
    ip('-n', CAM, 'link', 'set', cam, 'up');
    ip('-n', CLI, 'link', 'set', cli, 'up');
  }
  for (const s of SOURCES) ip('-n', CLI, 'addr', 'add', `${s}/24`, 'dev', 'ca');
  ip('-n', CAM, 'link', 'set', 'lo', 'up');
  ip('-n', CLI, 'link', 'set', 'lo', 'up');
  // The client's multicast goes out on ca, the named side.
  inCli('ip', 'route', 'add', '239.255.255.250/32', 'dev', 'ca');
  // A stream named: the Streaming scope goes with it, unasked.
  cam = new Camera({ netns: CAM, listen: '0.0.0.0:0', onvif: ['--interface', 'va', '--hardware', 'qz1234',
    '--location', 'garden', '--stream-uri', `rtsp://${A.cam}:8554/main`] });
  await cam.startCamera();
});
after(async () => {
  if (cam) await cam.close();
  removeNamespaces();
});

test('Hello at start; Probe finds the camera on the named interface, with its types, scopes and XAddrs',
  { skip: !canRun && 'needs root and network namespaces it can enter' }, async () => {
    const heard = client('listen', A.cli, String(3000 * slow));
    await listening();
    await cam.startOnvif();
    const hello = (await heard).filter((m) => m.action === 'Hello');
    assert.equal(hello.length, 1);
    assert.match(hello[0].address, /^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const found = await client('probe', 'ca', '1500');
    assert.equal(found.length, 1);
    assert.equal(found[0].address, hello[0].address);
    assert.equal(found[0].xaddrs, `http://${A.cam}:${cam.port}/onvif/device_service`);
    cam.address = found[0].address;
  });

test('nothing of the camera outside the named interface', { skip: !canRun && 'needs root and network namespaces it can enter' }, async () => {
  inCli('ip', 'route', 'replace', '239.255.255.250/32', 'dev', 'cb');
  try {
    assert.deepEqual(await client('probe', 'cb', '1500'), []);
    // Unicast to its address on vb: no answer either.
    assert.deepEqual(await client('flood', B.cam, B.cli, '1', '100'), { [B.cli]: 0 });
  } finally {
    inCli('ip', 'route', 'replace', '239.255.255.250/32', 'dev', 'ca');
  }
});

test('Resolve answers for its endpoint, with RelatesTo; scopes name, hardware, location, MAC and profile',
  { skip: !canRun && 'needs root and network namespaces it can enter' }, async () => {
    const r = await client('resolve', A.cam, cam.address);
    assert.equal(r.action, 'ResolveMatches');
    assert.equal(r.address, cam.address);
    assert.match(r.relatesTo, /^urn:uuid:/);
    // The interface's own MAC, as the kernel has it.
    const [link] = JSON.parse(execFileSync('ip', ['-n', CAM, '-j', 'link', 'show', 'dev', 'va']).toString());
    assert.deepEqual(r.scopes.split(' ').sort(), ['onvif://www.onvif.org/Profile/Streaming',
      'onvif://www.onvif.org/hardware/qz1234', 'onvif://www.onvif.org/location/garden',
      `onvif://www.onvif.org/mac/${link.address}`, 'onvif://www.onvif.org/name/test-camera',
      'onvif://www.onvif.org/type/video_encoder']);
    assert.equal(await client('resolve', A.cam, 'urn:uuid:00000000-0000-5000-8000-000000000000'), null);
  });

test('Home Assistant\'s probe for the Streaming scope finds the camera, with its MAC scope',
  { skip: !canRun && 'needs root and network namespaces it can enter' }, async () => {
    const [link] = JSON.parse(execFileSync('ip', ['-n', CAM, '-j', 'link', 'show', 'dev', 'va']).toString());
    const found = await client('scoped', A.cli, 'onvif://www.onvif.org/Profile/Streaming', '1500');
    assert.equal(found.length, 1);
    assert.equal(found[0].address, cam.address);
    assert.ok(found[0].scopes.split(' ').includes(`onvif://www.onvif.org/mac/${link.address}`), found[0].scopes);
    await new Promise((r) => setTimeout(r, 1100)); // the caps: another second
    assert.deepEqual(await client('scoped', A.cli, 'onvif://www.onvif.org/Profile/G', '1500'), [],
      'a profile it does not claim: no answer');
  });

test('the answer caps: 2 a second to one source, 20 a second in all', { skip: !canRun && 'needs root and network namespaces it can enter' },
  async () => {
    await new Promise((r) => setTimeout(r, 1100)); // the last test's answers are in another second
    // 20 Probes from one source in 0.2 s: 2 answers, or 4 if a second boundary falls inside.
    const one = await client('flood', A.cam, SOURCES[0], '20', '200');
    assert.ok(one[SOURCES[0]] >= 2 && one[SOURCES[0]] <= 4, JSON.stringify(one));
    await new Promise((r) => setTimeout(r, 1100));
    // 30 sources, 5 Probes each, over 2 s: at most 20 answers in each of the 3 seconds it can touch.
    const many = await client('flood', A.cam, SOURCES.join(','), '5', '2000');
    const total = Object.values(many).reduce((a, b) => a + b, 0);
    assert.ok(total >= 20 && total <= 60, `${total} answers`);
    assert.ok(Object.values(many).every((n) => n <= 6), JSON.stringify(many));
  });

test('the endpoint reference is kept across restarts; Bye at stop', { skip: !canRun && 'needs root and network namespaces it can enter' },
  async () => {
    const heard = client('listen', A.cli, String(3000 * slow));
    await listening();
    await stop(cam.onvif);
    await cam.startOnvif();
    const messages = await heard;
    assert.deepEqual(messages.map((m) => [m.action, m.address]), [['Bye', cam.address], ['Hello', cam.address]]);
    const found = await client('probe', 'ca', '1000');
    assert.equal(found[0].address, cam.address);
  });
