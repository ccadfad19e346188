// SPDX-License-Identifier: MIT
// Starts the example camera daemon (on the simulator) and isp-onvif in a
// fresh directory, as the board runs them: isp-onvif as an unprivileged user
// (65534) that the control socket's group admits, the camera daemon as the
// owner of the ISP. Every process started here is stopped when the test file
// ends, however it ends.
//
// The binaries come from the environment, which CTest sets:
//   CAMERA_DAEMON, ISP_ONVIF   the programs
//   QZ_EMULATOR                 a runner for both (qemu-arm ...), or empty
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const NOBODY = 65534;
const asRoot = process.getuid() === 0;
const children = new Set();

function killAll() {
  for (const c of children) {
    try {
      process.kill(c.pid, 'SIGKILL');
    } catch (e) {
      /* gone already */
    }
  }
  children.clear();
}
process.on('exit', killAll);
for (const s of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(s, () => {
    killAll();
    process.exit(1);
  });
}

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run these tests through CTest (ctest -R onvif)`);
  return v;
}

function emulator() {
  const e = (process.env.QZ_EMULATOR || '').trim();
  return e ? e.split(/\s+/) : [];
}

// The emulator is slow to start: its timeouts are longer.
const slow = emulator().length > 0 ? 4 : 1;

// A process whose output goes to a log; resolves once `ready` matches.
// `wrap`: a command to run it under (ip netns exec NS).
function start(name, argv, log, ready, timeoutMs = 10000 * slow, wrap = []) {
  const [cmd, ...args] = [...wrap, ...emulator(), ...argv];
  const out = fs.openSync(log, 'a');
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', out] });
  children.add(child);
  child.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      children.delete(child);
      resolve({ code, signal });
    }),
  );
  let seen = '';
  let started = false;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start: ${fs.readFileSync(log, 'utf8')}`)), timeoutMs);
    child.stdout.on('data', (d) => {
      // Output may come after the exit, once close() has removed the folder.
      if (fs.existsSync(path.dirname(log))) fs.appendFileSync(log, d);
      seen += d;
      const m = seen.match(ready);
      if (m && !started) {
        started = true;
        clearTimeout(timer);
        resolve({ child, match: m });
      }
    });
    child.exited.then(({ code, signal }) => {
      clearTimeout(timer);
      if (!started) reject(new Error(`${name} ended (${code ?? signal}) before it was ready: ${fs.readFileSync(log, 'utf8')}`));
    });
  });
}

// A program run to its end: its exit code and all it wrote.
function run(argv, timeoutMs = 10000 * slow) {
  const [cmd, ...args] = [...emulator(), ...argv];
  const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`${argv[0]} did not end: ${output}`)), timeoutMs);
    child.on('exit', (code) => {
      clearTimeout(t);
      children.delete(child);
      resolve({ code, output });
    });
  });
}

async function stop(child, signal = 'SIGTERM') {
  if (!child || !children.has(child)) return null;
  child.kill(signal);
  const t = setTimeout(() => child.kill('SIGKILL'), 10000 * slow);
  const r = await child.exited;
  clearTimeout(t);
  return r;
}

// One request on a framed socket (the control socket, the simulator's): the
// reply's lines and its status line ("ok", "refused", "failed N").
function request(socketPath, line) {
  return new Promise((resolve, reject) => {
    const s = net.connect(socketPath);
    let got = '';
    s.on('error', reject);
    s.on('connect', () => s.write(line + '\n'));
    s.on('data', (d) => {
      got += d;
      const m = got.match(/^= (.*)\n/m);
      if (m) {
        s.end();
        const lines = got
          .slice(0, m.index)
          .split('\n')
          .filter((l) => l.startsWith('  '))
          .map((l) => l.slice(2));
        resolve({ status: m[1], lines });
      }
    });
  });
}

const DEFAULT_SETTINGS = `daynight rule 80 50 10
daynight off
[night]
color mono
ae auto 66000 90
[indoor]
contrast value 90
`;

const DEFAULT_USERS = `# name role password
admin Administrator adm1n-Secret
operator Operator 0perator#Pass
viewer User v1ewer-Pass
`;

