import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { cspMeta, demoRack, openEditor, until } from './harness.mjs';

const hostile = '<img src=x onerror="window.__ran=1">"><script>window.__ran=2</script>';

test('import and export take the queued dialog results and the exported file is written', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const { page, folders } = editor;
    const notice = () => page.textContent('#notice');
    await editor.answerDialog(path.join(folders.files, 'Vocal bus.txt'));
    await page.click('#export');
    await until(async () => /Native preset exported\. \(Vocal bus\.vantorpreset\)/.test(await notice()), { what: 'export notice' });
    const written = fs.readFileSync(path.join(folders.files, 'Vocal bus.vantorpreset'), 'utf8');
    assert.deepEqual([...written.matchAll(/<Module\b[^>]*\btypeId="([^"]+)"/g)].map((m) => m[1]), ['gluebox', 'sibilex', 'brimlock']);
    await editor.answerDialog(path.join(folders.files, 'Vocal bus.vantorpreset'));
    await page.click('#export');
    await until(async () => /already exists/.test(await notice()), { what: 'no overwrite' });
    await editor.answerDialog(null);
    await page.click('#export');
    await until(async () => (await notice()) === 'Export cancelled.', { what: 'cancelled export' });

    // A preset file written by the processor's own serializer, picked in the import dialog.
    const made = await editor.host({ op: 'export', request: { modules: [{ typeId: 'clawcomp', parameters: {} }], uiState: { name: 'Imported chain' } } });
    assert.equal(made.ok, true, made.message);
    const presetFile = path.join(folders.files, 'Imported chain.vantorpreset');
    fs.writeFileSync(presetFile, made.xml);
    await editor.answerDialog(presetFile);
    await page.click('#import');
    await until(async () => (await page.locator('#chain .slot-name').allTextContents()).join() === 'Clawcomp', { what: 'imported rack' });
    assert.match(await notice(), /Preset imported\. \(Imported chain\)/);

  } finally { await editor.close(); }
});

test('hostile names from presets and the user library are shown as text and run nothing', async () => {
  const editor = await openEditor({
    rack: { modules: [{ typeId: 'gluebox', parameters: {} }], uiState: { name: hostile } },
    async prepare({ folders, host }) {
      const foreign = await host({ op: 'export', request: { modules: [{ typeId: 'gluebox', parameters: {} }],
        uiState: { name: hostile, presetId: 'FOREIGN_X', factory: { category: hostile, intent: hostile } } } });
      assert.equal(foreign.ok, true, foreign.message);
      fs.writeFileSync(path.join(folders.factoryPresets, 'FOREIGN_X.vantorpreset'), foreign.xml);
      fs.writeFileSync(folders.userLibrary, JSON.stringify({ format: 'vantor.user-library/1', chains: [{ name: hostile, request: { modules: [] } }] }));
    },
  });
  try {
    const { page } = editor;
    await editor.ready();
    await until(async () => (await page.locator('#factory-list li').count()) > 1, { what: 'factory list' });
    assert.equal(await page.textContent('#preset-name'), hostile);
    assert.equal(await page.textContent('#factory-list [data-preset="FOREIGN_X"] span'), hostile);
    await until(async () => (await page.locator('#user-list [data-entry="0"]').count()) === 1, { what: 'user library' });
    assert.equal(await page.textContent('#user-list [data-entry="0"] span'), hostile);
    // The index gives a category of at most 60 characters.
    assert.ok(await page.locator(`#preset-category option`).evaluateAll((o, text) => o.some((n) => n.textContent === text), hostile.slice(0, 60)));
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('img, #app script').count(), 0, 'no markup from names');
  } finally { await editor.close(); }
});

// The reverb's modules name a factory IR until the user picks one of their own.
const factoryIr = { assetId: 'QWX_IR_WRAITH_COURIER_01', sha256: '89bfbde220ce7d3ebe41543c13dc07b00e4b1596a1e445fb9d5e4ebbe0153db1',
  riseSync: false, riseSeconds: 0.5, space: 1, riseBeats: 1, tempoBpm: 120 };

