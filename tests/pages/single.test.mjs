// The 22 single-effect editors, each with its real processor in the harness, at the smallest, default
// and largest window of both views: every control in view and none on another (from element boxes),
// text of at least 12 px at the default size, a factory preset of its own loads into the processor,
// and a user preset saves and loads back. One harness per product and one browser for all.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser } from './browser.mjs';
import { metaFile, openEditor, until } from './harness.mjs';

const products = ['chorwell', 'gluebox', 'twinnet', 'brimlock', 'wobbler', 'tonara', 'clawcomp', 'emberly', 'valveq',
  'throngel', 'stackpre', 'headrow', 'shuntcomp', 'sibilex', 'snapcomp', 'glowlev', 'bandecho', 'azurelev',
  'steadylev', 'lofter', 'sumline', 'nether'];

// The sizes the editor gives a single-module product: widths 640..1920 at the strip's and the expanded
// view's fixed aspects, opening at 1024.
const collapsedAspect = 185 / 29;
const expandedAspect = 1.55;
const sizes = (aspect) => [640, 1024, 1920].map((width) => ({ width, height: Math.round(width / aspect) }));

const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
const typeOf = (typeId) => meta.modules.find((m) => m.typeId === typeId);

/** Boxes of everything a person operates or reads, measured in the page; problems as text. */
function inspect() {
  const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  const visible = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
  const box = (node) => node.getBoundingClientRect();
  const label = (node) => node.dataset.parameter ?? node.id ?? node.textContent.trim().slice(0, 20);
  const problems = [];
  const params = [...document.querySelectorAll('#module-panel .param')].filter(visible);
  const strip = [...document.querySelectorAll('.strip button, .strip .meter, .strip .brand')].filter(visible);
  const tabs = [...document.querySelectorAll('#module-panel .pages .btn')].filter(visible);
  const items = [...params, ...strip, ...tabs];
  for (const node of items) {
    const r = box(node);
    if (r.width < 1 || r.height < 1) problems.push(`${label(node)} has no size`);
    if (r.left < view.left - 0.5 || r.top < view.top - 0.5 || r.right > view.right + 0.5 || r.bottom > view.bottom + 0.5) {
      problems.push(`${label(node)} outside the view: ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`);
    }
  }
  for (let i = 0; i < items.length; i += 1) {
    for (let j = i + 1; j < items.length; j += 1) {
      if (items[i].contains(items[j]) || items[j].contains(items[i])) continue;
      const a = box(items[i]), b = box(items[j]);
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 0.5 && h > 0.5) problems.push(`${label(items[i])} overlaps ${label(items[j])}`);
    }
  }
  // A control's own parts stay inside it, and a value is readable whole.
  for (const node of params) {
    const outer = box(node);
    for (const part of node.querySelectorAll('.name, .value, .slider, select, button')) {
      const r = box(part);
      if (r.left < outer.left - 0.5 || r.right > outer.right + 0.5 || r.top < outer.top - 0.5 || r.bottom > outer.bottom + 0.5) {
        problems.push(`${label(node)}: its ${part.className || part.tagName} is outside it`);
      }
    }
    const value = node.querySelector('.value');
    if (value && value.scrollWidth > value.clientWidth + 1) problems.push(`${label(node)}: the value "${value.textContent}" is cut`);
  }
  const smallest = Math.min(...[...document.querySelectorAll('#app *')].filter((n) => visible(n)
    && [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim())).map((n) => parseFloat(getComputedStyle(n).fontSize)));
  return { problems, shown: params.map((n) => n.dataset.parameter), pages: tabs.length, smallest };
}

/** Every control of the view in view at this size, page by page; returns the parameters seen. */
async function checkSize(editor, product, mode, size) {
  const { page } = editor;
  await page.setViewportSize(size);
  await until(() => page.evaluate((s) => document.getElementById('app').dataset.laidOut === `${s.width}x${s.height}`, size), { what: `${product} laid out at ${size.width}x${size.height}` });
  const seen = new Set();
  const first = await page.evaluate(inspect);
  const pages = Math.max(1, first.pages);
  for (let p = 0; p < pages; p += 1) {
    if (first.pages) await page.click(`#module-panel .pages [data-page="${p}"]`);
    const found = p === 0 && !first.pages ? first : await page.evaluate(inspect);
    if (p === 0 || size.width === 1024) await editor.shot(`single-${product}-${mode}-${size.width}x${size.height}${pages > 1 ? `-page${p + 1}` : ''}`);
    assert.deepEqual(found.problems, [], `${product} ${mode} ${size.width}x${size.height} page ${p + 1}`);
    for (const id of found.shown) seen.add(id);
    if (size.width === 1024) assert.ok(found.smallest >= 12, `${product} ${mode}: text of ${found.smallest} px at the default size`);
  }
  if (first.pages) await page.click('#module-panel .pages [data-page="0"]');
  return seen;
}

const moduleOf = async (editor) => (await editor.rack()).modules[0];

