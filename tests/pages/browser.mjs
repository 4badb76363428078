// Starts Debian's chromium through playwright-core (no browser download) with a fresh profile.
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (found) return found;
    } catch { /* try the next name */ }
  }
  throw new Error('chromium is not installed (scripts/setup.sh installs it)');
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantor-pages-profile-'));
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // launchPersistentContext owns the profile folder; launch() would add one of its own.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, args: args.filter((a) => !a.startsWith('--user-data-dir')),
    viewport: { width: 1085, height: 773 },
  });
  return {
    context,
    async close() { await context.close(); fs.rmSync(profile, { recursive: true, force: true }); },
  };
}

export const buildDir = path.resolve(process.env.VANTOR_BUILD_DIR ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../../build'));
export const screenshotDir = path.join(buildDir, 'page-screenshots');
