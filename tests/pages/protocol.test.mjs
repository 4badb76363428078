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
    const { latencySamples, sampleRate } = await editor.state();
    assert.ok(latencySamples > 0, 'the limiter reports its look-ahead');
    assert.equal(await editor.page.textContent('#latency'), `Latency ${latencySamples} smp (${(latencySamples * 1000 / sampleRate).toFixed(1)} ms)`);
    assert.ok(await editor.page.locator('.topbar').evaluate((bar) => bar.scrollWidth <= bar.clientWidth), 'the top bar fits its window');
    // Lists the processor cannot give yet say so in place; the status line carries no error for them.
    await until(async () => (await editor.requests('user-library')).length > 0, { what: 'user library asked for' });
    assert.equal(await editor.page.textContent('#notice'), '');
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
      assert.deepEqual((await editor.log()).filter((e) => e.kind === 'request'), [], 'no request may reach the host');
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
    await until(async () => (await editor.requests('meters')).length >= 4, { what: 'meters polled' });
    await until(async () => (await editor.requests('state')).length >= 2, { what: 'state polled, not only read once' });
    // A change in the processor (here a module added by someone else) reaches the page without any action.
    const added = await editor.host({ op: 'apply', request: { ...demoRack, modules: [...demoRack.modules, { typeId: 'lofter', parameters: {} }] } });
    assert.equal(added.ok, true, added.message);
    await until(async () => /^Native serial audio ready: 4 module/.test(await editor.page.textContent('#status-text')), { what: 'status text' });
    await until(async () => (await editor.page.locator('#chain .slot-name').allTextContents()).length === 4, { what: 'chain' });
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
    const makeupNow = async () => (await editor.rack()).modules[0].parameters.makeup;
    await until(async () => Math.abs(await makeupNow() - expected) < 1e-6, { what: 'applied makeup' });
    const apply = (await editor.requests('apply')).at(-1);
    assert.equal(apply.stateRevision, (await editor.state()).stateRevision);
    assert.equal(apply.request.modules[0].uuid, uuid);
    assert.equal(typeof apply.laneBase[uuid].makeup, 'number', 'the values last seen travel as the lane base');
    assert.equal(await editor.page.textContent('[data-parameter="makeup"] .value'), '+0.4 dB');
    // Reset to default with Delete, typed entry with Enter.
    await editor.page.keyboard.press('Delete');
    await until(async () => (await makeupNow()) === 0.25, { what: 'reset' });
    await editor.page.keyboard.press('Enter');
    await editor.page.keyboard.type('6');
    await editor.page.keyboard.press('Enter');
    await until(async () => Math.abs(await makeupNow() - 0.55) < 1e-6, { what: 'typed value' });
    assert.equal(await editor.page.textContent('[data-parameter="makeup"] .value'), '+6.0 dB');
  } finally { await editor.close(); }
});

test('chain edits: reorder, bypass and remove from the keyboard', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const order = async () => (await editor.rack()).modules.map((m) => m.typeId).join(',');
    await editor.page.locator('#chain .slot').first().focus();
    await editor.page.keyboard.press('Alt+ArrowDown');
    await until(async () => (await order()) === 'sibilex,gluebox,brimlock', { what: 'moved' });
    await editor.page.keyboard.press('b');
    await until(async () => (await editor.rack()).modules[1].bypass === true, { what: 'bypassed' });
    await editor.page.keyboard.press('Delete');
    await until(async () => (await order()) === 'sibilex,brimlock', { what: 'removed' });
  } finally { await editor.close(); }
});

test('a host restore during editing is refused by revision; the page reloads and drops the stale edit', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const restored = { modules: [{ uuid: '0b7a8f5e-2222-4c3a-9a55-000000000009', typeId: 'azurelev', parameters: {} }], uiState: { name: 'Restored' } };
    // The host restores its state after the page's last poll and before its edit arrives.
    const armed = await editor.control({ op: 'restore', rack: restored, beforeNext: 'apply' });
    assert.equal(armed.ok, true, armed.message);
    await editor.page.locator('[data-parameter="makeup"] .slider').focus();
    await editor.page.keyboard.press('ArrowRight');
    await until(async () => (await editor.page.textContent('#preset-name')) === 'Restored', { what: 'reload' });
    const refused = (await editor.replies()).find((reply) => reply.message?.startsWith('Host state changed.'));
    assert.ok(refused, 'the stale apply was refused');
    assert.deepEqual(await editor.page.locator('#chain .slot-name').allTextContents(), ['Azurelev']);
    assert.deepEqual((await editor.rack()).modules.map((m) => m.typeId), ['azurelev'], 'the stale edit did not land');
    assert.match(await editor.page.textContent('#notice'), /restored a saved state/);
    // The next edit carries the new revision and is accepted.
    await editor.page.locator('#chain .slot').first().focus();
    await editor.page.keyboard.press('b');
    await until(async () => (await editor.rack()).modules[0].bypass === true, { what: 'edit after reload' });
    const restoredRevision = (await editor.events('host')).at(-1).detail.stateRevision;
    assert.equal((await editor.requests('apply')).at(-1).stateRevision, restoredRevision);
  } finally { await editor.close(); }
});

test('the page stores its own document and reopens on it', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    await editor.page.click('[role="tab"][data-side="routing"]');
    await until(async () => (await editor.state()).document?.side === 'routing', { what: 'stored document' });
    assert.equal((await editor.requests('document')).at(-1).stateRevision, (await editor.state()).stateRevision);
    await editor.page.reload();
    await editor.ready();
    assert.equal(await editor.page.getAttribute('[role="tab"][data-side="routing"]', 'aria-selected'), 'true');
  } finally { await editor.close(); }
});
