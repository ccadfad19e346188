// SPDX-License-Identifier: MIT
// The WS-Discovery side of the client, run inside the test's client network
// namespace (ip netns exec NS node wsd_client.js ...); prints JSON.
//   probe DEVICE MS               the npm client's Discovery.probe on DEVICE
//   listen ADDR MS                the group's datagrams heard on ADDR: [{action, address}]
//   flood TARGET SOURCES N MS     N Probes from each source address (comma-separated), spread
//                                 over MS, to TARGET: the answers each source got
//   resolve TARGET ADDRESS        a Resolve for the endpoint ADDRESS: the answer's text
//   scoped FROM SCOPES MS         a Probe to the group from FROM for SCOPES, as Home Assistant
//                                 sends it: the ProbeMatches heard within MS
'use strict';
const dgram = require('node:dgram');
const crypto = require('node:crypto');
const { Discovery } = require('onvif');
const xml = require('./xml');

const GROUP = '239.255.255.250';
const [, , what, ...args] = process.argv;

function message(action, body) {
  return Buffer.from('<?xml version="1.0" encoding="UTF-8"?>' +
    '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" ' +
    'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" ' +
    'xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><s:Header>' +
    `<a:MessageID>urn:uuid:${crypto.randomUUID()}</a:MessageID>` +
    '<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>' +
    `<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/${action}</a:Action></s:Header><s:Body>${body}</s:Body></s:Envelope>`);
}

// What a datagram is: its action's last word and the endpoint it names.
function describe(buf) {
  const doc = xml.parse(buf.toString());
  const action = xml.text(doc, 'env:Header/a:Action') || '';
  const op = xml.body(doc);
  const epr = xml.text(op, 'd:ProbeMatch/a:EndpointReference/a:Address') ||
    xml.text(op, 'd:ResolveMatch/a:EndpointReference/a:Address') || xml.text(op, 'a:EndpointReference/a:Address');
  return { action: action.slice(action.lastIndexOf('/') + 1), address: epr,
    relatesTo: xml.text(doc, 'env:Header/a:RelatesTo'),
    xaddrs: xml.text(op, 'd:ProbeMatch/d:XAddrs') || xml.text(op, 'd:ResolveMatch/d:XAddrs'),
    scopes: xml.text(op, 'd:ProbeMatch/d:Scopes') || xml.text(op, 'd:ResolveMatch/d:Scopes') };
}

const done = (v) => {
  process.stdout.write(JSON.stringify(v) + '\n');
  process.exit(0);
};

if (what === 'probe') {
  const [device, ms] = args;
  Discovery.on('error', () => {});
  Discovery.probe({ device, timeout: Number(ms), resolve: false }, (err, cams) =>
    done((cams || []).map((c) => ({ address: c.probeMatches.probeMatch.endpointReference.address,
      xaddrs: c.probeMatches.probeMatch.XAddrs }))));
} else if (what === 'listen') {
  const [addr, ms] = args;
  const heard = [];
  const s = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  s.on('message', (m) => heard.push(describe(m)));
  s.bind(3702, () => {
    s.addMembership(GROUP, addr);
    process.stdout.write('listening\n');
  });
  setTimeout(() => done(heard), Number(ms));
} else if (what === 'flood') {
  const [target, sources, n, ms] = args;
  const answers = {};
  const sockets = sources.split(',').map((from) => {
    answers[from] = 0;
    const s = dgram.createSocket('udp4');
    s.on('message', (m) => {
      if (describe(m).action === 'ProbeMatches') ++answers[from];
    });
    s.bind(0, from);
    return s;
  });
  const total = sockets.length * Number(n);
  for (let i = 0; i < total; ++i) {
    setTimeout(() => {
      const probe = message('Probe', '<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>');
      sockets[i % sockets.length].send(probe, 3702, target);
    }, (i * Number(ms)) / total);
  }
  setTimeout(() => done(answers), Number(ms) + 1000);
} else if (what === 'resolve') {
  const [target, address] = args;
  const s = dgram.createSocket('udp4');
  s.on('message', (m) => done(describe(m)));
  s.bind(0, () => s.send(message('Resolve',
    `<d:Resolve><a:EndpointReference><a:Address>${address}</a:Address></a:EndpointReference></d:Resolve>`), 3702, target));
  setTimeout(() => done(null), 2000);
} else if (what === 'scoped') {
  const [from, scopes, ms] = args;
  const found = [];
  const s = dgram.createSocket('udp4');
  s.on('message', (m) => {
    const d = describe(m);
    if (d.action === 'ProbeMatches') found.push(d);
  });
  s.bind(0, from, () => s.send(message('Probe', '<d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types>' +
    `<d:Scopes>${scopes}</d:Scopes></d:Probe>`), 3702, GROUP));
  setTimeout(() => done(found), Number(ms));
} else {
  process.stderr.write(`unknown: ${what}\n`);
  process.exit(2);
}
