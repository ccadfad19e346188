// SPDX-License-Identifier: MIT
// Every answer of isp-onvif is parsed strictly (sax, namespaces on): one that
// is not well-formed XML fails the test that received it.
'use strict';
const sax = require('sax');

const NS = {
  env: 'http://www.w3.org/2003/05/soap-envelope',
  tt: 'http://www.onvif.org/ver10/schema',
  tds: 'http://www.onvif.org/ver10/device/wsdl',
  trt: 'http://www.onvif.org/ver10/media/wsdl',
  timg: 'http://www.onvif.org/ver20/imaging/wsdl',
  ter: 'http://www.onvif.org/ver10/error',
  qz: 'urn:qzadv-isp:onvif:imaging:1',
  d: 'http://schemas.xmlsoap.org/ws/2005/04/discovery',
  a: 'http://schemas.xmlsoap.org/ws/2004/08/addressing',
  tev: 'http://www.onvif.org/ver10/events/wsdl',
  wsnt: 'http://docs.oasis-open.org/wsn/b-2',
  wstop: 'http://docs.oasis-open.org/wsn/t-1',
  wsa: 'http://www.w3.org/2005/08/addressing',
  tns1: 'http://www.onvif.org/ver10/topics',
};

// A tree of {ns, name, attrs, text, children, parent}; throws on any error.
function parse(text) {
  const p = sax.parser(true, { xmlns: true });
  const root = { ns: '', name: '#document', attrs: {}, text: '', children: [], prefixes: {} };
  let at = root;
  p.onerror = (e) => {
    throw new Error(`not well-formed XML: ${e.message}\n${text.slice(0, 400)}`);
  };
  p.onopentag = (t) => {
    const attrs = {};
    for (const a of Object.values(t.attributes)) attrs[a.local] = a.value;
    const n = { ns: t.uri, name: t.local, attrs, text: '', children: [], parent: at, prefixes: t.ns };
    at.children.push(n);
    at = n;
  };
  p.onclosetag = () => {
    at = at.parent;
  };
  p.ontext = (s) => {
    at.text += s;
  };
  p.write(text).close();
  if (root.children.length !== 1) throw new Error('no root element');
  return root.children[0];
}

// The children of `node` named `name` (local) in namespace `ns`.
function kids(node, ns, name) {
  return node ? node.children.filter((c) => c.ns === NS[ns] && c.name === name) : [];
}

// Follows "ns:Name/ns:Name/..." from `node`: the first match, or null.
function at(node, path) {
  let n = node;
  for (const step of path.split('/')) {
    const [ns, name] = step.split(':');
    n = kids(n, ns, name)[0] || null;
    if (!n) return null;
  }
  return n;
}

function text(node, path) {
  const n = at(node, path);
  return n ? n.text : null;
}

// The operation of a SOAP response: the Body's first child.
function body(doc) {
  const b = at(doc, 'env:Body');
  if (!b || b.children.length === 0) throw new Error('no Body, or an empty one');
  return b.children[0];
}

// {code, subcodes, reason} of a SOAP 1.2 fault, or null when it is none.
function fault(doc) {
  const f = at(doc, 'env:Body/env:Fault');
  if (!f) return null;
  let code = at(f, 'env:Code');
  const out = { code: text(code, 'env:Value'), subcodes: [], reason: text(f, 'env:Reason/env:Text') };
  for (let s = at(code, 'env:Subcode'); s; s = at(s, 'env:Subcode')) out.subcodes.push(text(s, 'env:Value'));
  return out;
}

module.exports = { NS, parse, kids, at, text, body, fault };
