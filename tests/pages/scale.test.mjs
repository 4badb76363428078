// The open rack follows its window: at the smallest width the editor gives every top-bar control is in
// view, and from the width the editor calls 100 % (1440 pixels) up the page is zoomed, its text at
// least 12 px there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoRack, openEditor } from './harness.mjs';

// Widths of the open rack's window (aspect 740 / 527): the smallest, 100 % and the largest here.
const sizes = [1008, 1440, 1920].map((width) => ({ width, height: Math.round(width * 527 / 740) }));

test('open rack: the top bar in view at every size, text scaled with the window', async () => {
  const editor = await openEditor({ rack: demoRack });
  try {
    const { page } = editor;
    for (const size of sizes) {
      await page.setViewportSize(size);
      await editor.ready();
      await page.waitForFunction((w) => Math.abs(Number(getComputedStyle(document.documentElement).getPropertyValue('--z')) - Math.max(1, w / 1200)) < 1e-3, size.width);
      const found = await page.evaluate(() => {
        const items = [...document.querySelectorAll('.topbar > *, .topbar .meter, .topbar .btn')].filter((n) => n.getClientRects().length);
        const problems = [];
        for (const node of items) {
          const r = node.getBoundingClientRect();
          if (r.left < -0.5 || r.right > innerWidth + 0.5 || r.top < -0.5 || r.bottom > innerHeight + 0.5) problems.push(`${node.id || node.className || node.textContent} outside the view`);
        }
        const meters = [...document.querySelectorAll('.topbar .meter')].map((n) => n.getBoundingClientRect());
        if (meters[0] && meters[1] && meters[0].right > meters[1].left + 0.5) problems.push('the level meters overlap');
        const texts = [...document.querySelectorAll('#app *')].filter((n) => n.getClientRects().length
          && [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim()));
        const smallest = Math.min(...texts.map((n) => parseFloat(getComputedStyle(n).fontSize) * (n.currentCSSZoom || 1)));
        return { problems, smallest, scroll: document.documentElement.scrollWidth };
      });
      await editor.shot(`rack-${size.width}x${size.height}`);
      assert.deepEqual(found.problems, [], `${size.width}x${size.height}`);
      assert.ok(found.scroll <= size.width, `no sideways scroll at ${size.width}`);
      if (size.width >= 1440) assert.ok(found.smallest >= 12 * size.width / 1440 - 0.01, `text of ${found.smallest} px at ${size.width}`);
    }
    assert.deepEqual(editor.errors, []);
  } finally { await editor.close(); }
});
