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
