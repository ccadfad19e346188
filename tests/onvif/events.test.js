// SPDX-License-Identifier: MIT
// The Event service over raw SOAP: where clients find it, its topics, a
// pull point's life (create, pull, renew, synchronise, unsubscribe), the
// long poll answered when a change comes, and the limits that keep one
// client or account from taking the others' pull points.
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { Camera, slow, run, DEFAULT_SETTINGS } = require('./lib/harness');
const soap = require('./lib/soap');
const xml = require('./lib/xml');

const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const OPERATOR = { user: 'operator', password: '0perator#Pass' };
const VIEWER = { user: 'viewer', password: 'v1ewer-Pass' };
let cam;

before(async () => {
  // The ISP's exposure time in µs: ImageTooDark compares it with the bound.
  cam = await new Camera({ settings: `isp time us\n${DEFAULT_SETTINGS}` }).start();
});
after(() => cam && cam.close());

const TOO_DARK = 'tns1:VideoSource/ImageTooDark/ImagingService';
const DAY_NIGHT = 'tns1:VideoSource/qz:DayNight';
const SETTINGS = 'tns1:VideoSource/qz:ImagingSettings';

// Every answer of the Event service and the pull points, validated at the end.
const answers = [];
const keep = (res) => {
  if (res.status === 200) answers.push({ service: 'events', xml: res.text });
  return res;
};

function create(as, o = {}) {
  const filter = o.topics ? '<tev:Filter><wsnt:TopicExpression ' +
    `Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">${o.topics}</wsnt:TopicExpression></tev:Filter>` : '';
  const life = o.life ? `<tev:InitialTerminationTime>${o.life}</tev:InitialTerminationTime>` : '';
  return soap.call(cam.port, 'events', `<tev:CreatePullPointSubscription>${filter}${life}</tev:CreatePullPointSubscription>`,
    { ws: as, from: o.from || '127.0.0.1' }).then(keep);
}
// The pull point's path, from a CreatePullPointSubscriptionResponse.
function pullPoint(res) {
  assert.equal(res.status, 200, res.text);
  const address = xml.text(xml.body(res.doc), 'tev:SubscriptionReference/wsa:Address');
  const m = /^http:\/\/127\.0\.0\.1:\d+(\/onvif\/pullpoint\/[0-9a-f]{16})$/.exec(address);
  assert.ok(m, address);
  return m[1];
}
function pull(path, as, timeout = 'PT0S', limit = 10, from = '127.0.0.1') {
  return soap.call(cam.port, path, `<tev:PullMessages><tev:Timeout>${timeout}</tev:Timeout>` +
    `<tev:MessageLimit>${limit}</tev:MessageLimit></tev:PullMessages>`, { ws: as, from }).then(keep);
}
// The messages of a PullMessagesResponse: [topic, operation, data value].
function messages(res) {
  assert.equal(res.status, 200, res.text);
  return xml.kids(xml.body(res.doc), 'wsnt', 'NotificationMessage').map((n) => {
    const m = xml.at(n, 'wsnt:Message/tt:Message');
    return [xml.text(n, 'wsnt:Topic'), m.attrs.PropertyOperation, xml.at(m, 'tt:Data/tt:SimpleItem').attrs.Value];
  });
}
const unsubscribe = (path, as) => soap.call(cam.port, path, '<wsnt:Unsubscribe/>', { ws: as }).then(keep);

test('clients find the Event service in GetCapabilities and GetServices', async () => {
  let r = await soap.call(cam.port, 'device', '<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>');
  const events = xml.at(xml.body(r.doc), 'tds:Capabilities/tt:Events');
  assert.match(xml.text(events, 'tt:XAddr'), /^http:\/\/127\.0\.0\.1:\d+\/onvif\/events_service$/);
  assert.equal(xml.text(events, 'tt:WSPullPointSupport'), 'true');
  r = await soap.call(cam.port, 'device', '<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>');
  const service = xml.kids(xml.body(r.doc), 'tds', 'Service')
    .find((s) => xml.text(s, 'tds:Namespace') === xml.NS.tev);
  assert.ok(service, r.text);
  const caps = xml.at(service, 'tds:Capabilities/tev:Capabilities');
  assert.equal(caps.attrs.WSPullPointSupport, 'true');
  assert.equal(caps.attrs.MaxPullPoints, '8');
  r = keep(await soap.call(cam.port, 'events', '<tev:GetServiceCapabilities/>'));
  assert.equal(xml.at(xml.body(r.doc), 'tev:Capabilities').attrs.MaxPullPoints, '8');
});

