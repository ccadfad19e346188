#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// The hostile network's figures, outside CTest: bounded in time, loopback
// sources only. Run from tests/onvif with the binaries in the environment:
//
//   CAMERA_DAEMON=.../camera_daemon ISP_ONVIF=.../isp-onvif node tools/hostile_figures.js [SECONDS]
//
// 1. Slowloris: 32 connections from 127.0.0.2 and 127.0.0.3 (16 each, the
//    per-address limit), each sending one byte of a request head every 10 s,
//    reopened when closed; meanwhile a client from 127.0.0.4 asks every 2 s.
//    Prints how many were answered and how long they took.
// 2. The replay cache: 4,200 valid tokens of one User account, Created 4 s
//    ahead, then the Administrator's next token.
// 3. 100,000 fresh tokens in a row (16 at a time): how many were refused.
'use strict';
const net = require('node:net');
const path = require('node:path');
const { Camera } = require(path.join(__dirname, '..', 'lib', 'harness'));
const soap = require(path.join(__dirname, '..', 'lib', 'soap'));

const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const VIEWER = { user: 'viewer', password: 'v1ewer-Pass' };
const GET = '<timg:GetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:GetImagingSettings>';
const seconds = Number(process.argv[2] || 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function median(a) {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
}

async function slowloris(cam) {
  const head = 'POST /onvif/device_service HTTP/1.1\r\nHost: x\r\nX-Slow: ' + 'a'.repeat(1000);
  const slots = [];
  let opened = 0, closedByServer = 0, stop = false;
  const open = (from) => {
    const s = net.connect({ host: '127.0.0.1', port: cam.port, localAddress: from });
    ++opened;
    s.sent = 0;
    s.on('error', () => {});
    s.on('close', () => {
      if (stop) return;
      ++closedByServer;
      slots[slots.indexOf(s)] = open(from); // the attacker comes back at once
    });
    return s;
  };
  for (const from of ['127.0.0.2', '127.0.0.3']) for (let i = 0; i < 16; ++i) slots.push(open(from));
  const drip = setInterval(() => {
    for (const s of slots) if (!s.destroyed) s.write(head[s.sent++ % head.length]);
  }, 10000);
  const times = [];
  let failed = 0;
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const t0 = Date.now();
    try {
      const r = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.4', timeout: 20000 });
      if (r.status === 200) times.push(Date.now() - t0);
      else ++failed;
    } catch (e) {
      ++failed;
    }
    await sleep(2000);
  }
  stop = true;
  clearInterval(drip);
  for (const s of slots) s.destroy();
  console.log(`slowloris, ${seconds} s: ${opened} attacking connections opened, ${closedByServer} closed by isp-onvif; ` +
    `the third address answered ${times.length} times, failed ${failed}; ` +
    `median ${median(times)} ms, slowest ${Math.max(...times)} ms`);
}

async function flood(cam) {
  const ahead = () => new Date(Date.now() + 4000).toISOString();
  const counts = {};
  for (let sent = 0; sent < 4200; sent += 24) {
    const batch = await Promise.all(Array.from({ length: 24 }, (_, i) =>
      soap.call(cam.port, 'imaging', GET, { ws: { ...VIEWER, created: ahead() }, from: `127.0.1.${(i % 8) + 1}` })));
    for (const r of batch) {
      const k = r.status === 200 ? '200' : `${r.status} ${r.fault ? r.fault.reason : ''}`;
      counts[k] = (counts[k] || 0) + 1;
    }
  }
  const admin = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: '127.0.0.5' });
  console.log(`flood of 4,200 User tokens Created 4 s ahead: ${JSON.stringify(counts)}; ` +
    `the Administrator's next token: ${admin.status}`);
}

async function fresh(cam) {
  let refused = 0, done = 0;
  const t0 = Date.now();
  const worker = async (w) => {
    while (done < 100000) {
      ++done;
      const r = await soap.call(cam.port, 'imaging', GET, { ws: ADMIN, from: `127.0.2.${(w % 8) + 1}` });
      if (r.status !== 200) ++refused;
    }
  };
  await Promise.all(Array.from({ length: 16 }, (_, w) => worker(w)));
  console.log(`100,000 fresh tokens in a row: ${refused} refused, in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
}

(async () => {
  const cam = await new Camera().start();
  try {
    await slowloris(cam);
    await flood(cam);
    await fresh(cam);
  } finally {
    await cam.close();
  }
})();
