// Value texts as the page shows them, read from the parameter descriptions the build writes: each unit
// the layouts use, the positions of marked scales, values a unit names ("20 = out"), and typed text
// read back to the same value.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { metaFile } from './harness.mjs';
import { parseValueText, valueText } from '../../project/rack/js/meta.js';

const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
const spec = (typeId, id) => meta.modules.find((m) => m.typeId === typeId).parameters.find((p) => p.id === id);

test('values read with the unit and steps their layout gives', () => {
  const cases = [
    ['valveq', 'low-boost', 0, '0.0 / 10'],
    ['valveq', 'high-boost', 0.4, '4.0 / 10'],
    ['valveq', 'input-trim', 0.5, '0.0 dB'],
    ['valveq', 'input-trim', 0.75, '+12.0 dB'],
    ['valveq', 'high-frequency', 0.5, '8 KCS'],
    ['plexhall', 'size', 1, '71 / 71'],
    ['plexhall', 'decay', 1, '70.0 s'],
    ['snapcomp', 'attack', 0, 'Off'],
    ['snapcomp', 'release', 1, '7.0 / 7'],
    ['gluebox', 'sidechain-hp', 0, 'Out'],
    ['gluebox', 'sidechain-hp', 1, '185 Hz'],
    ['gluebox', 'mix', 1, '100%'],
    ['gluebox', 'mix', 0.255, '25.5%'],
    ['azurelev', 'ratio', 0, '2.00:1'],
    ['brimlock', 'out-ceiling', 1, '0.0 dBFS'],
    ['chorwell', 'voice.1.formant', 0.75, '+6.00 st'],
    ['twinnet', 'voice.1.detune', 0, '-50.0 ct'],
  ];
  for (const [typeId, id, v, text] of cases) {
    const s = spec(typeId, id);
    assert.ok(s, `${typeId} ${id} is described`);
    assert.equal(valueText(s, v), text, `${typeId} ${id} at ${v}`);
    // What the page shows reads back as the same value (to the text's precision).
    const back = parseValueText(s, text);
    assert.ok(back !== null && valueText(s, back) === text, `${typeId} ${id}: "${text}" reads back as ${back}`);
  }
  assert.equal(parseValueText(spec('gluebox', 'sidechain-hp'), 'out'), 0);
  assert.equal(parseValueText(spec('valveq', 'low-boost'), 'loud'), null);
});
