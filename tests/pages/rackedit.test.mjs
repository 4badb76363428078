// The open rack page as a mixing engineer works with it: undo and redo, routing (buses with names and
// meters, sends after modules, defaults on double-click), macros on bus levels, and the page's errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { demoRack, openEditor, until } from './harness.mjs';

const names = async (page) => (await page.locator('#chain .slot-name').allTextContents()).join();

test('undo and redo: a removal, a parameter drag as one step, and a factory preset load', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page } = editor;
    await editor.ready();
    assert.equal(await page.isDisabled('#undo'), true);

    // Delete on the focused module removes it; Ctrl+Z brings back the same module with its settings.
    await page.click('#chain .slot >> nth=1');
    await page.keyboard.press('Delete');
    await until(async () => (await editor.rack()).modules.length === 2, { what: 'module removed' });
    await page.keyboard.press('Control+z');
    await until(async () => (await editor.rack()).modules.map((m) => m.uuid).join() === demoRack.modules.map((m) => m.uuid).join(), { what: 'removal undone' });
    assert.equal(await names(page), 'Gluebox,Sibilex,Brimlock');
    await page.keyboard.press('Control+Shift+z');
    await until(async () => (await editor.rack()).modules.length === 2, { what: 'removal redone' });
    await page.click('#undo');
    await until(async () => (await editor.rack()).modules.length === 3, { what: 'undone by the button' });

    // A drag across a slider is one step however many values it sent.
    await page.click('#chain .slot >> nth=0');
    const slider = page.locator('#module-panel .param[data-parameter="makeup"] .slider');
    const before = (await editor.rack()).modules[0].parameters.makeup;
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 10; step += 1) await page.mouse.move(box.x + box.width * (0.3 + step * 0.05), box.y + box.height / 2);
    await page.mouse.up();
    await until(async () => Math.abs((await editor.rack()).modules[0].parameters.makeup - before) > 0.2, { what: 'drag applied' });
    await page.keyboard.press('Control+z');
    await until(async () => Math.abs((await editor.rack()).modules[0].parameters.makeup - before) < 1e-6, { what: 'drag undone in one step' });

    // A factory preset replaces the rack; one undo gives the rack back.
    await until(async () => (await page.locator('#factory-list button').count()) > 10, { what: 'factory presets' });
    await page.locator('#factory-list button').first().click();
    await until(async () => (await editor.rack()).uiState?.presetId, { what: 'factory preset loaded' });
    await page.click('#undo');
    await until(async () => (await editor.rack()).modules.map((m) => m.uuid).join() === demoRack.modules.map((m) => m.uuid).join(), { what: 'preset load undone' });
    assert.equal(await page.textContent('#preset-name'), 'Vocal bus');
    await editor.shot('rack-undo');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

test('routing: a bus without an unasked send, its name and meter, a send after a module, defaults on double-click', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page } = editor;
    await editor.ready();
    await page.click('[role="tab"][data-side="routing"]');
    await page.click('#add-bus');
    await until(async () => (await page.locator('#routing [data-bus="bus-2"]').count()) === 1, { what: 'bus shown' });
    assert.deepEqual((await editor.rack()).routes ?? [], [], 'no send nobody asked for');
    assert.equal(await page.locator('#routing [data-send]').count(), 0);

    await page.fill('#routing [data-bus-name="bus-2"]', 'Parallel crush');
    await page.press('#routing [data-bus-name="bus-2"]', 'Enter');
    await until(async () => (await editor.rack()).uiState?.buses?.some((b) => b.id === 'bus-2' && b.name === 'Parallel crush'), { what: 'bus named' });

    // A send from after the second module into the new bus.
    await page.click('#add-send');
    await until(async () => (await editor.rack()).routes?.length === 1, { what: 'send added' });
    const sendId = (await editor.rack()).routes[0].id;
    await page.selectOption(`#routing [data-send-source="${sendId}"]`, `module:${demoRack.modules[1].uuid}`);
    await until(async () => (await editor.rack()).routes[0].source === 'module', { what: 'send source moved' });
    const send = (await editor.rack()).routes[0];
    assert.deepEqual([send.source, send.sourceId, send.port, send.destination], ['module', demoRack.modules[1].uuid, 'post-module', 'bus-2']);
    assert.equal(await page.locator(`#routing [data-send-destination="${sendId}"] option:checked`).textContent(), 'Parallel crush');

    // The bus meter shows what reaches the bus (the harness plays a quiet noise).
    await until(async () => Number(await page.getAttribute('#routing [data-bus="bus-2"] .meter', 'data-peak')) > 0, { what: 'bus meter moving' });

    // Double-click returns a fader to its own default, not to 0.
    const level = page.locator(`#routing [data-send="${sendId}"] input[type="range"] >> nth=0`);
    await level.fill('-20');
    await until(async () => (await editor.rack()).routes[0].gainDb === -20, { what: 'send level set' });
    await level.dblclick();
    await until(async () => (await editor.rack()).routes[0].gainDb === 0, { what: 'send level back at 0 dB' });
    await page.click('[data-bus="bus-2"] button:has-text("Duck")');
    await until(async () => (await editor.rack()).buses[1].ducking?.depthDb === 4, { what: 'ducking on' });
    const depth = page.locator('#routing [data-bus="bus-2"] input[aria-label="Depth"]');
    await depth.fill('12');
    await until(async () => (await editor.rack()).buses[1].ducking.depthDb === 12, { what: 'depth set' });
    await depth.dblclick();
    await until(async () => (await editor.rack()).buses[1].ducking.depthDb === 4, { what: 'depth back at its default' });
    await editor.shot('rack-routing-sends');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

