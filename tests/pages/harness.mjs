// Shared setup of the page tests: the mock bridge serving the tree's pages, a browser page on it, and
// screenshots under the build folder.
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMockBridge } from './mock-bridge.mjs';
import { buildDir, launchBrowser, screenshotDir } from './browser.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const metaFile = path.join(buildDir, 'page', 'module-meta.json');

export async function openEditor({ product = 'Hamper', init, rack } = {}) {
  const exportFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'vantor-pages-export-'));
  const bridge = await startMockBridge({ projectDir: path.join(repo, 'project'), metaFile, product, init,
    factoryFolder: path.join(repo, 'project', 'factory-presets'), exportFolder });
  if (rack) { bridge.processor.rack = bridge.processor.canonical(rack); bridge.processor.message = bridge.processor.readyMessage(); }
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(bridge.editorUrl);
  return {
    bridge, browser, page, errors, exportFolder, processor: bridge.processor,
    requests: (op) => bridge.processor.log.filter((e) => e.request?.op === op).map((e) => e.request),
    async ready() { await page.waitForSelector('#app[data-ready="1"]', { timeout: 30000 }); },
    async shot(name) {
      fs.mkdirSync(screenshotDir, { recursive: true });
      await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
    },
    async close() { await browser.close(); await bridge.close(); fs.rmSync(exportFolder, { recursive: true, force: true }); },
  };
}

export const demoRack = {
  modules: [
    { uuid: '0b7a8f5e-1111-4c3a-9a55-000000000001', typeId: 'gluebox', parameters: {} },
    { uuid: '0b7a8f5e-1111-4c3a-9a55-000000000002', typeId: 'sibilex', parameters: {} },
    { uuid: '0b7a8f5e-1111-4c3a-9a55-000000000003', typeId: 'brimlock', parameters: {} },
  ],
  uiState: { name: 'Vocal bus' },
};

// Generous: the page polls on timers, and a loaded test machine may run them late.
export async function until(check, { timeout = 20000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
