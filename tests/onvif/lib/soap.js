// SPDX-License-Identifier: MIT
// Raw SOAP for what the npm client has no method for, and for the refusals
// it would never send: a UsernameToken made here (any nonce, any Created),
// HTTP Digest answered here (MD5 or SHA-256), from any loopback address.
// Every answer is parsed strictly and every fault checked for its form.
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const http = require('node:http');
const { Cam } = require('onvif');
const xml = require('./xml');

const WSSE = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd';
const WSU = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd';
const DIGEST = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest';
const TEXT = 'http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText';

const SERVICE = { device: '/onvif/device_service', media: '/onvif/media_service', imaging: '/onvif/imaging_service',
  events: '/onvif/events_service' };

// A UsernameToken: Base64(SHA-1(nonce ‖ created ‖ password)), or as `o` asks.
function token(user, password, o = {}) {
  const nonce = o.nonce ?? crypto.randomBytes(16);
  const created = o.created ?? new Date().toISOString();
  const digest = crypto.createHash('sha1').update(Buffer.concat([nonce, Buffer.from(created), Buffer.from(password)]))
    .digest('base64');
  const pw = o.text ? `<Password Type="${TEXT}">${password}</Password>` : `<Password Type="${DIGEST}">${digest}</Password>`;
  const header = `<Security xmlns="${WSSE}" xmlns:wsu="${WSU}"><UsernameToken><Username>${user}</Username>${pw}` +
    (o.noNonce ? '' : `<Nonce>${nonce.toString('base64')}</Nonce>`) +
    (o.noCreated ? '' : `<wsu:Created>${created}</wsu:Created>`) + '</UsernameToken></Security>';
  return { header, nonce, created };
}

function envelope(body, header = '') {
  return '<?xml version="1.0" encoding="UTF-8"?>' +
    '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:tt="http://www.onvif.org/ver10/schema" ' +
    'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:trt="http://www.onvif.org/ver10/media/wsdl" ' +
    'xmlns:timg="http://www.onvif.org/ver20/imaging/wsdl" xmlns:tev="http://www.onvif.org/ver10/events/wsdl" ' +
    'xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" xmlns:tns1="http://www.onvif.org/ver10/topics" ' +
    'xmlns:qz="urn:qzadv-isp:onvif:imaging:1">' +
    `<s:Header>${header}</s:Header><s:Body>${body}</s:Body></s:Envelope>`;
}

// A response checked: well-formed XML, and a fault only with a status of 400
// or more, SOAP 1.2, with an ONVIF subcode (VersionMismatch has none).
function check(res) {
  if (!/xml/.test(res.headers['content-type'] || '')) return res;
  res.doc = xml.parse(res.text);
  res.fault = xml.fault(res.doc);
  if (res.fault) {
    assert.ok(res.status >= 400, `a fault with status ${res.status}`);
    assert.match(res.fault.code, /^env:(Sender|Receiver|VersionMismatch)$/);
    if (res.fault.code !== 'env:VersionMismatch') assert.match(res.fault.subcodes[0] || '', /^ter:/);
    assert.ok(res.fault.reason, 'a fault has a reason');
  } else {
    assert.equal(res.status, 200, res.text);
    assert.match(res.headers['content-type'], /^application\/soap\+xml/);
  }
  return res;
}

