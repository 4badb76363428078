// Shared setup of the page tests: the editor harness (the real editor and processor of one product,
// without a window) serving the pages, a browser page on it, its control session, and screenshots
// under the build folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { buildDir, launchBrowser, screenshotDir } from './browser.mjs';

export const metaFile = path.join(buildDir, 'page', 'module-meta.json');
export const harnessPath = path.join(buildDir, 'vantor-editor-harness');
/** The content policy the editor puts first in every served page's head. */
export const cspMeta = '<meta http-equiv="Content-Security-Policy" content="default-src \'self\' data: blob:; script-src \'self\' \'unsafe-inline\'; style-src \'self\' \'unsafe-inline\'; connect-src \'self\'; frame-src \'self\'; object-src \'none\'; base-uri \'self\'">';

/** Starts the harness for a product; resolves with its announcement once it serves. */
export async function startHarness(product, { withoutEngine } = {}) {
  if (!fs.existsSync(harnessPath)) throw new Error(`${harnessPath} is missing: build the tests first`);
  const args = withoutEngine ? [product, '--without-engine', withoutEngine] : [product];
  const child = spawn(harnessPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout });
  const first = await Promise.race([
    new Promise((resolve) => lines.once('line', resolve)),
    exited.then(({ code }) => { throw new Error(`the harness exited (${code}) before serving: ${stderr}`); }),
    // Unreferenced, so a finished run does not wait out the minute.
    new Promise((_, reject) => setTimeout(() => reject(new Error(`the harness did not announce itself: ${stderr}`)), 60000).unref()),
  ]);
  const info = JSON.parse(first);
  if (info.error) throw new Error(`the harness refused to start: ${info.error}`);
  const callUrl = new URL('_bridge/call', info.control).href;
  return {
    info,
    async control(request) {
      const response = await fetch(callUrl, {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vantor-Token': info.controlToken },
        body: JSON.stringify({ name: 'control', args: [request] }),
      });
      if (!response.ok) throw new Error(`control ${request.op}: ${response.status}`);
      return response.json();
    },
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
      const outcome = await exited;
      clearTimeout(timer);
      return { ...outcome, stderr };
    },
  };
}

/** The real editor and processor of the product in the harness. browser: one the caller launched and
    keeps (many editors, one browser); without it the editor has a browser of its own. */
export async function openEditor({ product = 'Hamper', init, rack, prepare, withoutEngine, browser: shared } = {}) {
  const harness = await startHarness(product, { withoutEngine });
  const { info } = harness;
  let browser;
  try {
    const host = async (request) => harness.control({ op: 'host', request });
    if (rack) {
      const applied = await host({ op: 'apply', request: rack });
      if (!applied.ok) throw new Error(`the harness refused the test's rack: ${applied.message}`);
    }
    if (prepare) await prepare({ folders: info.folders, host });
    let editorUrl = info.editor;
    if (init) editorUrl = (await harness.control({ op: 'open-view', items: init })).url;

    const entries = [];
    const log = async () => {
      const reply = await harness.control({ op: 'log', since: entries.length });
      entries.push(...reply.entries);
      return entries;
    };
    browser = shared ?? await launchBrowser();
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(editorUrl);
    const editor = {
      harness, info, browser, page, errors, editorUrl, paletteUrl: info.palette, folders: info.folders,
      control: harness.control, host, log,
      async state() { return host({ op: 'state' }); },
      /** The processor's rack as the page's request form. */
      async rack() { return (await host({ op: 'state' })).activeRequest; },
      /** The page's requests of one op, in order. */
      async requests(op) { return (await log()).filter((e) => e.kind === 'request' && e.detail?.op === op).map((e) => e.detail); },
      async replies() { return (await log()).filter((e) => e.kind === 'reply').map((e) => e.detail); },
      /** Events, palette relays and window actions, as {kind, detail}. */
      async events(kind) { return (await log()).filter((e) => e.kind === kind); },
      /** The next dialog's answer: an absolute file, or null to cancel. */
      async answerDialog(file) {
        const reply = await harness.control(file === null ? { op: 'dialog', cancel: true } : { op: 'dialog', file });
        if (!reply.ok) throw new Error(reply.message);
      },
      async ready() { await page.waitForSelector('#app[data-ready="1"]', { timeout: 30000 }); },
      async shot(name, target = page) {
        fs.mkdirSync(screenshotDir, { recursive: true });
        await target.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
      },
      async close() {
        if (shared) await page.close(); else await browser.close();
        const { code, signal, stderr } = await harness.stop();
        if (code !== 0) throw new Error(`the harness ended with ${code ?? signal}: ${stderr.slice(-2000)}`);
      },
    };
    return editor;
  } catch (error) {
    if (!shared) await browser?.close();
    await harness.stop();
    throw error;
  }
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
