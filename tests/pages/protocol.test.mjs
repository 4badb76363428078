import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoRack, openEditor, until } from './harness.mjs';

test('the page boots on the protocol id and shows the rack, its status text and latency', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const names = await editor.page.locator('#chain .slot-name').allTextContents();
    assert.deepEqual(names, ['Gluebox', 'Sibilex', 'Brimlock']);
    assert.equal(await editor.page.textContent('#preset-name'), 'Vocal bus');
    assert.match(await editor.page.textContent('#status-text'), /^Native serial audio ready: 3 module/);
    assert.match(await editor.page.textContent('#latency'), /240 smp \(5\.0 ms\)/);
    await editor.shot('rack-main');
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});

for (const [label, init] of [
  ['without the protocol id', { vantorSideBrowser: true }],
  ['with another protocol id', { vantorSideBrowser: true, vantorHost: 'quillon.vantor.native-host/2' }],
]) {
  test(`the page refuses to run ${label}`, async () => {
    const editor = await openEditor({ init });
    try {
      await editor.page.waitForSelector('.refusal');
      assert.match(await editor.page.textContent('.refusal'), /protocol id missing/);
      await editor.page.waitForTimeout(300);
      assert.equal(editor.processor.log.length, 0, 'no request may reach the host');
      if (!init.vantorHost) await editor.shot('refusal');
    } finally { await editor.close(); }
  });
}

test('meters and state are polled and the meters move while audio runs', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const peaks = new Set();
    await until(async () => { peaks.add(await editor.page.getAttribute('.topbar .meter', 'data-peak')); return peaks.size >= 4; }, { what: 'moving input meter' });
    await until(async () => {
      const reductions = await editor.page.locator('#chain .meter.gr').evaluateAll((nodes) => nodes.map((n) => Number(n.dataset.reduction)));
      return reductions.some((r) => r > 0);
    }, { what: 'module gain reduction shown' });
    await until(() => editor.requests('meters').length >= 4, { what: 'meters polled' });
    await until(() => editor.requests('state').length >= 2, { what: 'state polled, not only read once' });
    // A change in the processor (here a new status text) reaches the page without any action.
    editor.processor.message = 'Rack silent: a module engine is missing.';
    await until(async () => (await editor.page.textContent('#status-text')) === 'Rack silent: a module engine is missing.', { what: 'status text' });
  } finally { await editor.close(); }
});

test('a keyboard edit round-trips through apply with the last seen revision', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const uuid = demoRack.modules[0].uuid;
    const makeup = editor.page.locator('[data-parameter="makeup"] .slider');
    await makeup.focus();
    for (const key of ['ArrowRight', 'ArrowRight', 'Shift+ArrowRight']) await editor.page.keyboard.press(key);
    const expected = 0.25 + 0.02 + 0.001;
    await until(() => Math.abs(editor.processor.rack.modules[0].parameters.makeup - expected) < 1e-9, { what: 'applied makeup' });
    const apply = editor.requests('apply').at(-1);
    assert.equal(apply.stateRevision, 0);
    assert.equal(apply.request.modules[0].uuid, uuid);
    assert.equal(typeof apply.laneBase[uuid].makeup, 'number', 'the values last seen travel as the lane base');
    assert.equal(await editor.page.textContent('[data-parameter="makeup"] .value'), '+0.4 dB');
    // Reset to default with Delete, typed entry with Enter.
    await editor.page.keyboard.press('Delete');
    await until(() => editor.processor.rack.modules[0].parameters.makeup === 0.25, { what: 'reset' });
    await editor.page.keyboard.press('Enter');
    await editor.page.keyboard.type('6');
    await editor.page.keyboard.press('Enter');
    await until(() => Math.abs(editor.processor.rack.modules[0].parameters.makeup - 0.55) < 1e-6, { what: 'typed value' });
    assert.equal(await editor.page.textContent('[data-parameter="makeup"] .value'), '+6.0 dB');
  } finally { await editor.close(); }
});

test('chain edits: reorder, bypass and remove from the keyboard', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const order = () => editor.processor.rack.modules.map((m) => m.typeId).join(',');
    await editor.page.locator('#chain .slot').first().focus();
    await editor.page.keyboard.press('Alt+ArrowDown');
    await until(() => order() === 'sibilex,gluebox,brimlock', { what: 'moved' });
    await editor.page.keyboard.press('b');
    await until(() => editor.processor.rack.modules[1].bypass === true, { what: 'bypassed' });
    await editor.page.keyboard.press('Delete');
    await until(() => order() === 'sibilex,brimlock', { what: 'removed' });
  } finally { await editor.close(); }
});

test('a host restore during editing is refused by revision; the page reloads and drops the stale edit', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const restored = { modules: [{ uuid: '0b7a8f5e-2222-4c3a-9a55-000000000009', typeId: 'azurelev', parameters: {} }], uiState: { name: 'Restored' } };
    // The host restores its state after the page's last poll and before its edit arrives.
    const handle = editor.processor.dispatch.bind(editor.processor);
    let once = true;
    editor.processor.dispatch = async (request) => {
      if (request?.op === 'apply' && once) { once = false; editor.processor.hostRestore(restored); }
      return handle(request);
    };
    await editor.page.locator('[data-parameter="makeup"] .slider').focus();
    await editor.page.keyboard.press('ArrowRight');
    await until(async () => (await editor.page.textContent('#preset-name')) === 'Restored', { what: 'reload' });
    const refused = editor.processor.log.find((e) => e.reply?.message?.startsWith('Host state changed.'));
    assert.ok(refused, 'the stale apply was refused');
    assert.deepEqual(await editor.page.locator('#chain .slot-name').allTextContents(), ['Azurelev']);
    assert.equal(editor.processor.rack.modules[0].typeId, 'azurelev', 'the stale edit did not land');
    assert.match(await editor.page.textContent('#notice'), /restored a saved state/);
    // The next edit carries the new revision and is accepted.
    await editor.page.locator('#chain .slot').first().focus();
    await editor.page.keyboard.press('b');
    await until(() => editor.processor.rack.modules[0].bypass === true, { what: 'edit after reload' });
    assert.equal(editor.requests('apply').at(-1).stateRevision, 1);
  } finally { await editor.close(); }
});

test('the page stores its own document and reopens on it', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    await editor.page.click('[role="tab"][data-side="routing"]');
    await until(() => editor.processor.document?.side === 'routing', { what: 'stored document' });
    assert.equal(editor.requests('document').at(-1).stateRevision, 0);
    await editor.page.reload();
    await editor.ready();
    assert.equal(await editor.page.getAttribute('[role="tab"][data-side="routing"]', 'aria-selected'), 'true');
  } finally { await editor.close(); }
});