// o.host: the address to reach (127.0.0.1); o.netns: the network namespace
// to send from (through netns_post.js, run there).
function post(port, path, body, o = {}) {
  if (o.netns) {
    const { netns, ...rest } = o;
    const out = execFileSync('ip', ['netns', 'exec', netns, process.execPath, `${__dirname}/netns_post.js`],
      { input: JSON.stringify({ port, path, body, o: rest }) });
    return Promise.resolve(JSON.parse(out.toString()));
  }
  return new Promise((resolve, reject) => {
    const headers = { 'Content-Type': 'application/soap+xml; charset=utf-8', ...(o.headers || {}) };
    if (!o.chunked) headers['Content-Length'] = Buffer.byteLength(body);
    const req = http.request({ host: o.host ?? '127.0.0.1', port, path, method: 'POST', headers, localAddress: o.from,
      agent: false }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, raw: res.rawHeaders,
        text: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.setTimeout(o.timeout ?? 30000, () => req.destroy(new Error('no answer in time')));
    if (o.chunked) for (const c of o.chunked) req.write(c);
    else req.write(body);
    req.end();
  });
}

// The Digest challenges of a 401: [{algorithm, nonce, realm, qop, opaque, stale}].
function challenges(res) {
  const out = [];
  for (let i = 0; i < res.raw.length; i += 2) {
    if (res.raw[i].toLowerCase() !== 'www-authenticate' || !res.raw[i + 1].startsWith('Digest ')) continue;
    const c = {};
    for (const m of res.raw[i + 1].slice(7).matchAll(/(\w+)=(?:"([^"]*)"|([^,\s]*))/g)) c[m[1]] = m[2] ?? m[3];
    out.push(c);
  }
  return out;
}

function digestHeader(c, user, password, method, uri, nc = 1) {
  const algo = (c.algorithm || 'MD5').toUpperCase() === 'SHA-256' ? 'sha256' : 'md5';
  const h = (s) => crypto.createHash(algo).update(s).digest('hex');
  const cnonce = crypto.randomBytes(8).toString('hex');
  const ncs = nc.toString(16).padStart(8, '0');
  const response = h(`${h(`${user}:${c.realm}:${password}`)}:${c.nonce}:${ncs}:${cnonce}:auth:${h(`${method}:${uri}`)}`);
  return `Digest username="${user}", realm="${c.realm}", nonce="${c.nonce}", uri="${uri}", ` +
    `algorithm=${c.algorithm || 'MD5'}, response="${response}", qop=auth, nc=${ncs}, cnonce="${cnonce}"` +
    (c.opaque !== undefined ? `, opaque="${c.opaque}"` : '');
}

// One operation. o.ws {user, password, ...token options}: a UsernameToken;
// o.digest {user, password}: answers the challenge; o.from: the source address.
async function call(port, service, body, o = {}) {
  const header = o.ws ? token(o.ws.user, o.ws.password, o.ws).header : o.header || '';
  const doc = o.raw ?? envelope(body, header);
  let res = check(await post(port, SERVICE[service] || service, doc, o));
  if (o.digest && res.status === 401) {
    const c = challenges(res)[0];
    assert.ok(c, 'a 401 carries a Digest challenge');
    const auth = digestHeader(c, o.digest.user, o.digest.password, 'POST', SERVICE[service] || service);
    res = check(await post(port, SERVICE[service] || service, o.raw ?? envelope(body, o.ws ? token(o.ws.user,
      o.ws.password, o.ws).header : o.header || ''), { ...o, headers: { ...(o.headers || {}), Authorization: auth } }));
    res.challenge = c;
  }
  return res;
}

function expectFault(res, status, subcodes, code = 'env:Sender') {
  assert.ok(res.fault, `expected a fault, got ${res.status}: ${res.text}`);
  assert.equal(res.status, status, res.text);
  assert.equal(res.fault.code, code, res.text);
  assert.deepEqual(res.fault.subcodes, subcodes, res.text);
}

// The npm client, connected; its every response checked as above. o: {user,
// password, digest (HTTP Digest instead of the UsernameToken), from}.
function connect(port, o) {
  const agent = new http.Agent({ localAddress: o.from || '127.0.0.1' });
  return new Promise((resolve, reject) => {
    const cam = new Cam({ hostname: '127.0.0.1', port, username: o.user, password: o.password,
      useWSSecurity: !o.digest, agent, preserveAddress: true, timeout: 30000, autoconnect: false });
    cam.on('rawResponse', (text, status) => {
      check({ status, headers: { 'content-type': 'application/soap+xml' }, text });
    });
    cam.connect((err) => (err ? reject(err) : resolve(cam)));
  });
}

// A method of the npm client as a promise: [result, xml].
function ask(cam, method, ...args) {
  return new Promise((resolve, reject) => {
    cam[method](...args, (err, result, text) => (err ? reject(err) : resolve([result, text])));
  });
}

// Raw SOAP through the npm client, authenticated as it authenticates.
function raw(cam, service, body) {
  return new Promise((resolve, reject) => {
    let text = null; // as it arrived: the client's own copy has its namespaces stripped
    const keep = (t) => {
      text = t;
    };
    cam.once('rawResponse', keep);
    cam._request({ service, body: cam._envelopeHeader() + body + cam._envelopeFooter() }, (err) => {
      cam.removeListener('rawResponse', keep);
      return err ? reject(err) : resolve(xml.parse(text));
    });
  });
}

module.exports = { token, envelope, post, call, challenges, digestHeader, expectFault, connect, ask, raw, SERVICE };
