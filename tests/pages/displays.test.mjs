import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openEditor, until } from './harness.mjs';

const uuidOf = (n) => `0b7a8f5e-3333-4c3a-9a55-${String(n).padStart(12, '0')}`;
const displayRack = {
  modules: ['edgecut', 'gluebox', 'plexhall', 'bandecho', 'twinnet', 'shuntcomp', 'tonara', 'wobbler']
    .map((typeId, i) => ({ uuid: uuidOf(i + 1), typeId, parameters: {} })),
  uiState: { name: 'Displays' },
};
const display = (page, kind) => page.locator(`#module-displays .display[data-kind="${kind}"]`);
const frames = async (page, kind) => Number(await display(page, kind).getAttribute('data-frames'));

async function select(editor, index) {
  await editor.page.click(`#chain .slot >> nth=${index}`);
  await until(async () => (await editor.page.getAttribute('#module-displays', 'data-uuid')) === uuidOf(index + 1), { what: 'displays of the selected module' });
}

test('the clipper draws the curve its engine serves and follows a parameter edit', async () => {
  const editor = await openEditor({ rack: displayRack });
  try {
    const { page } = editor;
    await editor.ready();
    await select(editor, 0);
    await until(async () => (await frames(page, 'transfer')) > 0, { what: 'transfer drawn' });
    assert.equal(await display(page, 'transfer').getAttribute('data-points'), '85');
    assert.equal(await display(page, 'transfer').getAttribute('data-top'), '-1.0', 'the default ceiling');
    // The knee of the defaults starts at 0.6 times the ceiling gain, about -5.4 dB.
    assert.match(await display(page, 'transfer').locator('figcaption').textContent(), /knee from -5\.0 dB in/);
    const served = (await editor.requests('module-query')).find((r) => r.query?.op === 'transfer');
    assert.equal(served.uuid, uuidOf(1));

    await page.locator('[data-parameter="ceiling"] .slider').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.type('-6');
    await page.keyboard.press('Enter');
    await until(async () => (await display(page, 'transfer').getAttribute('data-top')) === '-6.0', { what: 'curve after the ceiling edit' });
    assert.ok(await page.locator('#module-displays canvas').first().evaluate((c) => c.width > 0 && c.height > 0));
    await until(async () => (await frames(page, 'scope')) > 0, { what: 'clipper scope' });
    await editor.shot('display-clipper');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

test('each engine\'s display draws what its engine answers, polled only while its panel shows', async () => {
  const editor = await openEditor({ rack: displayRack });
  try {
    const { page } = editor;
    await editor.ready();
    // [chain index, display kind, what the drawn data must say, screenshot]
    const cases = [
      [1, 'reduction', async () => Number(await display(page, 'reduction').getAttribute('data-deepest')) > 0, 'display-gain-reduction'],
      [2, 'trace', async () => /decay \d+\.\d\d s/.test(await display(page, 'trace').locator('figcaption').textContent()), 'display-reverb'],
      [3, 'heads', async () => {
        const shown = (await display(page, 'heads').getAttribute('data-heads')).split(',').map(Number);
        const served = (await editor.host({ op: 'module-query', uuid: uuidOf(4), query: { op: 'display' } })).heads;
        return shown.length === 3 && shown.every((ms, i) => Math.abs(ms - served[i]) < 1);
      }, 'display-tape-heads'],
      [4, 'voices', async () => (await display(page, 'voices').getAttribute('data-voices')) === '2', 'display-voices'],
      [5, 'sides', async () => Number(await display(page, 'sides').getAttribute('data-reduction')) >= 0, 'display-shunt'],
      [6, 'pitch', async () => /Listening|Key /.test(await display(page, 'pitch').locator('figcaption').textContent()), 'display-pitch'],
      [7, 'trace', async () => /depth ±/.test(await display(page, 'trace').locator('figcaption').textContent()), 'display-modulation'],
    ];
    for (const [index, kind, check, shot] of cases) {
      await select(editor, index);
      await until(async () => (await display(page, kind).count()) === 1 && (await frames(page, kind)) > 1, { what: `${kind} display of module ${index + 1}` });
      await until(check, { what: `${kind} data of module ${index + 1}` });
      await until(async () => (await frames(page, 'scope')) > 0 && Number(await display(page, 'scope').getAttribute('data-bands')) === 72, { what: `scope of module ${index + 1}` });
      await editor.shot(shot);
    }

    // Only the shown module is asked, at a modest rate.
    const before = (await editor.requests('module-query')).length;
    const started = Date.now();
    await page.waitForTimeout(1000);
    const asked = (await editor.requests('module-query')).slice(before);
    const seconds = (Date.now() - started) / 1000;
    assert.ok(asked.length > 0, 'the shown display keeps polling');
    assert.ok(asked.every((r) => r.uuid === uuidOf(8)), 'modules no longer shown are not asked');
    assert.ok(asked.length / seconds <= 15, `display queries per second: ${asked.length / seconds}`);
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

// Normalised values of the equaliser's layout: frequency and Q are logarithmic, gain linear over ±30 dB.
const eqFrequency = (hz) => Math.log(hz / 10) / Math.log(3000);
const eqGain = (db) => (db + 30) / 60;
const eqUuid = uuidOf(21);
const eqRack = {
  modules: [{ uuid: eqUuid, typeId: 'lancet', parameters: {
    'band.1.enabled': 1, 'band.1.frequency': eqFrequency(1000), 'band.1.gain': eqGain(6),
    'band.2.enabled': 1, 'band.2.shape': 4 / 8, 'band.2.frequency': eqFrequency(8000),
  } }],
  uiState: { name: 'Equaliser' },
};
const spectrumRequests = async (editor) => (await editor.requests('module-query')).filter((r) => r.query?.op === 'spectrum');

test('the equaliser draws its engine\'s curves over the spectra and asks for them again only after a change', async () => {
  const editor = await openEditor({ rack: eqRack });
  try {
    const { page } = editor;
    await editor.ready();
    const eq = display(page, 'equaliser');
    await until(async () => (await eq.count()) === 1 && (await frames(page, 'equaliser')) > 2, { what: 'equaliser drawn' });
    assert.equal(await display(page, 'scope').count(), 0, 'the analyser stands in for the scope');
    assert.equal(await eq.getAttribute('data-points'), '241');
    assert.equal(await eq.getAttribute('data-bands'), '2');
    assert.equal(await eq.getAttribute('data-curves'), '2', 'one curve per enabled band');
    assert.equal(await eq.getAttribute('data-placement'), 'Stereo');
    // The bell's +6 dB at 1 kHz is the peak of the summed curve the engine served.
    assert.ok(Math.abs(Number(await eq.getAttribute('data-peak-db')) - 6) < 0.3, await eq.getAttribute('data-peak-db'));
    assert.ok(Math.abs(Math.log2(Number(await eq.getAttribute('data-peak-hz')) / 1000)) < 0.1);
    await until(async () => Number(await eq.getAttribute('data-post-peak')) > -120, { what: 'the output spectrum of the playing noise' });

    // With nothing edited the page keeps its curves: later polls carry the revision it holds.
    const revision = Number(await eq.getAttribute('data-revision'));
    const framesBefore = await frames(page, 'equaliser');
    await until(async () => (await frames(page, 'equaliser')) > framesBefore + 4, { what: 'more polls' });
    assert.equal(await eq.getAttribute('data-curve-updates'), '1');
    const asked = await spectrumRequests(editor);
    assert.equal(asked[0].query.responseRevision, undefined);
    assert.ok(asked.slice(-3).every((r) => r.query.responseRevision === revision && r.uuid === eqUuid));
    const served = await editor.host({ op: 'module-query', uuid: eqUuid, query: { op: 'spectrum', responseRevision: revision } });
    assert.equal(served.eq, undefined, 'the current revision gets no curves');

    // Dragging band 1 up and right with Listen on: the band is heard alone while dragged, the processor
    // takes the new values, and the rebuilt curves follow.
    await page.click('#eq-listen');
    const box = await page.locator('#module-displays .display[data-kind="equaliser"] canvas').boundingBox();
    const marker = await page.evaluate(() => {
      const canvas = document.querySelector('.display[data-kind="equaliser"] canvas');
      const left = 36, right = canvas.clientWidth - 30, top = 8, bottom = canvas.clientHeight - 18;
      return { x: left + (Math.log(1000 / 20) / Math.log(1000)) * (right - left), y: (top + bottom) / 2 - (6 / 12) * ((bottom - top) / 2) };
    });
    await page.mouse.move(box.x + marker.x, box.y + marker.y);
    await page.mouse.down();
    await page.mouse.move(box.x + marker.x + 40, box.y + marker.y - 20, { steps: 5 });
    await until(async () => (await editor.requests('module-query')).some((r) => r.query?.op === 'band-listen' && r.query.band === 1), { what: 'band 1 heard alone' });
    await editor.shot('display-equaliser-drag');
    await page.mouse.up();
    await until(async () => (await editor.requests('module-query')).filter((r) => r.query?.op === 'band-listen').at(-1)?.query.band === 0, { what: 'listening off after the drag' });
    const gestures = (await editor.requests('parameter-gesture')).filter((r) => r.parameter === 'band.1.gain').map((r) => r.phase);
    assert.deepEqual(gestures, ['begin', 'end']);
    await until(async () => {
      const running = (await editor.rack()).modules[0].parameters;
      return running['band.1.gain'] > eqGain(7) && running['band.1.frequency'] > eqFrequency(1100);
    }, { what: 'the dragged values in the processor' });
    await until(async () => Number(await eq.getAttribute('data-curve-updates')) >= 2 && Number(await eq.getAttribute('data-peak-db')) > 7,
      { what: 'curves rebuilt after the drag' });
    assert.ok(Number(await eq.getAttribute('data-revision')) > revision);

    // Keyboard: the selected band steps down by half a dB a press.
    const before = (await editor.rack()).modules[0].parameters['band.1.gain'];
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await until(async () => Math.abs((await editor.rack()).modules[0].parameters['band.1.gain'] - (before - 1 / 60)) < 1e-4, { what: 'band 1 one dB lower' });
    await page.click('#eq-listen');
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.waitForTimeout(300);
    await editor.shot('display-equaliser');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

test('the equaliser learns, captures a reference and writes the fit into its free bands', async () => {
  const editor = await openEditor({ rack: eqRack });
  try {
    const { page } = editor;
    await editor.ready();
    const eq = display(page, 'equaliser');
    await until(async () => (await frames(page, 'equaliser')) > 0, { what: 'equaliser drawn' });
    await page.click('#eq-match');
    await until(async () => /Nothing learned yet/.test(await page.textContent('#eq-status')), { what: 'the refusal before learning' });

    await page.click('#eq-learn');
    await until(async () => Number(await eq.getAttribute('data-learned')) >= 5, { what: 'spectra learned' });
    assert.ok((await spectrumRequests(editor)).some((r) => r.query.learn === true));
    await page.click('#eq-capture');
    await until(async () => /Reference captured/.test(await page.textContent('#eq-status')), { what: 'reference captured' });
    // A poll already under way may still answer from before the capture: wait for both together.
    await until(async () => /reference ready/.test(await page.textContent('#eq-learned')) && Number(await eq.getAttribute('data-learned')) >= 5,
      { what: 'programme learned over the captured reference' });
    // A sketched reference would do as well; here the reference is the same noise, so the target is
    // near flat and the fit is small. What matters is that it lands in free bands only.
    await page.click('#eq-match');
    // The fit is the heaviest request the page makes: on a loaded machine it may take far longer than a poll.
    await until(async () => /Fitted \d+ bands? · worst error/.test(await page.textContent('#eq-status')), { timeout: 90000, what: 'fit reported' });
    const fitted = Number(/Fitted (\d+)/.exec(await page.textContent('#eq-status'))[1]);
    const running = (await editor.rack()).modules[0].parameters;
    assert.ok(Math.abs(running['band.1.frequency'] - eqFrequency(1000)) < 1e-4, 'a band in use is left alone');
    if (fitted > 0) await until(async () => (await editor.rack()).modules[0].parameters['band.3.enabled'] === 1, { what: 'the first free band enabled' });
    await page.click('#eq-match-reset');
    await until(async () => /Learning cleared/.test(await page.textContent('#eq-status')), { what: 'reset' });
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

test('the equaliser: a sketched curve is fitted into free bands, and the band list follows the display', async () => {
  const editor = await openEditor({ rack: eqRack });
  try {
    const { page } = editor;
    await editor.ready();
    await until(async () => (await frames(page, 'equaliser')) > 0, { what: 'equaliser drawn' });

    // The 542 parameters are a band list and one band's controls, not 24 groups of cards.
    assert.equal(await page.locator('#band-list .band-row').count(), 24);
    assert.equal(await page.locator('#band-detail h3').textContent(), 'Band 1');
    assert.equal(await page.locator('#module-panel .param[data-parameter^="band."]').count(), 22);
    assert.match(await page.locator('#band-list [data-band="1"]').textContent(), /Bell · 1\.00 kHz · \+6\.0 dB/);
    await page.click('#band-list [data-band="2"]');
    assert.equal(await page.locator('#band-detail h3').textContent(), 'Band 2');
    assert.equal(await page.locator('#module-panel .param[data-parameter="band.2.frequency"]').count(), 1);

    // A drag across the display with Sketch on draws a curve; the fit lands in free bands only.
    await page.click('#eq-sketch');
    const canvas = page.locator('#module-displays .display[data-kind="equaliser"] canvas');
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width * 0.15, box.y + box.height * 0.5);
    await page.mouse.down();
    for (let step = 1; step <= 20; step += 1)
      await page.mouse.move(box.x + box.width * (0.15 + step * 0.035), box.y + box.height * (0.5 - 0.2 * Math.sin(step / 20 * Math.PI)));
    await page.mouse.up();
    await until(async () => /Fitted \d+ bands? · worst error/.test(await page.textContent('#eq-status')), { timeout: 90000, what: 'sketch fitted' });
    const sketches = (await editor.requests('module-query')).filter((r) => r.query?.op === 'sketch');
    assert.equal(sketches.length, 1);
    assert.ok(sketches[0].query.points.length >= 10, 'the drawn points reach the fitter');
    await until(async () => (await editor.rack()).modules[0].parameters['band.3.enabled'] === 1, { what: 'the first free band enabled' });
    const running = (await editor.rack()).modules[0].parameters;
    assert.ok(Math.abs(running['band.1.frequency'] - eqFrequency(1000)) < 1e-4, 'a band in use is left alone');
    await editor.shot('eq-sketch');

    // Picking a band on the curve picks it in the list.
    await page.click('#eq-sketch');
    await page.locator('#band-list [data-band="3"]').click();
    assert.equal(await page.getAttribute('#band-list [data-band="3"]', 'aria-selected'), 'true');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

// The reverb's modules name a factory IR of the bundle's IR folder.
const factoryIr = { assetId: 'QWX_IR_WRAITH_COURIER_01', sha256: '89bfbde220ce7d3ebe41543c13dc07b00e4b1596a1e445fb9d5e4ebbe0153db1',
  riseSync: false, riseSeconds: 0.5, space: 1, riseBeats: 1, tempoBpm: 120 };

test('the IR reverb draws the kernels its engine prepared', async () => {
  const uuid = uuidOf(31);
  const editor = await openEditor({ rack: { modules: [{ uuid, typeId: 'wraith', parameters: {}, resource: factoryIr }], uiState: { name: 'Reverb' } } });
  try {
    const { page } = editor;
    await editor.ready();
    const shown = display(page, 'impulse');
    await until(async () => (await shown.count()) === 1 && (await frames(page, 'impulse')) > 0, { what: 'kernels drawn' });
    const served = await editor.host({ op: 'module-query', uuid, query: { op: 'display' } });
    assert.ok(served.forwardFrames > 0 && served.reverseFrames > 0);
    assert.equal(await shown.getAttribute('data-points'), '128');
    assert.equal(Number(await shown.getAttribute('data-forward-frames')), served.forwardFrames);
    assert.equal(Number(await shown.getAttribute('data-rise-frames')), served.reverseFrames);
    assert.equal(Number(await shown.getAttribute('data-latency')), served.latency);
    // A half-second rise at the rate the rack runs.
    const { sampleRate } = await editor.state();
    assert.equal(served.reverseFrames, Math.round(0.5 * sampleRate));
    assert.match(await shown.locator('figcaption').textContent(), /^Rise 0\.50 s \(\d+ frames\) · forward \d+\.\d\d s \(\d+ frames\) · latency \d+ smp/);
    await until(async () => (await frames(page, 'scope')) > 0, { what: 'reverb scope' });
    await editor.shot('display-ir-reverb');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});