test('the topic set names each topic with its message description', async () => {
  const r = keep(await soap.call(cam.port, 'events', '<tev:GetEventProperties/>', { ws: VIEWER }));
  const props = xml.body(r.doc);
  assert.equal(xml.text(props, 'wsnt:FixedTopicSet'), 'true');
  const leaf = (path) => {
    let n = xml.at(props, 'wstop:TopicSet');
    for (const [ns, name] of path) n = xml.kids(n, ns, name)[0];
    assert.ok(n, path.join('/') + ' ' + r.text);
    assert.equal(n.attrs.topic, 'true');
    const d = xml.at(n, 'tt:MessageDescription');
    return [d.attrs.IsProperty, xml.at(d, 'tt:Source/tt:SimpleItemDescription')?.attrs.Name,
      xml.at(d, 'tt:Data/tt:SimpleItemDescription').attrs.Name, xml.at(d, 'tt:Data/tt:SimpleItemDescription').attrs.Type];
  };
  assert.deepEqual(leaf([['tns1', 'VideoSource'], ['tns1', 'ImageTooDark'], ['tns1', 'ImagingService']]),
    ['true', 'VideoSourceConfigurationToken', 'State', 'xs:boolean']);
  assert.deepEqual(leaf([['tns1', 'VideoSource'], ['qz', 'DayNight']]),
    ['true', 'VideoSourceConfigurationToken', 'State', 'xs:boolean']);
  assert.deepEqual(leaf([['tns1', 'VideoSource'], ['qz', 'ImagingSettings']]),
    ['true', 'VideoSourceConfigurationToken', 'Changed', 'xs:string']);
  assert.deepEqual(leaf([['qz', 'PullPoint'], ['qz', 'MessagesDropped']]), ['false', undefined, 'Count', 'xs:unsignedInt']);
  assert.equal(xml.at(props, 'wstop:TopicSet/tns1:VideoSource').attrs.topic, undefined, 'a branch is no topic');
});

test('a pull point tells its properties, then each change as it comes', async () => {
  const path = pullPoint(await create(VIEWER));
  assert.deepEqual(messages(await pull(path, VIEWER)), [
    [TOO_DARK, 'Initialized', 'false'],
    [DAY_NIGHT, 'Initialized', 'true'],
    [SETTINGS, 'Initialized', 'Brightness ColorSaturation Contrast Exposure IrCutFilter Sharpness WideDynamicRange WhiteBalance'],
  ]);
  // A long poll with nothing waiting is answered when a change comes, not at its Timeout.
  const t0 = Date.now();
  const waiting = pull(path, VIEWER, 'PT20S');
  await new Promise((r) => setTimeout(r, 300));
  await cam.control('brightness 150');
  assert.deepEqual(messages(await waiting), [[SETTINGS, 'Changed', 'Brightness']]);
  assert.ok(Date.now() - t0 < 5000 * slow, `${Date.now() - t0} ms`);
  // Settings changed together are one message, with each field once.
  const set = await soap.call(cam.port, 'imaging', '<timg:SetImagingSettings><timg:VideoSourceToken>video0' +
    '</timg:VideoSourceToken><timg:ImagingSettings><tt:Brightness>40</tt:Brightness><tt:Contrast>60</tt:Contrast>' +
    '</timg:ImagingSettings><timg:ForcePersistence>false</timg:ForcePersistence></timg:SetImagingSettings>', { ws: OPERATOR });
  assert.equal(set.status, 200, set.text);
  assert.deepEqual(messages(await pull(path, VIEWER, 'PT5S')), [[SETTINGS, 'Changed', 'Brightness Contrast']]);
  // Night and day, as the layer switches.
  await cam.control('daynight night');
  const night = messages(await pull(path, VIEWER, 'PT5S'));
  assert.deepEqual(night.filter((m) => m[0] === DAY_NIGHT), [[DAY_NIGHT, 'Changed', 'false']]);
  await cam.control('daynight day');
  const day = messages(await pull(path, VIEWER, 'PT5S'));
  assert.deepEqual(day.filter((m) => m[0] === DAY_NIGHT), [[DAY_NIGHT, 'Changed', 'true']]);
  // SetSynchronizationPoint tells the properties again.
  const sync = keep(await soap.call(cam.port, path, '<tev:SetSynchronizationPoint/>', { ws: VIEWER }));
  assert.equal(sync.status, 200, sync.text);
  assert.deepEqual(messages(await pull(path, VIEWER)).map((m) => m[1]), ['Initialized', 'Initialized', 'Initialized']);
  assert.equal((await unsubscribe(path, VIEWER)).status, 200);
});

