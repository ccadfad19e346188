// SPDX-License-Identifier: MIT
// The imaging service through the npm ONVIF client (UsernameToken), with raw
// SOAP for what it has no method for: settings and options, full, partial
// and invalid sets, exposure in each mode with the gain in dB, presets,
// orientation through Media, the IR-cut filter's boundaries, colour.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test, before, after } = require('node:test');
const { Camera, slow } = require('./lib/harness');
const soap = require('./lib/soap');
const xml = require('./lib/xml');

const FROM = '127.0.0.2';
const ADMIN = { user: 'admin', password: 'adm1n-Secret' };
const OPERATOR = { user: 'operator', password: '0perator#Pass' };
let cam, client;

before(async () => {
  cam = await new Camera().start();
  client = await soap.connect(cam.port, { ...ADMIN, from: FROM });
});
after(() => cam && cam.close());

const settingsOf = (doc) => xml.at(xml.body(doc), 'timg:ImagingSettings');
async function getSettings() {
  const r = await soap.call(cam.port, 'imaging',
    '<timg:GetImagingSettings><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:GetImagingSettings>',
    { ws: ADMIN, from: FROM });
  return settingsOf(r.doc);
}
async function getOptions() {
  const r = await soap.call(cam.port, 'imaging',
    '<timg:GetOptions><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:GetOptions>', { ws: ADMIN, from: FROM });
  return xml.at(xml.body(r.doc), 'timg:ImagingOptions');
}
function setImaging(settings, o = {}) {
  return soap.call(cam.port, 'imaging',
    '<timg:SetImagingSettings><timg:VideoSourceToken>' + (o.token || 'video0') + '</timg:VideoSourceToken>' +
    `<timg:ImagingSettings>${settings}</timg:ImagingSettings>` +
    (o.persist === false ? '<timg:ForcePersistence>false</timg:ForcePersistence>' : '') + '</timg:SetImagingSettings>',
    { ws: o.as || OPERATOR, from: FROM });
}
const ok = (r) => assert.equal(r.status, 200, r.text);
const settingsInvalid = (r) => soap.expectFault(r, 400, ['ter:InvalidArgVal', 'ter:SettingsInvalid']);
// The settings lines of one control, as the layer holds them.
const held = async (control) => (await cam.show()).filter((l) => l.split(' ')[0] === control);

// IMAGING-1-1-16: every field reported lies within what GetOptions offers,
// and nothing is reported that GetOptions does not offer.
function assertConsistent(settings, options) {
  const inRange = (value, range, what) => {
    const v = Number(value);
    assert.ok(range, `${what} is reported but not offered`);
    assert.ok(v >= Number(xml.text(range, 'tt:Min')) && v <= Number(xml.text(range, 'tt:Max')), `${what} ${v}`);
  };
  const modes = (node) => xml.kids(node, 'tt', 'Mode').map((m) => m.text);
  for (const f of settings.children) {
    if (f.ns !== xml.NS.tt) assert.fail(`${f.name} outside tt`);
    const o = xml.kids(options, 'tt', f.name)[0];
    switch (f.name) {
      case 'Brightness': case 'ColorSaturation': case 'Contrast': case 'Sharpness':
        inRange(f.text, o, f.name);
        break;
      case 'IrCutFilter':
        assert.ok(xml.kids(options, 'tt', 'IrCutFilterModes').map((m) => m.text).includes(f.text), f.text);
        break;
      case 'Exposure': case 'WideDynamicRange': case 'WhiteBalance':
        assert.ok(o, `${f.name} not offered`);
        for (const sub of f.children) {
          if (sub.name === 'Mode') assert.ok(modes(o).includes(sub.text), `${f.name} Mode ${sub.text}`);
          else inRange(sub.text, xml.kids(o, 'tt', sub.name)[0], `${f.name}/${sub.name}`);
        }
        break;
      case 'Extension': {
        const colour = xml.kids(f, 'qz', 'ColorMode')[0];
        const offered = xml.at(options, 'tt:Extension');
        if (colour) assert.ok(xml.kids(xml.kids(offered, 'qz', 'ColorModes')[0], 'qz', 'Mode').map((m) => m.text)
          .includes(colour.text));
        for (const b of xml.kids(xml.at(f, 'tt:Extension'), 'tt', 'IrCutFilterAutoAdjustment')) {
          const bo = xml.at(offered, 'tt:Extension/tt:IrCutFilterAutoAdjustment');
          assert.ok(bo, 'IrCutFilterAutoAdjustment not offered');
          assert.ok(xml.kids(bo, 'tt', 'BoundaryType').map((m) => m.text).includes(xml.text(b, 'tt:BoundaryType')));
          assert.equal(xml.text(bo, 'tt:BoundaryOffset'), 'true');
        }
        break;
      }
      default:
        assert.fail(`${f.name} is reported`);
    }
  }
}

