// The user library from both editors: a name saved twice asks before it replaces the entry, entries
// are renamed and deleted (after a question), the modified mark follows the running rack, and a
// single-module product offers only the presets of its own type.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { demoRack, openEditor, until } from './harness.mjs';

const chainEntry = (name, types) => ({ name, request: { modules: types.map((typeId) => ({ typeId, parameters: {} })), uiState: { name } } });
const readLibrary = (editor) => JSON.parse(fs.readFileSync(editor.folders.userLibrary, 'utf8'));
const names = (editor) => readLibrary(editor).chains.map((c) => c.name);

async function answer(editor, key, shot) {
  await editor.page.waitForSelector('.ask[role="alertdialog"]');
  if (shot) await editor.shot(shot);
  await editor.page.click(`.ask [data-answer="${key}"]`);
  await editor.page.waitForSelector('.ask', { state: 'detached' });
}

test('open rack: overwrite asks, rename and delete, and the modified mark', async () => {
  const editor = await openEditor({
    rack: demoRack,
    async prepare({ folders }) {
      fs.writeFileSync(folders.userLibrary, JSON.stringify({ format: 'vantor.user-library/1', kept: 'by the page', chains: [chainEntry('Old chain', ['clawcomp']), chainEntry('Other', ['gluebox', 'brimlock'])] }));
    },
  });
  try {
    const { page } = editor;
    await editor.ready();
    await until(async () => (await page.locator('#user-list li.entry').count()) === 2, { what: 'user list' });

    // A factory preset loads unmodified; a value changed from the page marks it.
    await until(async () => (await page.locator('#factory-list button').count()) > 10, { what: 'factory presets' });
    await page.click('#factory-list button >> nth=0');
    await until(async () => (await editor.rack()).uiState?.presetId, { what: 'factory preset loaded' });
    await until(() => page.isHidden('#preset-modified'), { what: 'no mark after loading' });
    await page.click('#chain .slot >> nth=0');
    const slider = page.locator('#module-panel .param .slider').first();
    const parameter = await slider.evaluate((n) => n.closest('.param').dataset.parameter);
    await slider.focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    const shown = await slider.evaluate((n) => Number(n.getAttribute('aria-valuenow')));
    await until(async () => Math.abs((await editor.rack()).modules[0].parameters[parameter] - shown) < 1e-4, { what: 'the edit applied' });
    await until(() => page.isVisible('#preset-modified'), { what: 'modified mark' });
    const running = await editor.rack();

    // Saving under an existing name asks; cancelled, the entry stays as it was.
    await page.fill('#library-name', 'Old chain');
    await page.click('#library-save');
    await answer(editor, 'cancel');
    assert.deepEqual(names(editor), ['Old chain', 'Other']);
    assert.deepEqual(readLibrary(editor).chains[0].request.modules.map((m) => m.typeId), ['clawcomp']);
    await page.fill('#library-name', 'Old chain');
    await page.click('#library-save');
    await answer(editor, 'overwrite', 'rack-library-overwrite');
    const sameRack = () => JSON.stringify(readLibrary(editor).chains[0].request.modules.map((m) => m.parameters)) === JSON.stringify(running.modules.map((m) => m.parameters));
    await until(sameRack, { what: 'overwritten' });
    assert.deepEqual(names(editor), ['Old chain', 'Other'], 'one entry of the name, in its place');
    assert.equal(readLibrary(editor).kept, 'by the page', 'what else the library holds stays');
    assert.deepEqual(readLibrary(editor).chains[0].request.modules.map((m) => m.parameters), running.modules.map((m) => m.parameters));
    await until(() => page.isHidden('#preset-modified'), { what: 'saved: no mark' });
    assert.equal(await page.textContent('#preset-name'), 'Old chain');

    // Rename: a taken name is refused, a free one renames the entry and the shown preset.
    await page.click('#user-list li[data-name="Old chain"] [data-action="rename"]');
    await page.fill('#user-list input', 'Other');
    await page.keyboard.press('Enter');
    await until(async () => /already exists/.test(await page.textContent('#notice')), { what: 'rename refused' });
    assert.deepEqual(names(editor), ['Old chain', 'Other']);
    await page.click('#user-list li[data-name="Old chain"] [data-action="rename"]');
    await page.fill('#user-list input', 'Vocal chain');
    await page.keyboard.press('Enter');
    await until(() => names(editor).join() === 'Vocal chain,Other', { what: 'renamed' });
    await until(async () => (await page.textContent('#preset-name')) === 'Vocal chain', { what: 'shown name follows' });

    // Delete asks first.
    await page.click('#user-list li[data-name="Other"] [data-action="delete"]');
    await answer(editor, 'cancel');
    assert.deepEqual(names(editor), ['Vocal chain', 'Other']);
    await page.click('#user-list li[data-name="Other"] [data-action="delete"]');
    await answer(editor, 'delete');
    await until(() => names(editor).join() === 'Vocal chain', { what: 'deleted' });
    await until(async () => (await page.locator('#user-list li.entry').count()) === 1, { what: 'list after delete' });
    await editor.shot('rack-library');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

test('single-module product: only its own presets; overwrite asks; rename and delete', async () => {
  const editor = await openEditor({
    product: 'gluebox',
    async prepare({ folders }) {
      fs.writeFileSync(folders.userLibrary, JSON.stringify({ format: 'vantor.user-library/1',
        chains: [chainEntry('Glue A', ['gluebox']), chainEntry('Brim', ['brimlock']), chainEntry('Chain', ['gluebox', 'brimlock']), chainEntry('Glue B', ['gluebox'])] }));
    },
  });
  try {
    const { page } = editor;
    await page.setViewportSize({ width: 1024, height: 161 });
    await editor.ready();
    await page.click('#preset-browse');
    await until(async () => (await page.locator('#user-list li.entry').count()) === 2, { what: 'user presets' });
    assert.deepEqual(await page.locator('#user-list li.entry').evaluateAll((n) => n.map((x) => x.dataset.name)), ['Glue A', 'Glue B'],
      'another type and a chain are not offered');
    await editor.shot('single-library-collapsed');

    // Load Glue B, change a value: the mark; Save asks before replacing Glue B.
    await page.click('#user-list [data-entry="Glue B"]');
    await until(async () => (await editor.rack()).uiState?.name === 'Glue B', { what: 'Glue B loaded' });
    await page.click('#preset-close');
    await until(() => page.isHidden('#preset-modified'), { what: 'no mark' });
    await page.locator('#module-panel .slider').first().focus();
    await page.keyboard.press('ArrowDown');
    await until(() => page.isVisible('#preset-modified'), { what: 'modified mark' });
    await page.click('#preset-save');
    await answer(editor, 'cancel');
    assert.deepEqual(readLibrary(editor).chains[3].request.modules[0].parameters, {});
    await page.click('#preset-save');
    await answer(editor, 'overwrite', 'single-library-overwrite');
    await until(() => Object.keys(readLibrary(editor).chains[3].request.modules[0].parameters).length > 0, { what: 'Glue B overwritten' });
    assert.deepEqual(names(editor), ['Glue A', 'Brim', 'Chain', 'Glue B']);
    const running = (await editor.rack()).modules[0];
    assert.deepEqual(readLibrary(editor).chains[3].request.modules[0].parameters, running.parameters);
    await until(() => page.isHidden('#preset-modified'), { what: 'saved: no mark' });

    // Rename within its own type; a name another type uses is free here.
    await page.click('#preset-browse');
    await page.click('#user-list li[data-name="Glue A"] [data-action="rename"]');
    await page.fill('#user-list input', 'Brim');
    await page.keyboard.press('Enter');
    await until(() => names(editor).join() === 'Brim,Brim,Chain,Glue B', { what: 'renamed' });
    await page.click('#user-list li[data-name="Brim"] [data-action="delete"]');
    await answer(editor, 'delete');
    await until(() => names(editor).join() === 'Brim,Chain,Glue B', { what: 'deleted' });
    assert.equal(readLibrary(editor).chains[0].request.modules[0].typeId, 'brimlock', 'the other type\'s entry of that name stays');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});