describe('single-effect editors', () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  for (const product of products) {
    test(`${product}: every control in view at every size, its factory preset and a user preset`, async () => {
      const editor = await openEditor({ product, browser });
      try {
        const { page } = editor;
        const type = typeOf(product);
        await page.setViewportSize(sizes(collapsedAspect)[1]);
        await editor.ready();
        await until(async () => (await page.locator('#module-panel .param').count()) > 0, { what: `${product} controls` });
        for (const [mode, aspect] of [['collapsed', collapsedAspect], ['expanded', expandedAspect]]) {
          if (mode === 'expanded') {
            await page.click('#expand');
            await until(async () => (await editor.control({ op: 'windows' })).editorHeight === 661, { what: 'the expanded window' });
          }
          for (const size of sizes(aspect)) {
            const seen = await checkSize(editor, product, mode, size);
            assert.deepEqual([...seen].sort(), type.parameters.map((p) => p.id).sort(), `${product} ${mode} ${size.width}: every control on some page`);
          }
        }
        assert.deepEqual(editor.errors, []);

        // A factory preset of its own: offered, loaded, and the processor runs its values.
        await page.setViewportSize(sizes(expandedAspect)[1]);
        const before = await moduleOf(editor);
        await page.click('#preset-browse');
        const offered = await page.locator('#factory-list [data-preset]').evaluateAll((nodes) => nodes.map((n) => n.dataset.preset));
        assert.ok(offered.length >= 3, `${product}: ${offered.length} factory presets offered`);
        assert.ok(offered.every((id) => id.startsWith(`${product.toUpperCase()}_`)), `${product} offers only its own: ${offered}`);
        // A preset may hold the defaults: the first that differs from them shows the load reaches the processor.
        let loaded = before;
        for (const id of offered) {
          await page.click(`#factory-list [data-preset="${id}"]`);
          await until(async () => (await editor.rack()).uiState?.presetId === id, { what: `${id} loaded` });
          loaded = await moduleOf(editor);
          if (JSON.stringify(loaded.parameters) !== JSON.stringify(before.parameters)) break;
        }
        assert.notDeepEqual(loaded.parameters, before.parameters, `a factory preset changes what ${product} runs`);
        const loadedId = (await editor.rack()).uiState.presetId;
        assert.equal(await page.isHidden('#preset-modified'), true);
        await editor.shot(`single-${product}-presets`);

        // Change one value from the page: the mark shows; save it as a user preset.
        const slider = page.locator('#module-panel .param .slider').first();
        const changed = await slider.evaluate((n) => n.closest('.param').dataset.parameter);
        await page.click('#preset-close');
        await slider.focus();
        const stepped = await slider.evaluate((n) => n.getAttribute('aria-valuenow'));
        for (let i = 0; i < 5; i += 1) await page.keyboard.press(loaded.parameters[changed] > 0.5 ? 'ArrowDown' : 'ArrowUp');
        const target = await slider.evaluate((n) => Number(n.getAttribute('aria-valuenow')));
        assert.notEqual(String(target), stepped);
        await until(async () => Math.abs((await moduleOf(editor)).parameters[changed] - target) < 1e-4, { what: 'the value changed' });
        await until(() => page.isVisible('#preset-modified'), { what: 'modified mark' });
        const mine = (await moduleOf(editor)).parameters;
        await page.click('#preset-save');
        await page.fill('#preset-save-name', `Mine ${product}`);
        await page.click('#preset-save-as');
        await until(async () => (await page.textContent('#preset-name')) === `Mine ${product}`, { what: 'saved' });
        assert.equal(await page.isHidden('#preset-modified'), true);
        const library = (await editor.host({ op: 'user-library' })).library;
        assert.deepEqual(library.chains.map((c) => [c.name, c.request.modules.map((m) => m.typeId)]), [[`Mine ${product}`, [product]]]);

        // Next from the last preset of the list wraps to the first factory one; then the user preset
        // back: the processor runs the saved values again.
        await page.click('#preset-next');
        await until(async () => (await editor.rack()).uiState?.presetId === offered[0], { what: 'next preset' });
        assert.ok(loadedId);
        if (await page.isHidden('#preset-browser')) await page.click('#preset-browse');
        await page.click(`#user-list [data-entry="Mine ${product}"]`);
        await until(async () => (await editor.rack()).uiState?.name === `Mine ${product}`, { what: 'user preset loaded' });
        const back = (await moduleOf(editor)).parameters;
        for (const [id, value] of Object.entries(mine)) assert.ok(Math.abs(back[id] - value) < 1e-6, `${product} ${id}: ${back[id]} after loading, ${value} saved`);
        assert.deepEqual(editor.errors, []);
      } finally { await editor.close(); }
    });
  }
});

test('the expanded view shows the displays of its kind: an equaliser its response, a compressor its gain reduction', async () => {
  for (const [product, wanted, unwanted] of [['valveq', 'response', 'reduction'], ['gluebox', 'reduction', 'response']]) {
    const editor = await openEditor({ product });
    try {
      const { page } = editor;
      await page.setViewportSize(sizes(expandedAspect)[1]);
      await editor.ready();
      assert.equal(await page.isVisible('.strip .meter.gr'), wanted === 'reduction', `${product}: gain reduction in the strip`);
      await page.click('#expand');
      await page.waitForSelector(`#module-displays .display[data-kind="${wanted}"]`);
      assert.equal(await page.locator(`#module-displays .display[data-kind="${unwanted}"]`).count(), 0, `${product} shows no ${unwanted}`);
      if (product === 'valveq') {
        // A lift at 12 kHz: the measured response rises in the top octaves and stays near flat below.
        const loaded = await editor.host({ op: 'load-factory-preset', id: 'VALVEQ_VOCAL_AIR' });
        assert.equal(loaded.ok, true, loaded.message);
        const response = page.locator('#module-displays .display[data-kind="response"]');
        await until(async () => Number(await response.getAttribute('data-lift')) > 1.5 && Number(await response.getAttribute('data-lift-hz')) > 5000,
          { what: 'the lift measured in the highs' });
        assert.equal(await page.textContent('#preset-name'), 'Vocal Top Lift', 'a preset the host loaded names itself');
        await editor.shot('single-valveq-response');
      }
    } finally { await editor.close(); }
  }
});