test('the client connects with the UsernameToken and finds the one video source', () => {
  assert.equal(client.activeSource.sourceToken, 'video0');
  assert.equal(client.profiles.length, 1);
  assert.equal(client.profiles[0].videoSourceConfiguration.sourceToken, 'video0');
});

test('settings and options at start-up: exposure and white balance as at start-up are not reported', async () => {
  const [s] = await soap.ask(client, 'getImagingSettings');
  assert.equal(s.brightness, 128);
  assert.equal(s.colorSaturation, 128);
  assert.equal(s.contrast, 128);
  assert.equal(s.sharpness, 128);
  assert.equal(s.irCutFilter, 'ON');
  assert.equal(s.exposure, undefined);
  assert.equal(s.whiteBalance, undefined);
  assert.equal(s.wideDynamicRange.mode, 'OFF');
  const [o] = await soap.ask(client, 'getVideoSourceOptions');
  assert.deepEqual([o.brightness.min, o.brightness.max], [0, 255]);
  assert.deepEqual(o.irCutFilterModes, ['ON', 'OFF', 'AUTO']);
  assert.deepEqual(o.exposure.mode, ['AUTO', 'MANUAL']);
  // 20·log10 of the largest total gain: 992 × 1023 / 64² = 247.75, 47.88 dB.
  assert.deepEqual([o.exposure.gain.min, o.exposure.gain.max], [0, 47.88]);
  assert.deepEqual(o.whiteBalance.mode, ['AUTO', 'MANUAL']);
  assert.equal(o.whiteBalance.yrGain, undefined);
  assertConsistent(await getSettings(), await getOptions());
});

test('a partial exposure set is refused while the layer holds nothing for it', async () => {
  await cam.sim('clear');
  settingsInvalid(await setImaging('<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxExposureTime>20000</tt:MaxExposureTime></tt:Exposure>'));
  assert.equal(await cam.writes(), 0, (await cam.journal()).join('\n'));
});

test('a full set is one transaction, reported as set', async () => {
  const r = await setImaging(
    '<tt:Brightness>100</tt:Brightness><tt:ColorSaturation>90.4</tt:ColorSaturation><tt:Contrast>140</tt:Contrast>' +
    '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>0</tt:MinExposureTime>' +
    '<tt:MaxExposureTime>20000</tt:MaxExposureTime><tt:MinGain>0</tt:MinGain><tt:MaxGain>23.5</tt:MaxGain></tt:Exposure>' +
    '<tt:IrCutFilter>ON</tt:IrCutFilter><tt:Sharpness>30</tt:Sharpness>' +
    '<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>2</tt:Level></tt:WideDynamicRange>' +
    '<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode></tt:WhiteBalance>' +
    '<tt:Extension><qz:ColorMode xmlns:qz="urn:qzadv-isp:onvif:imaging:1">Monochrome</qz:ColorMode></tt:Extension>');
  ok(r);
  assert.deepEqual(await cam.show(), ['daynight rule 80 50 10', 'daynight day', 'contrast table 128', 'contrast value 140',
    'color color', 'saturation table 128', 'saturation value 90', 'color mono', 'sharpness table 128', 'sharpness value 30',
    'brightness 100', 'orient 0 0', 'ae auto 20000 50', 'awb hold', 'ltm on 2']);
  const s = await getSettings();
  assert.equal(xml.text(s, 'tt:ColorSaturation'), '90');
  // Level 50 asks 2^(50 × 20 / 256): 23.52 dB, the level's step truncated.
  assert.equal(xml.text(s, 'tt:Exposure/tt:MaxGain'), '23.52');
  assert.equal(xml.text(s, 'tt:WhiteBalance/tt:Mode'), 'MANUAL');
  assert.equal(xml.at(s, 'tt:WhiteBalance/tt:CrGain'), null);
  assert.equal(xml.text(s, 'tt:Extension/qz:ColorMode'), 'Monochrome');
  assertConsistent(s, await getOptions());
});

