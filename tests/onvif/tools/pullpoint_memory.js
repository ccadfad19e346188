// SPDX-License-Identifier: MIT
// isp-onvif's private memory at idle, then with every pull point open and
// its queue full: a figure for the documentation, not a test.
//   CAMERA_DAEMON=... ISP_ONVIF=... node tools/pullpoint_memory.js
'use strict';
const fs = require('node:fs');
const { Camera } = require('../lib/harness');
const soap = require('../lib/soap');

const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
// Private_Dirty: what the process alone holds and cannot give back (its
// heap and stacks); Private_Clean is the program's own pages, read from the
// file and given back under pressure.
const kib = (pid, field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm')
  .exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
const privateKiB = (pid) => `${kib(pid, 'Private_Dirty')} KiB dirty, ${kib(pid, 'Private_Clean')} KiB clean`;

(async () => {
  const cam = await new Camera().start();
  try {
    await new Promise((r) => setTimeout(r, 1000));
    const idle = privateKiB(cam.onvif.pid);
    for (let i = 0; i < 8; ++i) {
      const r = await soap.call(cam.port, 'events', '<tev:CreatePullPointSubscription/>',
        { ws: ADMIN, from: `127.0.0.${10 + i}` });
      if (r.status !== 200) throw new Error(r.text);
    }
    // Each change is a message in every queue: 64 fill them, 10 more drop the oldest.
    for (let i = 0; i < 74; ++i) await cam.control(`brightness ${i % 2 ? 100 : 101}`);
    await new Promise((r) => setTimeout(r, 1000));
    const full = privateKiB(cam.onvif.pid);
    console.log(`isp-onvif private memory: idle ${idle}; 8 pull points, each 64 messages: ${full}`);
  } finally {
    await cam.close();
  }
})();