/** A short stereo impulse response of our own (a decaying noise burst, 16-bit, 48 kHz) written to
    file; returns the SHA-256 of its bytes, the identity the IR library gives it. */
function writeImpulseWav(file, { frames = 12000, rate = 48000 } = {}) {
  const channels = 2;
  const data = Buffer.alloc(frames * channels * 2);
  let seed = 12345;
  for (let n = 0; n < frames; n += 1) {
    for (let c = 0; c < channels; c += 1) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      const noise = seed / 1073741824 - 1;
      data.writeInt16LE(Math.round(16000 * Math.exp(-n / 2400) * noise), (n * channels + c) * 2);
    }
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0); header.writeUInt32LE(36 + data.length, 4); header.write('WAVE', 8);
  header.write('fmt ', 12); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24); header.writeUInt32LE(rate * channels * 2, 28); header.writeUInt16LE(channels * 2, 32); header.writeUInt16LE(16, 34);
  header.write('data', 36); header.writeUInt32LE(data.length, 40);
  const bytes = Buffer.concat([header, data]);
  fs.writeFileSync(file, bytes);
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

test('IR import takes the queued dialog result and the reverb plays the imported IR', async () => {
  const editor = await openEditor({ rack: { ...demoRack, modules: [...demoRack.modules, { uuid: '0b7a8f5e-1111-4c3a-9a55-00000000000a', typeId: 'wraith', parameters: {}, resource: factoryIr }] } });
  try {
    await editor.ready();
    const { page, folders } = editor;
    // IR: import into the library, then the reverb plays it.
    const swapped = await editor.host({ op: 'apply', request: { modules: [{ uuid: '0b7a8f5e-1111-4c3a-9a55-00000000000b', typeId: 'wraith', parameters: {}, resource: factoryIr }] } });
    assert.equal(swapped.ok, true, swapped.message);
    await until(async () => (await page.locator('#chain .slot-name').allTextContents()).join() === 'Wraith', { what: 'reverb rack' });
    const picked = path.join(folders.files, 'Church.wav');
    const sha = writeImpulseWav(picked);
    await editor.answerDialog(picked);
    await page.click('#ir-import');
    await until(async () => (await editor.rack()).modules[0].resource?.sha256 === sha, { what: 'IR applied' });
    const { modules } = await editor.rack();
    assert.equal(modules[0].resource.assetId, 'QWX_IR_USER');
    // The library holds the file under its digest, named after the picked file.
    assert.ok(fs.readFileSync(path.join(folders.irLibrary, `${sha}.wav`)).equals(fs.readFileSync(picked)));
    await until(async () => (await page.textContent('#ir-current')) === 'User IR: Church', { what: 'IR shown' });
    // The processor took the rack with the imported IR: a refused IR would have kept the factory one.
    const state = await editor.state();
    assert.match(state.message, /ready: 1 module\(s\)/);
    assert.deepEqual(state.activeRequest.modules.map((m) => [m.uuid, m.resource.assetId]), [['0b7a8f5e-1111-4c3a-9a55-00000000000b', 'QWX_IR_USER']]);
    await editor.shot('rack-impulse-chooser');
  } finally { await editor.close(); }
});

test('a hostile IR file name is shown as text and runs nothing', async () => {
  const editor = await openEditor({
    rack: { modules: [{ typeId: 'wraith', parameters: {}, resource: factoryIr }], uiState: { name: hostile } },
    // An IR in the run's library whose index gives it the hostile name (no file system takes it as a file name).
    prepare({ folders }) {
      const stage = path.join(folders.files, 'staged.wav');
      const sha = writeImpulseWav(stage);
      fs.renameSync(stage, path.join(folders.irLibrary, `${sha}.wav`));
      fs.writeFileSync(path.join(folders.irLibrary, 'library.json'), JSON.stringify({ [sha]: { name: hostile, channels: 2, seconds: 0.25, sampleRate: 48000 } }));
    },
  });
  try {
    const { page } = editor;
    await editor.ready();
    await until(async () => (await page.locator('#ir-list button').count()) === 1, { what: 'IR list' });
    assert.equal(await page.textContent('#ir-list button span'), hostile);
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('img, #app script').count(), 0, 'no markup from names');
  } finally { await editor.close(); }
});