test('ImageTooDark turns true once the exposure has been at its bounds for 10 s', async () => {
  const path = pullPoint(await create(ADMIN, { topics: TOO_DARK }));
  assert.deepEqual(messages(await pull(path, ADMIN)), [[TOO_DARK, 'Initialized', 'false']]);
  await cam.control('ae auto 33000 100');
  await cam.sim('set AeStatus.exposure_time 33000');
  await cam.sim('set AeStatus.total_gain 1000000');
  const inUse = (await cam.control('show in-use')).lines[0];
  assert.match(inUse, /^ae time 33000 us level 100$/);
  const t0 = Date.now();
  const dark = messages(await pull(path, ADMIN, 'PT20S'));
  const took = Date.now() - t0;
  assert.deepEqual(dark, [[TOO_DARK, 'Changed', 'true']]);
  assert.ok(took >= 9000 && took < 13000 * slow, `${took} ms`);
  // A longer exposure bound: no longer at it, and 10 s later no longer dark.
  await cam.control('ae auto 66000 100');
  assert.deepEqual(messages(await pull(path, ADMIN, 'PT20S')), [[TOO_DARK, 'Changed', 'false']]);
  await cam.sim('set AeStatus.total_gain 256');
  await unsubscribe(path, ADMIN);
});

test('a filter keeps its topics; an unknown topic or dialect is refused', async () => {
  const path = pullPoint(await create(ADMIN, { topics: `${DAY_NIGHT}|${TOO_DARK}` }));
  assert.deepEqual(messages(await pull(path, ADMIN)).map((m) => m[0]), [TOO_DARK, DAY_NIGHT]);
  await cam.control('brightness 151');
  assert.deepEqual(messages(await pull(path, ADMIN, 'PT1S')), []);
  await unsubscribe(path, ADMIN);
  const subtree = pullPoint(await create(ADMIN, { topics: 'tns1:VideoSource//.' }));
  assert.equal(messages(await pull(subtree, ADMIN)).length, 3);
  await unsubscribe(subtree, ADMIN);
  for (const topics of ['tns1:VideoSource/ImageTooBright/ImagingService', 'nope:Thing', 'tns1:VideoSource']) {
    const r = await create(ADMIN, { topics });
    soap.expectFault(r, 400, ['ter:InvalidArgVal']);
  }
});

test('PullMessages limits: a Timeout past the longest, a MessageLimit past the largest', async () => {
  const path = pullPoint(await create(OPERATOR));
  const r = await pull(path, OPERATOR, 'PT10M');
  assert.equal(r.status, 400);
  const detail = xml.at(xml.body(r.doc), 'env:Detail/tev:PullMessagesFaultResponse');
  assert.equal(xml.text(detail, 'tev:MaxTimeout'), 'PT120S');
  assert.equal(xml.text(detail, 'tev:MaxMessageLimit'), '64');
  assert.equal(messages(await pull(path, OPERATOR, 'PT0S', 1)).length, 1, 'the limit is kept');
  assert.equal(messages(await pull(path, OPERATOR, 'PT0S', 1000000)).length, 2, 'served up to the largest');
  // A full queue drops its oldest, and says how many first. The layer's
  // events that come together make one message, so how many the 70 changes
  // make depends on how fast isp-onvif reads them (under qemu, fewer).
  for (let i = 0; i < 70; ++i) await cam.control(`brightness ${i % 2 ? 10 : 11}`);
  const after = messages(await pull(path, OPERATOR, 'PT0S', 100));
  assert.equal(after[0][0], 'qz:PullPoint/MessagesDropped', JSON.stringify(after[0]));
  const dropped = Number(after[0][2]);
  assert.ok(dropped >= 1 && dropped <= 6, `dropped ${dropped}: at most the 70 changes less the 64 kept`);
  assert.equal(after.length, 64, 'the drop counts within the limit');
  assert.deepEqual(messages(await pull(path, OPERATOR, 'PT0S', 100)), [[SETTINGS, 'Changed', 'Brightness']]);
  await unsubscribe(path, OPERATOR);
});

