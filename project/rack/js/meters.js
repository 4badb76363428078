// Level meters: peak in dBFS with a falling hold line, and gain-reduction bars that grow from the right.
import { el } from './dom.js';

const floorDb = -60;
export const toDb = (linear) => (linear > 0 ? 20 * Math.log10(linear) : -Infinity);
const position = (db) => Math.min(1, Math.max(0, (db - floorDb) / (0 - floorDb)));
export const dbText = (db) => (Number.isFinite(db) ? `${db > 0 ? '+' : ''}${db.toFixed(1)}` : '-inf');

export function levelMeter(label) {
  const fill = el('div', { class: 'fill' });
  const hold = el('div', { class: 'hold' });
  const readout = el('span', { class: 'num', text: '-inf dB' });
  const node = el('div', { class: 'meter', role: 'meter', 'aria-label': `${label} level`, 'aria-valuemin': String(floorDb), 'aria-valuemax': '0' },
    el('div', { class: 'label' }, el('span', { text: label }), readout),
    el('div', { class: 'bar' }, fill, hold));
  let held = -Infinity;
  let heldAt = 0;
  return {
    node,
    /** peaks: linear per-channel peaks since the last poll. */
    set(peaks) {
      const peak = Math.max(0, ...(Array.isArray(peaks) ? peaks.filter(Number.isFinite) : []));
      const db = toDb(peak);
      const now = performance.now();
      if (db >= held || now - heldAt > 1500) { held = db; heldAt = now; }
      fill.style.width = `${position(db) * 100}%`;
      hold.style.left = `calc(${position(held) * 100}% - 2px)`;
      readout.textContent = `${dbText(held)} dB`;
      node.setAttribute('aria-valuenow', Number.isFinite(db) ? db.toFixed(1) : String(floorDb));
      node.dataset.peak = String(peak);
    },
    /** No signal known (the processor stopped answering): empty, hold line dropped. */
    clear() { held = -Infinity; heldAt = 0; this.set([]); },
  };
}

export function reductionMeter(label, rangeDb = 24) {
  const fill = el('div', { class: 'fill' });
  const readout = el('span', { class: 'num', text: '0.0 dB' });
  const node = el('div', { class: 'meter gr', role: 'meter', 'aria-label': `${label} gain reduction` },
    el('div', { class: 'label' }, el('span', { text: label }), readout),
    el('div', { class: 'bar' }, fill));
  return {
    node,
    set(reductionDb) {
      const db = Math.abs(Number.isFinite(reductionDb) ? reductionDb : 0);
      fill.style.width = `${Math.min(1, db / rangeDb) * 100}%`;
      readout.textContent = `${db > 0.05 ? '-' : ''}${db.toFixed(1)} dB`;
      node.dataset.reduction = String(db);
    },
  };
}