test('the served page carries the content policy, and a script from a second loopback origin does not run', async () => {
  const other = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/javascript' }); res.end('window.__ran = "other origin";'); });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const editor = await openEditor({ rack: demoRack });
  try {
    assert.equal(cspMeta.length, 227);
    const html = await (await fetch(editor.editorUrl)).text();
    assert.equal(html.split(cspMeta).length, 2, 'the policy literal once, after <head>');
    assert.ok(html.includes(`<head>${cspMeta}`));
    await editor.ready();
    const blocked = await editor.page.evaluate((src) => new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = () => resolve(false);
      script.onerror = () => resolve(true);
      document.head.append(script);
    }), `http://127.0.0.1:${other.address().port}/x.js`);
    assert.equal(blocked, true);
    assert.equal(await editor.page.evaluate(() => window.__ran), undefined);
    // A page on the other origin cannot reach the bridge: its call carries no token and gets no answer.
    const page = await editor.browser.context.newPage();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const outcome = await page.evaluate(async (url) => {
      try { const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vantor-Token': 'guess' }, body: '{"name":"vantorHost","args":[{"op":"state"}]}' }); return r.status; } catch { return 'blocked'; }
    }, new URL('_bridge/call', editor.editorUrl.replace(/rack\/index\.html.*$/, '')).href);
    assert.equal(outcome, 'blocked');
    await page.close();
    // Nothing reached the editor but the page's own polls.
    await editor.page.evaluate(() => window.vantorSession.stop());
    // The shown module's displays poll it too, always naming a module of the rack.
    const rackUuids = demoRack.modules.map((m) => m.uuid);
    const own = (r) => ['state', 'meters', 'factory-presets', 'user-library'].includes(r.op)
      || (['module-scope', 'module-query', 'module-analysis'].includes(r.op) && rackUuids.includes(r.uuid));
    const requests = (await editor.log()).filter((e) => e.kind === 'request').map((e) => e.detail);
    assert.deepEqual([...new Set(requests.filter((r) => !own(r)).map((r) => r.op))], []);
  } finally { await editor.close(); other.close(); }
});

test('palette: open, "add" relayed to the rack, close with restore returns focus', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    await editor.ready();
    const palette = await editor.browser.context.newPage();
    await palette.setViewportSize({ width: 360, height: 773 });
    await palette.goto(editor.paletteUrl);
    await until(async () => (await editor.events('palette-event')).some((e) => e.detail?.action === 'ready'), { what: 'palette ready' });
    await editor.page.bringToFront();
    await editor.page.click('#add-module');
    await palette.waitForSelector('#palette[data-open="true"]');
    await palette.fill('#palette-search', 'glue');
    await palette.keyboard.press('Enter');
    await until(async () => (await editor.rack()).modules.length === 4, { what: 'module added' });
    assert.equal((await editor.rack()).modules[3].typeId, 'gluebox');
    assert.ok((await editor.events('palette-action')).some((e) => e.detail?.action === 'add' && e.detail.value === 'gluebox'), '"add" relayed by the editor');
    assert.equal((await editor.control({ op: 'windows' })).paletteVisible, true);
    // Entries read as name and role, grouped by kind, found by the words people use for the kind.
    const found = async (words) => palette.locator('#palette-list button[data-type]').evaluateAll((buttons) => buttons.map((b) => b.dataset.type));
    await palette.fill('#palette-search', 'compressor');
    await until(async () => (await found()).includes('snapcomp'), { what: 'compressor search' });
    assert.ok((await found()).includes('glowlev'), 'a leveller is found as a compressor');
    await palette.fill('#palette-search', 'reverb');
    await until(async () => (await found()).includes('wraith'), { what: 'reverb search' });
    await palette.fill('#palette-search', '');
    await until(async () => (await palette.locator('#palette-list li.category').count()) > 5, { what: 'categories' });
    assert.ok(!/Core\//.test(await palette.textContent('#palette-list')), 'no source paths in the entries');
    await editor.shot('palette', palette);
    await palette.keyboard.press('Escape');
    await palette.waitForSelector('#palette[data-open="false"]');
    await until(async () => (await editor.events('palette-action')).some((e) => e.detail?.action === 'closed' && e.detail.restore === true), { what: 'closed relayed' });
    assert.equal((await editor.control({ op: 'windows' })).paletteVisible, false);
    await until(() => editor.page.evaluate(() => document.activeElement?.id === 'add-module'), { what: 'focus back on add' });
  } finally { await editor.close(); }
});