test('a pull point is its maker\'s, lives until its termination time, and renews', async () => {
  const path = pullPoint(await create(VIEWER, { life: 'PT2S' }));
  soap.expectFault(await pull(path, OPERATOR), 400, ['ter:NotAuthorized']);
  const renewed = keep(await soap.call(cam.port, path,
    '<wsnt:Renew><wsnt:TerminationTime>PT3S</wsnt:TerminationTime></wsnt:Renew>', { ws: VIEWER }));
  assert.equal(renewed.status, 200, renewed.text);
  const end = Date.parse(xml.text(xml.body(renewed.doc), 'wsnt:TerminationTime'));
  assert.ok(end > Date.now() + 1000 && end <= Date.now() + 4000, renewed.text);
  await new Promise((r) => setTimeout(r, 3500));
  soap.expectFault(await pull(path, VIEWER), 400, ['ter:InvalidArgVal']);
  // Asked for a day, it lives an hour at most.
  const long = await create(VIEWER, { life: 'P1D' });
  const until = Date.parse(xml.text(xml.body(long.doc), 'wsnt:TerminationTime'));
  assert.ok(until <= Date.now() + 3600 * 1000 && until > Date.now() + 3500 * 1000, long.text);
  await unsubscribe(pullPoint(long), VIEWER);
});

test('pull points in all, per login and per address; Operators keep their room', async () => {
  const made = [];
  made.push([pullPoint(await create(VIEWER)), VIEWER]);
  made.push([pullPoint(await create(VIEWER)), VIEWER]);
  let r = await create(VIEWER);
  soap.expectFault(r, 503, ['ter:Action'], 'env:Receiver');
  assert.match(r.fault.reason, /this login has 2 pull points already/);
  for (let i = 0; i < 4; ++i) made.push([pullPoint(await create(ADMIN, { from: '127.0.0.3' })), ADMIN]);
  r = await create(ADMIN, { from: '127.0.0.3' });
  assert.match(r.fault.reason, /this address has 4 pull points already/);
  made.push([pullPoint(await create(OPERATOR, { from: '127.0.0.4' })), OPERATOR]);
  made.push([pullPoint(await create(OPERATOR, { from: '127.0.0.4' })), OPERATOR]);
  // Eight: an Operator still gets one, and the oldest User pull point goes.
  const last = pullPoint(await create(OPERATOR, { from: '127.0.0.5' }));
  soap.expectFault(await pull(made[0][0], VIEWER), 400, ['ter:InvalidArgVal']);
  made.shift();
  made.push([last, OPERATOR]);
  for (const [path, as] of made) {
    const u = await unsubscribe(path, as);
    assert.equal(u.status, 200, path + ' ' + as.user + ' ' + u.text);
  }
});

test('Basic Notification is refused: the camera connects out to no one', async () => {
  const r = await soap.call(cam.port, 'events', '<wsnt:Subscribe><wsnt:ConsumerReference>' +
    '<wsa:Address xmlns:wsa="http://www.w3.org/2005/08/addressing">http://10.0.0.1/</wsa:Address>' +
    '</wsnt:ConsumerReference></wsnt:Subscribe>', { ws: ADMIN });
  soap.expectFault(r, 500, ['ter:ActionNotSupported'], 'env:Receiver');
  assert.match(r.fault.reason, /never connects out/);
});