test('a partial set merges: IrCutFilter alone, as Home Assistant sends it', async () => {
  const before = await cam.show();
  await soap.ask(client, 'setImagingSettings', { irCutFilter: 'OFF' });
  const inUse = (await cam.control('show in-use')).lines;
  assert.ok(inUse.includes('profile night'), inUse.join('\n'));
  assert.match(inUse.find((l) => l.startsWith('daynight')), /^daynight night mode night /);
  // Night is the [night] profile (color mono, ae auto 66000 90): the rest is as it was.
  const after = await cam.show();
  const rest = (lines) => lines.filter((l) => !/^(daynight|ae|color|saturation) /.test(l));
  assert.deepEqual(rest(after), rest(before));
  assert.ok(after.includes('ae auto 66000 90'), after.join('\n'));
  const [s] = await soap.ask(client, 'getImagingSettings');
  assert.equal(s.irCutFilter, 'OFF');
  assert.equal(s.brightness, 100);
  await soap.ask(client, 'setImagingSettings', { irCutFilter: 'ON' });
  assert.equal((await soap.ask(client, 'getImagingSettings'))[0].irCutFilter, 'ON');
});

test('numbers as xs:float writes them: a sign, a fraction rounded to nearest, an exponent', async (t) => {
  const cases = [['+16', '16'], ['1e2', '100'], ['100.5', '101'], ['100.49', '100'], [' 42 ', '42'], ['.5E1', '5'],
    ['255', '255'], ['0', '0']];
  for (const [text, got] of cases) {
    await t.test(text, async () => {
      ok(await setImaging(`<tt:Brightness>${text}</tt:Brightness>`));
      assert.equal(xml.text(await getSettings(), 'tt:Brightness'), got);
    });
  }
});