test('single-module product: the panel alone, collapsed strip and expanded view', async () => {
  const editor = await openEditor({ product: 'gluebox' });
  try {
    const { page } = editor;
    await page.setViewportSize({ width: 1024, height: 161 });
    await editor.ready();
    await until(async () => (await page.locator('#module-panel .param').count()) === 8, { what: 'gluebox panel' });
    assert.equal(await page.textContent('#product-name'), 'Gluebox');
    assert.equal(await page.locator('#chain').count(), 0, 'no rack chain in a single-module product');
    const windows = async () => { const w = await editor.control({ op: 'windows' }); return `${w.editorWidth}x${w.editorHeight}`; };
    assert.equal(await windows(), '1024x161');
    await editor.shot('single-collapsed');
    await page.click('#expand');
    await until(async () => (await editor.requests('individual-view')).some((r) => r.expanded === true), { what: 'individual-view' });
    await until(async () => (await windows()) === '1024x661', { what: 'the editor sized for the expanded view' });
    await page.setViewportSize({ width: 1024, height: 661 });
    await until(async () => !(await page.getAttribute('#app', 'class')).includes('collapsed'), { what: 'expanded' });
    await editor.shot('single-expanded');
    assert.deepEqual(await editor.events('window'), [], 'no palette in a single-module product');
  } finally { await editor.close(); }
});

test('the presets view loads a factory preset and saves to the user library', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page } = editor;
    await editor.ready();
    await until(async () => (await page.locator('#factory-list button').count()) > 10, { what: 'factory presets' });
    await page.selectOption('#preset-category', { index: 1 });
    await editor.shot('rack-presets');
    const first = page.locator('#factory-list button').first();
    const id = await first.getAttribute('data-preset');
    await first.click();
    await until(async () => (await editor.rack()).uiState?.presetId === id, { what: 'factory preset loaded' });
    await page.fill('#library-name', 'My chain');
    await page.click('#library-save');
    const saved = () => (fs.existsSync(editor.folders.userLibrary) ? JSON.parse(fs.readFileSync(editor.folders.userLibrary, 'utf8')) : null);
    await until(() => saved()?.chains?.[0]?.name === 'My chain', { what: 'library saved' });
    assert.equal((await editor.host({ op: 'user-library' })).library.chains[0].name, 'My chain');
  } finally { await editor.close(); }
});

test('routing and automation views work from their tabs', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page } = editor;
    await editor.ready();
    await page.click('[role="tab"][data-side="routing"]');
    await page.click('#add-bus');
    await page.click('#add-send');
    await until(async () => (await editor.rack()).buses?.length === 2, { what: 'bus added' });
    const graph = await editor.rack();
    assert.equal(graph.buses[0].id, 'main');
    assert.deepEqual(graph.routes.map((r) => [r.destination, r.muted]), [['bus-2', false]]);
    await page.click('[data-bus="bus-2"] button:has-text("Duck")');
    await until(async () => (await editor.rack()).buses[1].ducking?.depthDb === 4, { what: 'ducking on' });
    await editor.shot('rack-routing');

    await page.click('#chain .slot >> nth=0');
    await page.click('[role="tab"][data-side="automation"]');
    await page.click('#automation-bind');
    await until(async () => /bound\.$/.test(await page.textContent('#automation-summary')) && (await editor.host({ op: 'automation' })).used > 0, { what: 'bound' });
    await editor.shot('rack-automation');
  } finally { await editor.close(); }
});