// The npm client's own event loop (create, pull, renew) against the camera:
// what a Node NVR or a home-automation bridge does.
test('npm onvif\'s event listener hears a dusk\'s switch, a dark scene and a change made with isp-shell', async () => {
  const client = await soap.connect(cam.port, ADMIN);
  const heard = [];
  // The state first; the day/night topic's Reason item after it, once a switch was made.
  const listener = (m) => {
    const items = [].concat(m.message.message.data.simpleItem);
    heard.push([m.topic._, m.message.message.$.PropertyOperation,
      String(items[0].$.Value), // the client makes booleans of "true" and "false"
      items[1] ? `${items[1].$.Name} ${items[1].$.Value}` : '']);
  };
  const until = async (what, ms) => {
    for (const end = Date.now() + ms * slow; Date.now() < end; await new Promise((r) => setTimeout(r, 100))) {
      const m = heard.find((h) => h[0] === what[0] && h[1] === what[1] && h[2] === what[2]);
      if (m) return m;
    }
    assert.fail(`${what.join(' ')} not heard in ${ms} ms: ${JSON.stringify(heard)}`);
  };
  client.on('event', listener);
  try {
    await until([DAY_NIGHT, 'Initialized', 'true'], 10000);
    // A change made by another client of the control socket.
    const shell = await run([process.env.ISP_SHELL, '--connect', cam.socket, '-c', 'sharpness value 77']);
    assert.equal(shell.code, 0, shell.output);
    await until([SETTINGS, 'Changed', 'Sharpness'], 5000);
    // Dusk: the gain climbs to its largest at the longest exposure, the rule switches to night,
    // and 10 s on the bounds tell a dark scene.
    await cam.control('ae auto 33000 100');
    await cam.control('daynight rule 60 30 2');
    await cam.control('daynight auto');
    await cam.sim('set AeStatus.exposure_time 33000');
    await cam.sim('set AeStatus.total_gain 1000000');
    const dusk = await until([DAY_NIGHT, 'Changed', 'false'], 10000);
    assert.match(dusk[3], /^Reason source gain value 100 threshold 60 at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    // The [night] profile's exposure (ae auto 66000 90) is the bound now: the AE reaches it.
    await cam.sim('set AeStatus.exposure_time 66000');
    await until([TOO_DARK, 'Changed', 'true'], 20000);
  } finally {
    client.removeListener('event', listener);
    await cam.control('daynight off');
    await cam.sim('set AeStatus.total_gain 256');
  }
});

// Home Assistant's pull-point flow as its library (onvif-zeep-async, on
// zeep) sends it: WS-Addressing headers beside the UsernameToken, a pull
// point for ten minutes, a synchronisation point, 60 s pulls of 100, renewals
// absolute and relative, and an unsubscribe at shutdown.
test('Home Assistant\'s pull-point flow: create, synchronise, pull, renew, unsubscribe', async () => {
  const WSA = 'xmlns:wsa="http://www.w3.org/2005/08/addressing"';
  const as = (action, to, body) => soap.call(cam.port, to, body, {
    header: soap.token(ADMIN.user, ADMIN.password).header +
      `<wsa:Action ${WSA}>http://www.onvif.org/ver10/events/wsdl/${action}</wsa:Action>` +
      `<wsa:MessageID ${WSA}>urn:uuid:${require('node:crypto').randomUUID()}</wsa:MessageID>` +
      `<wsa:To ${WSA}>http://127.0.0.1:${cam.port}${to}</wsa:To>`,
  });
  const path = pullPoint(await as('EventPortType/CreatePullPointSubscriptionRequest', '/onvif/events_service',
    '<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT10M</tev:InitialTerminationTime>' +
    '</tev:CreatePullPointSubscription>'));
  assert.equal((await as('PullPointSubscription/SetSynchronizationPointRequest', path,
    '<tev:SetSynchronizationPoint/>')).status, 200);
  const pulled = messages(await as('PullPointSubscription/PullMessagesRequest', path,
    '<tev:PullMessages><tev:Timeout>PT60S</tev:Timeout><tev:MessageLimit>100</tev:MessageLimit></tev:PullMessages>'));
  assert.deepEqual(pulled.map((m) => m[1]), Array(6).fill('Initialized'), 'at creation and at the synchronisation');
  for (const [asked, expect] of [[new Date(Date.now() + 600000).toISOString(), Date.now() + 600000],
    ['PT10M', Date.now() + 600000]]) {
    const r = await as('SubscriptionManager/RenewRequest', path,
      `<wsnt:Renew><wsnt:TerminationTime>${asked}</wsnt:TerminationTime></wsnt:Renew>`);
    assert.equal(r.status, 200, r.text);
    const until = Date.parse(xml.text(xml.body(r.doc), 'wsnt:TerminationTime'));
    assert.ok(Math.abs(until - expect) < 5000, `${asked}: ${r.text}`);
  }
  assert.equal((await as('SubscriptionManager/UnsubscribeRequest', path, '<wsnt:Unsubscribe/>')).status, 200);
  soap.expectFault(await pull(path, ADMIN), 400, ['ter:InvalidArgVal']);
});

// The Event service's answers above, each against event.wsdl's schema with
// onvif.xsd: the ONVIF parts strictly. WS-BaseNotification, WS-Topics and
// WS-Addressing are local stand-ins (tests/onvif/schema): a message's and a
// topic set's content are lax there, as in the originals, so tt:Message is
// checked against onvif.xsd and the topics themselves are not.
test('every Event service answer above validates against the schemas', () => {
  assert.ok(answers.length >= 20, `${answers.length} answers`);
  const wsdl = process.env.ONVIF_WSDL || path.join(__dirname, '..', '..', '..', 'shared', 'onvif', 'wsdl');
  const errors = JSON.parse(execFileSync('/usr/bin/python3', [path.join(__dirname, 'lib', 'validate.py')],
    { input: JSON.stringify(answers), env: { ...process.env, ONVIF_WSDL: wsdl } }).toString());
  const bad = errors.map((e, i) => (e ? `${e}\n${answers[i].xml}` : '')).filter(Boolean);
  assert.deepEqual(bad, []);
});