test('an invalid set changes nothing: not a record is written', async (t) => {
  const valid = '<tt:Brightness>10</tt:Brightness>';
  const cases = [
    ['every field out of range at once', '<tt:Brightness>300</tt:Brightness><tt:ColorSaturation>-1</tt:ColorSaturation>' +
      '<tt:Contrast>256</tt:Contrast><tt:Sharpness>1e9</tt:Sharpness><tt:IrCutFilter>SOMETIMES</tt:IrCutFilter>' +
      '<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>-5</tt:ExposureTime><tt:Gain>99</tt:Gain></tt:Exposure>' +
      '<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>9</tt:Level></tt:WideDynamicRange>' +
      '<tt:WhiteBalance><tt:Mode>PRESET</tt:Mode></tt:WhiteBalance>'],
    ['Brightness 256', '<tt:Brightness>256</tt:Brightness>'],
    ['Contrast not a number', '<tt:Contrast>bright</tt:Contrast>'],
    ['Contrast infinite', '<tt:Contrast>INF</tt:Contrast>'],
    // The range checked before rounding, and xs:float's own grammar.
    ['Brightness -0.5', '<tt:Brightness>-0.5</tt:Brightness>'],
    ['Brightness -0.4', '<tt:Brightness>-0.4</tt:Brightness>'],
    ['Brightness 255.4', '<tt:Brightness>255.4</tt:Brightness>'],
    ['Brightness in hexadecimal', '<tt:Brightness>0x10</tt:Brightness>'],
    ['Brightness with an empty exponent', '<tt:Brightness>1e</tt:Brightness>'],
    ['a response time in hexadecimal', boundary('Common', '0', 'PT0x10S')],
    ['Exposure Mode unknown', '<tt:Exposure><tt:Mode>SHUTTER</tt:Mode></tt:Exposure>'],
    ['Exposure without a Mode', '<tt:Exposure><tt:ExposureTime>1000</tt:ExposureTime></tt:Exposure>'],
    ['a MinExposureTime neither 0 nor its Max', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>5000' +
      '</tt:MinExposureTime><tt:MaxExposureTime>10000</tt:MaxExposureTime></tt:Exposure>'],
    ['a MinGain neither 0 nor its Max', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MinGain>3</tt:MinGain>' +
      '<tt:MaxGain>12</tt:MaxGain></tt:Exposure>'],
    ['a gain past 47.88 dB', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxGain>48</tt:MaxGain></tt:Exposure>'],
    ['Iris, not offered', '<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxIris>0</tt:MaxIris></tt:Exposure>'],
    ['a tone-mapping level the sensor lacks', '<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>4</tt:Level></tt:WideDynamicRange>'],
    ['white-balance gains', '<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>1</tt:CrGain></tt:WhiteBalance>'],
    ['BacklightCompensation, not offered', '<tt:BacklightCompensation><tt:Mode>ON</tt:Mode></tt:BacklightCompensation>'],
    ['Focus, not offered', '<tt:Focus><tt:AutoFocusMode>AUTO</tt:AutoFocusMode></tt:Focus>'],
    ['a colour mode unknown', '<tt:Extension><qz:ColorMode xmlns:qz="urn:qzadv-isp:onvif:imaging:1">Sepia</qz:ColorMode></tt:Extension>'],
    ['a boundary offset past 1', boundary('ToOn', '1.5', 'PT10S')],
    ['a response time of 0 s', boundary('Common', '0', 'PT0S')],
    ['a response time not whole', boundary('Common', '0', 'PT1.5S')],
    ['a response time in months', boundary('Common', '0', 'P1M')],
    ['two response times', boundary('ToOn', '0.2', 'PT10S') .replace('</tt:Extension></tt:Extension>', '') +
      '<tt:IrCutFilterAutoAdjustment><tt:BoundaryType>ToOff</tt:BoundaryType><tt:ResponseTime>PT20S</tt:ResponseTime>' +
      '</tt:IrCutFilterAutoAdjustment></tt:Extension></tt:Extension>'],
    ['a day boundary at the night one', boundary('ToOn', '-0.6', 'PT10S')],
  ];
  for (const [name, fields] of cases) {
    await t.test(name, async () => {
      const before = await cam.show();
      const beforeXml = (await getSettings()).children.map((c) => c.name + c.text);
      await cam.sim('clear');
      settingsInvalid(await setImaging(valid + fields));
      assert.equal(await cam.writes(), 0, (await cam.journal()).join('\n'));
      assert.deepEqual(await cam.show(), before);
      assert.deepEqual((await getSettings()).children.map((c) => c.name + c.text), beforeXml);
    });
  }
  await t.test('an unknown video source', async () => {
    soap.expectFault(await setImaging(valid, { token: 'video1' }), 400, ['ter:InvalidArgVal', 'ter:NoSource']);
  });
});

function boundary(type, offset, response) {
  return '<tt:Extension><tt:Extension><tt:IrCutFilterAutoAdjustment>' +
    `<tt:BoundaryType>${type}</tt:BoundaryType><tt:BoundaryOffset>${offset}</tt:BoundaryOffset>` +
    `<tt:ResponseTime>${response}</tt:ResponseTime></tt:IrCutFilterAutoAdjustment></tt:Extension></tt:Extension>`;
}

// Every edge GetOptions offers is a value the Set takes, in each mode: in
// AUTO the minimums narrow to 0 (the library has no lower limit) and the
// times end at the layer's bound (a second by default), not at 71 minutes.
test('the exposure options are what the Set accepts, at each edge, in each mode', async (t) => {
  ok(await setImaging('<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:MaxExposureTime>20000</tt:MaxExposureTime>' +
    '<tt:MaxGain>12</tt:MaxGain></tt:Exposure>'));
  const range = (o, name) => [xml.text(o, `tt:Exposure/tt:${name}/tt:Min`), xml.text(o, `tt:Exposure/tt:${name}/tt:Max`)];
  const auto = await getOptions();
  assert.deepEqual(['MinExposureTime', 'MaxExposureTime', 'MinGain', 'MaxGain', 'ExposureTime', 'Gain']
    .map((n) => range(auto, n)), [['0', '0'], ['0', '1000000'], ['0', '0'], ['0', '47.88'], ['0', '1000000'],
    ['0', '47.88']]);
  const cases = [
    ['AUTO, the longest time and the largest gain', '<tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>0</tt:MinExposureTime>' +
      '<tt:MaxExposureTime>1000000</tt:MaxExposureTime><tt:MinGain>0</tt:MinGain><tt:MaxGain>47.88</tt:MaxGain>',
    'ae auto 1000000 100'],
    ['AUTO, every lowest', '<tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>0</tt:MinExposureTime>' +
      '<tt:MaxExposureTime>0</tt:MaxExposureTime><tt:MinGain>0</tt:MinGain><tt:MaxGain>0</tt:MaxGain>', 'ae auto 0 0'],
    ['MANUAL, the longest time and the largest gain', '<tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>1000000' +
      '</tt:ExposureTime><tt:Gain>47.88</tt:Gain>', 'ae manual 1000000 100'],
    ['MANUAL, every lowest', '<tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>0</tt:ExposureTime><tt:Gain>0</tt:Gain>',
      'ae manual 0 0'],
  ];
  for (const [name, fields, line] of cases) {
    await t.test(name, async () => {
      ok(await setImaging(`<tt:Exposure>${fields}</tt:Exposure>`));
      assert.equal((await held('ae')).at(-1), line);
      assertConsistent(await getSettings(), await getOptions());
    });
  }
  await t.test('past the bound: refused, naming it', async () => {
    const r = await setImaging('<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>1000001</tt:ExposureTime>' +
      '<tt:Gain>0</tt:Gain></tt:Exposure>');
    settingsInvalid(r);
    assert.equal(r.fault.reason, 'an exposure time is at most 1000000 us');
  });
  await t.test('in MANUAL the minimums are offered whole', async () => {
    assert.deepEqual(range(await getOptions(), 'MinExposureTime'), ['0', '1000000']);
  });
});

test('exposure in each mode, the gain in dB both ways', async (t) => {
  // dB → level (nearest), the layer's line, and the dB reported back:
  // level L asks 2^(L × 20 / 256) (0.4704 dB a level), 100 the largest gain.
  const cases = [
    ['AUTO with limits', '<tt:Mode>AUTO</tt:Mode><tt:MaxExposureTime>20000</tt:MaxExposureTime><tt:MaxGain>12</tt:MaxGain>',
      'ae auto 20000 26', { Mode: 'AUTO', MinExposureTime: '0', MaxExposureTime: '20000', MinGain: '0', MaxGain: '12.23' }],
    ['a partial set keeps the gain', '<tt:Mode>AUTO</tt:Mode><tt:MaxExposureTime>40000</tt:MaxExposureTime>',
      'ae auto 40000 26', { Mode: 'AUTO', MinExposureTime: '0', MaxExposureTime: '40000', MinGain: '0', MaxGain: '12.23' }],
    ['time fixed: MinExposureTime = MaxExposureTime', '<tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>10000</tt:MinExposureTime>' +
      '<tt:MaxExposureTime>10000</tt:MaxExposureTime><tt:MaxGain>47.5</tt:MaxGain>',
      'ae time 10000 100', { Mode: 'AUTO', MinExposureTime: '10000', MaxExposureTime: '10000', MinGain: '0', MaxGain: '47.88' }],
    ['gain fixed: MinGain = MaxGain', '<tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>0</tt:MinExposureTime>' +
      '<tt:MaxExposureTime>33000</tt:MaxExposureTime><tt:MinGain>6</tt:MinGain><tt:MaxGain>6</tt:MaxGain>',
      'ae gain 33000 13', { Mode: 'AUTO', MinExposureTime: '0', MaxExposureTime: '33000', MinGain: '6.11', MaxGain: '6.11' }],
    ['both fixed is manual', '<tt:Mode>AUTO</tt:Mode><tt:MinExposureTime>8000</tt:MinExposureTime>' +
      '<tt:MaxExposureTime>8000</tt:MaxExposureTime><tt:MinGain>0.5</tt:MinGain><tt:MaxGain>0.5</tt:MaxGain>',
      'ae manual 8000 1', { Mode: 'MANUAL', ExposureTime: '8000', Gain: '0.47' }],
    ['MANUAL', '<tt:Mode>MANUAL</tt:Mode><tt:ExposureTime>5000</tt:ExposureTime><tt:Gain>0</tt:Gain>',
      'ae manual 5000 0', { Mode: 'MANUAL', ExposureTime: '5000', Gain: '0' }],
    ['MANUAL, a partial set keeps the time', '<tt:Mode>MANUAL</tt:Mode><tt:Gain>47.88</tt:Gain>',
      'ae manual 5000 100', { Mode: 'MANUAL', ExposureTime: '5000', Gain: '47.88' }],
  ];
  for (const [name, fields, line, reported] of cases) {
    await t.test(name, async () => {
      ok(await setImaging(`<tt:Exposure>${fields}</tt:Exposure>`));
      assert.equal((await held('ae')).at(-1), line);
      const e = xml.at(await getSettings(), 'tt:Exposure');
      assert.deepEqual(Object.fromEntries(e.children.map((c) => [c.name, c.text])), reported);
    });
  }
  await t.test('the client reads the gain as a number of dB', async () => {
    const [s] = await soap.ask(client, 'getImagingSettings');
    assert.equal(s.exposure.gain, 47.88);
  });
});

test('presets: the settings file\'s profiles', async () => {
  const presets = async () => {
    const doc = await soap.raw(client, 'imaging',
      '<GetPresets xmlns="http://www.onvif.org/ver20/imaging/wsdl"><VideoSourceToken>video0</VideoSourceToken></GetPresets>');
    return xml.kids(xml.body(doc), 'timg', 'Preset').map((p) => [p.attrs.token, p.attrs.type, xml.text(p, 'timg:Name')]);
  };
  assert.deepEqual(await presets(), [['night', 'Night', 'night'], ['indoor', 'Custom', 'indoor']]);
  const [caps] = await soap.ask(client, 'getImagingServiceCapabilities');
  assert.equal(caps.Presets, true);
  await soap.ask(client, 'setCurrentImagingPreset', { presetToken: 'indoor' });
  assert.equal((await soap.ask(client, 'getCurrentImagingPreset'))[0].$.token, 'indoor');
  assert.equal((await soap.ask(client, 'getImagingSettings'))[0].contrast, 90);
  // A setting changed since: the preset no longer holds.
  await soap.ask(client, 'setImagingSettings', { brightness: 77 });
  assert.equal((await soap.ask(client, 'getCurrentImagingPreset'))[0], undefined);
  // Chosen while day/night is automatic: automatic switching is turned off.
  await soap.ask(client, 'setImagingSettings', { irCutFilter: 'AUTO' });
  assert.deepEqual(await held('daynight'), ['daynight rule 80 50 10', 'daynight auto']);
  await soap.ask(client, 'setCurrentImagingPreset', { presetToken: 'night' });
  assert.deepEqual(await held('daynight'), ['daynight rule 80 50 10'], 'off, as at start-up');
  assert.equal((await soap.ask(client, 'getCurrentImagingPreset'))[0].$.token, 'night');
  const none = await soap.call(cam.port, 'imaging', '<timg:SetCurrentPreset><timg:VideoSourceToken>video0' +
    '</timg:VideoSourceToken><timg:PresetToken>base</timg:PresetToken></timg:SetCurrentPreset>', { ws: ADMIN, from: FROM });
  soap.expectFault(none, 400, ['ter:InvalidArgVal', 'ter:NoImagingPreset']);
  await soap.ask(client, 'setImagingSettings', { irCutFilter: 'ON' });
});

test('orientation through Media: Mirror, Rotate 180 and both', async (t) => {
  const rotate = (mode, mirror) => '<trt:SetVideoSourceConfiguration><trt:Configuration token="vsc0">' +
    '<tt:Name>video source</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>video0</tt:SourceToken>' +
    '<tt:Bounds x="0" y="0" width="1920" height="1080"/><tt:Extension>' +
    `<tt:Rotate Mirror="${mirror}"><tt:Mode>${mode}</tt:Mode></tt:Rotate></tt:Extension></trt:Configuration>` +
    '<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoSourceConfiguration>';
  const cases = [
    ['mirror alone is Mirror', 'OFF', 'true', 'orient 1 0'],
    ['flip alone is Rotate 180 with Mirror', 'ON', 'true', 'orient 0 1'],
    ['both is Rotate 180', 'ON', 'false', 'orient 1 1'],
    ['neither', 'OFF', 'false', 'orient 0 0'],
  ];
  for (const [name, mode, mirror, line] of cases) {
    await t.test(name, async () => {
      ok(await soap.call(cam.port, 'media', rotate(mode, mirror), { ws: OPERATOR, from: FROM }));
      assert.deepEqual(await held('orient'), [line]);
      // The client keeps no Extension of a configuration: raw SOAP reads it.
      const doc = await soap.raw(client, 'media', '<GetVideoSourceConfiguration xmlns="http://www.onvif.org/ver10/media/wsdl">' +
        '<ConfigurationToken>vsc0</ConfigurationToken></GetVideoSourceConfiguration>');
      const r = xml.at(xml.body(doc), 'trt:Configuration/tt:Extension/tt:Rotate');
      assert.deepEqual([xml.text(r, 'tt:Mode'), r.attrs.Mirror], [mode, mirror]);
    });
  }
  await t.test('a Rotate mode it does not know, or no settings to set, is the sender\'s fault', async () => {
    const bad = await soap.call(cam.port, 'media', rotate('SIDEWAYS', 'false'), { ws: OPERATOR, from: FROM });
    assert.equal(bad.fault && bad.fault.code, 'env:Sender', bad.text);
    const empty = await soap.call(cam.port, 'imaging', '<timg:SetImagingSettings><timg:VideoSourceToken>video0' +
      '</timg:VideoSourceToken></timg:SetImagingSettings>', { ws: OPERATOR, from: FROM });
    assert.equal(empty.fault && empty.fault.code, 'env:Sender', empty.text);
  });
  await t.test('the bounds cannot change', async () => {
    soap.expectFault(await soap.call(cam.port, 'media', rotate('OFF', 'false').replace('1920', '1280'),
      { ws: OPERATOR, from: FROM }), 400, ['ter:InvalidArgVal', 'ter:ConfigModify']);
    soap.expectFault(await soap.call(cam.port, 'media', rotate('OFF', 'false').replace('vsc0', 'vsc9'),
      { ws: OPERATOR, from: FROM }), 400, ['ter:InvalidArgVal', 'ter:NoConfig']);
  });
  const [caps] = await soap.ask(client, 'getMediaServiceCapabilities');
  assert.equal(caps.$.Rotation, true);
});

test('the IR-cut filter\'s boundaries are the day/night rule', async (t) => {
  const cases = [
    // BoundaryOffset o moves a level to 50 × (1 − o): ToOn the day level, ToOff the night one.
    ['ToOn 0.2 and ToOff -0.4, held 30 s', boundary('ToOn', '0.2', 'PT30S').replace('</tt:Extension></tt:Extension>', '') +
      '<tt:IrCutFilterAutoAdjustment><tt:BoundaryType>ToOff</tt:BoundaryType><tt:BoundaryOffset>-0.4</tt:BoundaryOffset>' +
      '</tt:IrCutFilterAutoAdjustment></tt:Extension></tt:Extension>', 'daynight rule 70 40 30', ['0.20', '-0.40']],
    ['Common moves the band: its middle to the level', boundary('Common', '0', 'PT1M'), 'daynight rule 65 35 60',
      ['0.30', '-0.30']],
  ];
  for (const [name, fields, rule, offsets] of cases) {
    await t.test(name, async () => {
      ok(await setImaging(fields));
      assert.equal((await held('daynight'))[0], rule);
      const s = await getSettings();
      const bounds = xml.kids(xml.at(s, 'tt:Extension/tt:Extension'), 'tt', 'IrCutFilterAutoAdjustment');
      assert.deepEqual(bounds.map((b) => xml.text(b, 'tt:BoundaryOffset')), offsets);
      assertConsistent(s, await getOptions());
    });
  }
});

test('colour or monochrome, an element of our own', async () => {
  ok(await setImaging('<tt:Extension><qz:ColorMode xmlns:qz="urn:qzadv-isp:onvif:imaging:1">Color</qz:ColorMode></tt:Extension>'));
  assert.deepEqual(await held('color'), ['color color']);
  const o = await getOptions();
  assert.deepEqual(xml.kids(xml.at(o, 'tt:Extension/qz:ColorModes'), 'qz', 'Mode').map((m) => m.text), ['Color', 'Monochrome']);
});

test('an acknowledged Set is in the file; the Sets of a second share one write; a failed write undoes them', async () => {
  // A camera of its own: its file is spoilt below.
  const fresh = await new Camera().start();
  try {
    const file = () => fs.readFileSync(fresh.settings, 'utf8');
    const set = (field, o = {}) => soap.call(fresh.port, o.service || 'imaging', o.body || '<timg:SetImagingSettings>' +
      `<timg:VideoSourceToken>video0</timg:VideoSourceToken><timg:ImagingSettings>${field}</timg:ImagingSettings>` +
      (o.persist === false ? '<timg:ForcePersistence>false</timg:ForcePersistence>' : '') + '</timg:SetImagingSettings>',
    { ws: OPERATOR, from: FROM });
    ok(await set('<tt:Brightness>61</tt:Brightness>', { persist: false }));
    ok(await set('<tt:Contrast>33</tt:Contrast>', { persist: false }));
    assert.doesNotMatch(file(), /brightness|contrast value 33/, 'ForcePersistence false: set, not saved');
    // Answered: in the file, with nothing else changed since start-up.
    ok(await set('<tt:Brightness>62</tt:Brightness>'));
    assert.match(file(), /^brightness 62$/m);
    assert.doesNotMatch(file(), /contrast value 33/, 'a change not asked to last stays out of the file');
    // Three Sets at once, of three kinds, each answered once all three are written.
    const rotate = '<trt:SetVideoSourceConfiguration><trt:Configuration token="vsc0"><tt:SourceToken>video0' +
      '</tt:SourceToken><tt:Bounds x="0" y="0" width="1920" height="1080"/><tt:Extension><tt:Rotate Mirror="true">' +
      '<tt:Mode>OFF</tt:Mode></tt:Rotate></tt:Extension>' +
      '</trt:Configuration><trt:ForcePersistence>false</trt:ForcePersistence></trt:SetVideoSourceConfiguration>';
    const three = await Promise.all([set('<tt:Brightness>63</tt:Brightness>'), set('<tt:Sharpness>70</tt:Sharpness>'),
      set('', { service: 'media', body: rotate })]);
    three.forEach(ok);
    assert.match(file(), /^brightness 63$/m);
    assert.match(file(), /^sharpness value 70$/m);
    assert.match(file(), /^orient 1 0$/m, 'Media\'s ForcePersistence false is taken as true');
    // Another program spoils the file: the write is refused, the Sets undone.
    fs.appendFileSync(fresh.settings, 'brightness 3OO\n');
    const spoilt = file();
    const before = await fresh.show();
    const undone = await Promise.all([set('<tt:Brightness>64</tt:Brightness>'),
      set('<tt:Sharpness>71</tt:Sharpness><tt:IrCutFilter>OFF</tt:IrCutFilter>')]);
    for (const r of undone) {
      soap.expectFault(r, 500, ['ter:Action'], 'env:Receiver');
      assert.match(r.fault.reason, /^the settings could not be saved, so the Set was undone: .*camera\.isp:\d+: brightness/);
    }
    assert.equal(file(), spoilt, 'nothing written');
    // Each Set undone, day/night too; the exposure that [night] applied stays,
    // as after any switch back to day: the library cannot put it back.
    const notAe = (lines) => lines.filter((l) => !l.startsWith('ae '));
    assert.deepEqual(notAe(await fresh.show()), notAe(before));
  } finally {
    await fresh.close();
  }
});

test('GetVideoSources carries the imaging settings as the imaging service reports them', async () => {
  const [sources] = await soap.ask(client, 'getVideoSources');
  const v = Array.isArray(sources) ? sources[0] : sources;
  assert.equal(v.framerate, 25);
  assert.deepEqual([v.resolution.width, v.resolution.height], [1920, 1080]);
  const [s] = await soap.ask(client, 'getImagingSettings');
  assert.equal(v.imaging.brightness, s.brightness);
  assert.equal(v.extension.imaging.brightness, s.brightness);
  assert.equal(v.extension.imaging.exposure.mode, s.exposure.mode);
  assert.equal(v.imaging.exposure, undefined, 'the ver10 Imaging holds only the optional plain fields');
});

test('WideDynamicRange ON without a Level keeps the level last set, else takes the first offered', async () => {
  const wdr = (mode, level = '') => setImaging(`<tt:WideDynamicRange><tt:Mode>${mode}</tt:Mode>${level}</tt:WideDynamicRange>`,
    { persist: false });
  ok(await wdr('ON', '<tt:Level>2</tt:Level>'));
  ok(await wdr('ON'));
  assert.equal((await held('ltm')).at(-1), 'ltm on 2');
  ok(await wdr('OFF'));
  ok(await wdr('ON'));
  assert.equal((await held('ltm')).at(-1), 'ltm on 0');
  ok(await wdr('OFF'));
});

test('GetOptions offers the picture controls over the layer\'s whole range', async () => {
  const o = await getOptions();
  assert.deepEqual(['Brightness', 'ColorSaturation', 'Contrast', 'Sharpness'].map((f) =>
    `${f} ${xml.text(o, `tt:${f}/tt:Min`)}..${xml.text(o, `tt:${f}/tt:Max`)}`),
  ['Brightness 0..255', 'ColorSaturation 0..255', 'Contrast 0..255', 'Sharpness 0..255']);
});

test('back at the base settings, GetCurrentPreset names no preset', async () => {
  const current = async () => xml.kids(xml.body((await soap.call(cam.port, 'imaging',
    '<timg:GetCurrentPreset><timg:VideoSourceToken>video0</timg:VideoSourceToken></timg:GetCurrentPreset>',
    { ws: ADMIN, from: FROM })).doc), 'timg', 'Preset');
  await cam.control('profile indoor');
  await new Promise((r) => setTimeout(r, 300)); // the change event reaches isp-onvif
  assert.equal((await current()).length, 1);
  await cam.control('profile base');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await current(), []);
});

test('the video source configuration\'s options: its bounds as they are, the rotations it takes', async () => {
  const r = await soap.call(cam.port, 'media', '<trt:GetVideoSourceConfigurationOptions>' +
    '<trt:ConfigurationToken>vsc0</trt:ConfigurationToken></trt:GetVideoSourceConfigurationOptions>', { ws: ADMIN, from: FROM });
  assert.equal(r.status, 200, r.text);
  const bounds = xml.at(xml.body(r.doc), 'trt:Options/tt:BoundsRange');
  assert.deepEqual(['XRange', 'YRange'].map((f) => `${f} ${xml.text(bounds, `tt:${f}/tt:Min`)}..${xml.text(bounds, `tt:${f}/tt:Max`)}`),
    ['XRange 0..0', 'YRange 0..0']);
});
