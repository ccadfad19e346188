// SPDX-License-Identifier: MIT
// What one slider move costs: the page's HTTP requests, and the round trips
// isp-onvif makes on the control socket in the 2 s after it (each request
// it writes there, seen by strace). A figure for the documentation, not a
// test; needs strace and, as a non-root user, ptrace permission.
//   CAMERA_DAEMON=... ISP_ONVIF=... node tools/slider_round_trips.js
'use strict';
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { Camera } = require('../lib/harness');

(async () => {
  const cam = await new Camera().start();
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true });
  try {
    const context = await browser.newContext({ httpCredentials: { username: 'admin', password: 'adm1n-Secret' } });
    const p = await context.newPage();
    await p.goto(`http://127.0.0.1:${cam.port}/`);
    await p.getByText('Live.').waitFor({ timeout: 10000 });
    await p.waitForTimeout(1500);
    const requests = [];
    p.on('request', (r) => {
      if (r.url().includes('/api/') && !r.url().includes('/api/history')) requests.push(`${r.method()} ${new URL(r.url()).pathname}`);
    });
    const strace = spawn('strace', ['-f', '-e', 'trace=sendto', '-s', '80', '-p', String(cam.onvif.pid)]);
    let log = '';
    strace.stderr.on('data', (d) => (log += d));
    await new Promise((r) => setTimeout(r, 700));
    const from = log.length;
    await p.getByLabel('Contrast', { exact: true }).fill('140');
    await p.waitForTimeout(2000);
    strace.kill();
    // Writes on the control socket are the layer's lines; HTTP answers go by sendmsg.
    const trips = log.slice(from).split('\n').filter((l) => /sendto\(\d+, "[a-z]/.test(l))
      .map((l) => l.replace(/.*sendto\(\d+, "/, '').replace(/\\n".*/, '').replace(/\\n/g, '; '));
    console.log(`HTTP requests: ${requests.length} (${requests.join(', ')})`);
    console.log(`socket round trips: ${trips.length}`);
    for (const t of trips) console.log(`  ${t}`);
  } finally {
    await browser.close();
    await cam.close();
  }
})();
