#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// The figures of lasting Sets, outside CTest. Run from tests/onvif with the
// binaries in the environment:
//
//   CAMERA_DAEMON=.../camera_daemon ISP_ONVIF=.../isp-onvif node tools/persist_figures.js [SETS] [SECONDS]
//
// 1. SETS times (100): a SetImagingSettings, and the moment its answer
//    comes, isp-onvif killed with SIGKILL; the settings file must hold the
//    Set. isp-onvif is started again for the next.
// 2. Flash wear: 8 clients sending Sets back to back for SECONDS (10); the
//    settings file's replacements counted (its inode, read every 10 ms).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { Camera } = require(path.join(__dirname, '..', 'lib', 'harness'));
const soap = require(path.join(__dirname, '..', 'lib', 'soap'));

const OPERATOR = { user: 'operator', password: '0perator#Pass' };
const sets = Number(process.argv[2] || 100);
const seconds = Number(process.argv[3] || 10);
const set = (cam, v, from = '127.0.0.2') => soap.call(cam.port, 'imaging', '<timg:SetImagingSettings><timg:VideoSourceToken>' +
  `video0</timg:VideoSourceToken><timg:ImagingSettings><tt:Brightness>${v}</tt:Brightness></timg:ImagingSettings>` +
  '</timg:SetImagingSettings>', { ws: OPERATOR, from });

async function killed(cam) {
  let held = 0, lost = 0;
  const t0 = Date.now();
  for (let i = 0; i < sets; ++i) {
    const v = 20 + (i * 37) % 200;
    const r = await set(cam, v);
    cam.onvif.kill('SIGKILL');
    if (r.status !== 200) throw new Error(`set ${i}: ${r.status} ${r.text}`);
    if (new RegExp(`^brightness ${v}$`, 'm').test(fs.readFileSync(cam.settings, 'utf8'))) ++held;
    else ++lost;
    await new Promise((resolve) => (cam.onvif.exitCode !== null || cam.onvif.signalCode ? resolve() : cam.onvif.on('exit', resolve)));
    await cam.startOnvif();
  }
  console.log(`${sets} acknowledged Sets, each followed by SIGKILL: ${held} in the file, ${lost} lost ` +
    `(${((Date.now() - t0) / 1000).toFixed(1)} s)`);
}

async function wear(cam) {
  let inode = fs.statSync(cam.settings).ino, writes = 0, answered = 0;
  const watch = setInterval(() => {
    const now = fs.statSync(cam.settings).ino;
    if (now !== inode) ++writes;
    inode = now;
  }, 10);
  const end = Date.now() + seconds * 1000;
  const times = [];
  await Promise.all(Array.from({ length: 8 }, async (_, w) => {
    for (let v = w; Date.now() < end; v = (v + 8) % 256) {
      const t0 = Date.now();
      const r = await set(cam, v, `127.0.1.${w + 1}`);
      if (r.status === 200) ++answered;
      times.push(Date.now() - t0);
    }
  }));
  await new Promise((r) => setTimeout(r, 100));
  clearInterval(watch);
  times.sort((a, b) => a - b);
  console.log(`${seconds} s of Sets from 8 clients: ${answered} answered, the file replaced ${writes} times; ` +
    `answer median ${times[times.length >> 1]} ms, slowest ${times[times.length - 1]} ms`);
}

(async () => {
  const cam = await new Camera().start();
  try {
    await killed(cam);
    await wear(cam);
  } finally {
    await cam.close();
  }
})();