test('a macro moves a bus level', async () => {
  const rack = {
    ...demoRack,
    buses: [{ id: 'main', gainDb: 0, balance: 0, mute: false, solo: false, bypass: false },
      { id: 'verb', gainDb: -12, balance: 0, mute: false, solo: false, bypass: false }],
    routes: [{ id: 'send-1', source: 'input', port: 'main-input', destination: 'verb', gainDb: 0, balance: 0, enabled: true, muted: false }],
    uiState: { name: 'Bus macro', buses: [{ id: 'main', name: 'MAIN' }, { id: 'verb', name: 'Reverb return' }] },
  };
  const editor = await openEditor({ rack });
  try {
    const { page } = editor;
    await editor.ready();
    await page.click('#macros [data-macro="0"] [data-action="targets"]');
    await page.selectOption('#macro-module-0', 'bus:verb');
    assert.equal(await page.locator('#macro-module-0 option:checked').textContent(), 'Bus Reverb return');
    await page.click('#macro-add-0');
    await until(async () => (await editor.rack()).uiState?.macros?.[0]?.bindings?.[0]?.busId === 'verb', { what: 'bus target bound' });
    const binding = (await editor.rack()).uiState.macros[0].bindings[0];
    assert.equal(binding.parameter, 'gainDb');
    assert.ok(Math.abs(binding.anchorsNormalized[1] - 48 / 66) < 1e-6, 'the middle anchor keeps the bus where it is');
    await until(async () => /Reverb return · Level/.test(await page.textContent('#macro-editor-0')), { what: 'target row' });
    assert.equal((await editor.host({ op: 'macro-set', index: 0, value: 1 })).ok, true);
    await until(async () => Math.abs(((await editor.rack()).buses.find((b) => b.id === 'verb')?.gainDb ?? 0) - 6) < 0.01, { what: 'macro at 100 % puts the bus at +6 dB' });
    await editor.shot('rack-macro-bus');
  } finally { await editor.close(); }
});

test('errors: a file of neither format is refused with the formats the editor reads, typed junk is refused in place, a lost bridge stops the meters', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page, folders } = editor;
    await editor.ready();
    const notice = () => page.textContent('#notice');

    const junk = path.join(folders.files, 'holiday photo.json');
    fs.writeFileSync(junk, '{"camera": "none"}');
    await editor.answerDialog(junk);
    await page.click('#import');
    await until(async () => /^The chosen file was not imported: Expected a QXR Rack version 7 preset state\./.test(await notice()), { what: 'refusal with the formats' });
    assert.match(await notice(), /\.vantorpreset/);
    assert.match(await notice(), /\.qxrpreset or \.json/);
    assert.equal(await page.getAttribute('#notice', 'class'), 'error');

    await page.click('#chain .slot >> nth=0');
    const value = page.locator('#module-panel .param[data-parameter="makeup"] .value');
    const shown = await value.textContent();
    await value.dblclick();
    await page.fill('#module-panel .param[data-parameter="makeup"] input.entry', 'loud please');
    await page.keyboard.press('Enter');
    await until(async () => (await page.locator('#module-panel .param[data-parameter="makeup"] .entry-refusal').count()) === 1, { what: 'inline refusal' });
    assert.match(await page.textContent('#module-panel .entry-refusal'), /“loud please” is not a value of Makeup/);
    assert.equal(await value.textContent(), shown);

    // Success notices read as success, not as a warning.
    await editor.answerDialog(null);
    await page.click('#export');
    await until(async () => (await notice()) === 'Export cancelled.', { what: 'cancelled export' });

    // The bridge goes away: the page says so and the meters stop; back again, it recovers.
    await until(async () => Number(await page.getAttribute('.topbar .io .meter >> nth=0', 'data-peak')) > 0, { what: 'meters alive' });
    await page.route('**/_bridge/call', (route) => route.abort());
    await until(async () => (await page.getAttribute('#app', 'data-connection')) === 'lost', { what: 'disconnected state' });
    assert.match(await page.textContent('#status-text'), /Disconnected from the plug-in/);
    assert.equal(await page.getAttribute('.topbar .io .meter >> nth=0', 'data-peak'), '0');
    await editor.shot('rack-disconnected');
    await page.unroute('**/_bridge/call');
    await until(async () => (await page.getAttribute('#app', 'data-connection')) === 'live', { what: 'reconnected' });
  } finally { await editor.close(); }
});
