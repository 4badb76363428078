import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { demoRack, metaFile, openEditor, until } from './harness.mjs';

const glue = demoRack.modules[0].uuid;
const macroOne = async (editor) => (await editor.host({ op: 'macros' })).macros[0];
const makeup = async (editor) => (await editor.rack()).modules[0].parameters.makeup;

test('a macro gets a named target in the page, drives it through the processor and loses it again', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page } = editor;
    await editor.ready();
    await page.click('[data-macro="0"] [data-action="targets"]');
    await page.fill('#macro-name-0', 'Push');
    await page.press('#macro-name-0', 'Enter');
    await until(async () => (await macroOne(editor)).name === 'Push', { what: 'macro named' });
    await page.selectOption('#macro-module-0', glue);
    await page.selectOption('#macro-parameter-0', 'makeup');
    await page.click('#macro-add-0');
    await until(async () => (await macroOne(editor)).targets.some((t) => t.uuid === glue && t.parameter === 'makeup'), { what: 'target bound' });
    // Assigning keeps the parameter where it was: the macro sits at its middle anchor.
    assert.equal(await makeup(editor), 0.25);
    const stored = (await editor.rack()).uiState.macros[0].bindings[0];
    assert.deepEqual([stored.moduleUuid, stored.parameter, stored.anchorsNormalized[1], stored.defaultPosition], [glue, 'makeup', 0.25, 50]);
    assert.equal(await page.locator('#macro-editor-0 .target').count(), 1);
    assert.match(await page.textContent('#macro-editor-0 .target'), /Gluebox · Makeup/);
    assert.equal(await page.textContent('[data-macro="0"] [data-action="targets"]'), '1');
    assert.equal(await page.locator('#macro-parameter-0 option[value="makeup"]').count(), 0, 'a bound parameter is not offered twice');

    // The top anchor, then the macro moved to its end from the keyboard.
    await page.locator('#macro-editor-0 .target input[type="range"]').nth(1).fill('0.6');
    await until(async () => (await editor.rack()).uiState.macros[0].bindings[0].anchorsNormalized[2] === 0.6, { what: 'anchor stored' });
    await page.locator('[data-macro="0"] input[type="range"]').focus();
    await page.keyboard.press('End');
    await until(async () => Math.abs((await makeup(editor)) - 0.6) < 1e-6, { what: 'macro drives makeup to its top anchor' });
    await page.keyboard.press('Home');
    await until(async () => (await makeup(editor)) === 0, { what: 'macro drives makeup to its bottom anchor' });
    await editor.shot('rack-macro-targets');

    await page.click('#macro-editor-0 .target button[aria-label^="Remove"]');
    await until(async () => (await macroOne(editor)).targets.length === 0, { what: 'target released' });
    assert.equal((await macroOne(editor)).name, 'Push');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

test('a keyed module takes its key from its own input or the sidechain; others offer no choice', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page } = editor;
    await editor.ready();
    const key = async () => (await editor.rack()).modules.find((m) => m.uuid === glue).key;
    assert.equal(await page.inputValue('#key-source'), 'self');
    await page.selectOption('#key-source', 'external');
    await until(async () => (await key()) === 'external', { what: 'external key' });
    await until(async () => /External key/.test(await page.textContent('#status-text')), { what: 'status text on the sidechain' });
    await editor.shot('rack-key-source');
    await page.selectOption('#key-source', 'self');
    await until(async () => (await key()) === undefined, { what: 'own key again' });
    // The limiter has no key input.
    await page.click('#chain .slot >> nth=2');
    await page.waitForSelector('#module-panel h1:has-text("Brimlock")');
    assert.equal(await page.locator('#key-source').count(), 0);
  } finally { await editor.close(); }
});

test('a palette type whose engine is not built yet is refused, and the status says which and why', async () => {
  const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
  // Every type has its engine in this version: the harness runs one whose factory leaves the clipper out.
  const refused = meta.modules.find((m) => m.typeId === 'edgecut');
  assert.ok(refused?.available, 'the clipper is on the palette');
  const editor = await openEditor({ rack: demoRack, withoutEngine: refused.typeId });
  try {
    const reply = await editor.host({ op: 'apply', request: { ...demoRack, modules: [...demoRack.modules, { typeId: refused.typeId, parameters: {} }] } });
    assert.deepEqual([reply.ok, reply.message], [false, 'Registry has no matching engine factory']);
    await editor.host({ op: 'apply', request: demoRack });
    const { page } = editor;
    await editor.ready();
    const palette = await editor.browser.context.newPage();
    await palette.setViewportSize({ width: 360, height: 773 });
    await palette.goto(editor.paletteUrl);
    await until(async () => (await editor.events('palette-event')).some((e) => e.detail?.action === 'ready'), { what: 'palette ready' });
    await page.click('#add-module');
    await palette.waitForSelector('#palette[data-open="true"]');
    assert.equal(await palette.locator(`[data-type="${refused.typeId}"]`).count(), 1, 'the palette offers the type');
    await palette.click(`[data-type="${refused.typeId}"]`);
    await until(async () => (await editor.requests('apply')).some((r) => r.request.modules.some((m) => m.typeId === refused.typeId)), { what: 'apply of the new type' });
    await until(async () => (await page.textContent('#notice')).startsWith(`${refused.name} cannot run yet`), { what: 'refusal named' });
    assert.match(await page.textContent('#notice'), /not built into this version, so the rack was left as it was \(Registry has no matching engine factory\)\.$/);
    assert.equal(await page.getAttribute('#notice', 'class'), 'error');
    await until(async () => (await page.textContent('#status-text')) === 'Last rack change refused: Registry has no matching engine factory.', { what: 'status text' });
    assert.deepEqual(await page.locator('#chain .slot-name').allTextContents(), ['Gluebox', 'Sibilex', 'Brimlock'], 'the chain shows the rack as it runs');
    assert.deepEqual((await editor.rack()).modules.map((m) => m.typeId), ['gluebox', 'sibilex', 'brimlock']);
    await page.bringToFront();
    await editor.shot('rack-engine-refused');
    // The next good edit clears the refusal.
    await page.locator('#chain .slot').first().focus();
    await page.keyboard.press('b');
    await until(async () => /^Native serial audio ready/.test(await page.textContent('#status-text')), { what: 'status after a good edit' });
  } finally { await editor.close(); }
});