// A camera: the camera daemon and isp-onvif, ready. Options:
//   settings  the settings file's text (DEFAULT_SETTINGS)
//   users     the users file's text (DEFAULT_USERS)
//   onvif     more options for isp-onvif
//   listen    its --listen (127.0.0.1:0)
//   netns     a network namespace to run it in
class Camera {
  constructor(opts = {}) {
    this.opts = opts;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qzonvif-'));
    fs.chmodSync(this.dir, 0o755);
    this.run = path.join(this.dir, 'run');
    fs.mkdirSync(this.run, { mode: 0o750 });
    if (asRoot) fs.chownSync(this.run, 0, NOBODY);
    this.socket = path.join(this.run, 'isp.sock');
    this.simSocket = path.join(this.dir, 'sim.sock');
    this.settings = path.join(this.dir, 'camera.isp');
    fs.writeFileSync(this.settings, opts.settings ?? DEFAULT_SETTINGS);
    this.users = path.join(this.dir, 'users');
    fs.writeFileSync(this.users, opts.users ?? DEFAULT_USERS, { mode: 0o600 });
    if (asRoot) fs.chownSync(this.users, NOBODY, NOBODY);
    // A copy the unprivileged user can reach, whatever the build tree's modes.
    fs.mkdirSync(path.join(this.dir, 'bin'), { mode: 0o755 });
    this.onvifBin = path.join(this.dir, 'bin', 'isp-onvif');
    fs.copyFileSync(need('ISP_ONVIF'), this.onvifBin);
    fs.chmodSync(this.onvifBin, 0o755);
    this.logs = { camera: path.join(this.dir, 'camera.log'), onvif: path.join(this.dir, 'onvif.log') };
  }

  async startCamera() {
    const args = [need('CAMERA_DAEMON'), '--socket', this.socket, '--settings', this.settings,
      '--sim-control', this.simSocket];
    if (asRoot) args.push('--group', String(NOBODY));
    const { child } = await start('camera_daemon', args, this.logs.camera, /listening on/);
    this.camera = child;
  }

  // `uid`: whom to run as (as root); the socket admits it by its group.
  onvifArgs(extra = [], uid = NOBODY) {
    const args = [this.onvifBin, '--connect', this.socket, '--listen', this.opts.listen || '127.0.0.1:0', '--users', this.users,
      '--name', 'test-camera', ...(this.opts.onvif || []), ...extra];
    if (asRoot) args.push('--user', `${uid}:${NOBODY}`);
    return args;
  }

  // Another isp-onvif on the same camera; its log is logs[log]. Another uid
  // than the first's: the socket allows one user 4 connections, and each
  // isp-onvif takes up to 3.
  async spawnOnvif(extra = [], log = 'onvif', uid = NOBODY) {
    this.logs[log] = this.logs[log] || path.join(this.dir, `${log}.log`);
    const { child, match } = await start('isp-onvif', this.onvifArgs(extra, uid), this.logs[log],
      /isp-onvif: listening on [0-9.]+:(\d+)/, undefined, this.opts.netns ? ['ip', 'netns', 'exec', this.opts.netns] : []);
    return { child, port: Number(match[1]) };
  }

  async startOnvif(extra = []) {
    ({ child: this.onvif, port: this.port } = await this.spawnOnvif(extra));
  }

  async start() {
    await this.startCamera();
    await this.startOnvif();
    return this;
  }

  async stopCamera(signal) {
    await stop(this.camera, signal);
    this.camera = null;
  }

  async stopOnvif() {
    const r = await stop(this.onvif);
    this.onvif = null;
    return r;
  }

  async close() {
    await this.stopOnvif();
    await this.stopCamera();
    if (!process.env.QZ_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
  }

  sim(line) {
    return request(this.simSocket, line);
  }

  control(line) {
    return request(this.socket, line);
  }

  async show() {
    return (await this.control('show')).lines;
  }

  // The simulator's journal: the platform calls since the last clear.
  async journal() {
    return (await this.sim('journal')).lines;
  }

  async writes() {
    return Number((await this.sim('writes')).lines[0]);
  }

  log(which) {
    return fs.readFileSync(this.logs[which], 'utf8');
  }
}

module.exports = { Camera, start, stop, run, request, asRoot, slow, NOBODY, emulator, DEFAULT_SETTINGS, DEFAULT_USERS };
