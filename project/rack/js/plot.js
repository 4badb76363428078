// Drawing pieces shared by the module displays: a canvas kept at the screen's pixel density, axes with
// grid and labels, traces, and the titled figure each display lives in.
import { el } from './dom.js';

export const colours = { grid: '#2a2e35', axis: '#6c737e', pre: 'rgba(154,161,171,.35)', preLine: '#7d848f', post: '#5fb3ff',
  curve: '#5fb3ff', unity: '#4a505a', ceiling: '#ffb347', gr: '#ff9f43', good: '#5ad38b', bad: '#ff6b6b', text: '#9aa1ab' };

// ---------------------------------------------------------------- drawing

/** A canvas that keeps its backing store at the screen's pixel density and repaints on demand. */
export function surface(label, preferredHeight) {
  const canvas = el('canvas', { class: 'display-canvas', role: 'img', 'aria-label': label });
  canvas.style.setProperty('--preferred-height', `${preferredHeight}px`);
  return {
    canvas,
    paint(draw) {
      const width = Math.max(120, Math.round(canvas.clientWidth || canvas.parentElement?.clientWidth || 300));
      // A layout that sizes the canvas (a single-module window sharing its height) wins over the preference.
      const height = Math.max(40, Math.round(canvas.clientHeight || preferredHeight));
      // A zoomed page draws at the zoomed size, so the trace stays sharp.
      const ratio = (window.devicePixelRatio || 1) * (canvas.currentCSSZoom || 1);
      if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
        canvas.width = Math.round(width * ratio);
        canvas.height = Math.round(height * ratio);
      }
      const ctx = canvas.getContext('2d');
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, width, height);
      ctx.font = '10px system-ui, sans-serif';
      draw(ctx, width, height);
    },
  };
}

/** Where a pointer event falls on a canvas, in the canvas's own CSS pixels (the ones it draws in),
    whatever zoom the page is shown at. */
export function canvasPoint(canvas, event) {
  const box = canvas.getBoundingClientRect();
  const k = box.width > 0 && canvas.clientWidth > 0 ? canvas.clientWidth / box.width : 1;
  return [(event.clientX - box.left) * k, (event.clientY - box.top) * k];
}

/** Axes with grid lines and labels; returns the value-to-pixel maps of the plot area. */
export function axes(ctx, width, height, { x, y, xTicks, yTicks, xLabel = String, yLabel = String, log = false }) {
  const left = 34, right = width - 14, top = 6, bottom = height - 16;
  const lx = (v) => (log ? Math.log(v) : v);
  const X = (v) => left + ((lx(v) - lx(x[0])) / (lx(x[1]) - lx(x[0]))) * (right - left);
  const Y = (v) => bottom - ((v - y[0]) / (y[1] - y[0])) * (bottom - top);
  ctx.strokeStyle = colours.grid;
  ctx.fillStyle = colours.axis;
  ctx.lineWidth = 1;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'middle';
  for (const t of yTicks) {
    const py = Math.round(Y(t)) + 0.5;
    ctx.beginPath(); ctx.moveTo(left, py); ctx.lineTo(right, py); ctx.stroke();
    ctx.fillText(yLabel(t), left - 4, py);
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  for (const t of xTicks) {
    const px = Math.round(X(t)) + 0.5;
    ctx.beginPath(); ctx.moveTo(px, top); ctx.lineTo(px, bottom); ctx.stroke();
    ctx.fillText(xLabel(t), px, bottom + 3);
  }
  return { X, Y, left, right, top, bottom, clampY: (v) => Math.min(bottom, Math.max(top, Y(v))) };
}

export function polyline(ctx, points, colour, width = 1.5) {
  ctx.strokeStyle = colour;
  ctx.lineWidth = width;
  ctx.beginPath();
  points.forEach(([px, py], i) => (i ? ctx.lineTo(px, py) : ctx.moveTo(px, py)));
  ctx.stroke();
}

export const hz = (f) => (f >= 1000 ? `${f / 1000}k` : String(f));
export const frequencyText = (f) => (f >= 1000 ? `${(f / 1000).toFixed(f >= 10000 ? 1 : 2)} kHz` : `${Math.round(f)} Hz`);
export const finite = (list) => (Array.isArray(list) ? list.map(Number).filter(Number.isFinite) : []);

/** One display: a titled figure with a canvas and a line of readouts. */
export function figure(kind, title, height, wide = false) {
  const view = surface(title, height);
  const readout = el('figcaption', { class: 'display-readout num' });
  const node = el('figure', { class: `display${wide ? ' wide' : ''}`, dataset: { kind, frames: '0' } },
    el('div', { class: 'display-title', text: title }), view.canvas, readout);
  return {
    node, view, readout,
    drawn(summary = {}) {
      node.dataset.frames = String(Number(node.dataset.frames) + 1);
      for (const [key, value] of Object.entries(summary)) node.dataset[key] = String(value);
      node.classList.remove('idle');
    },
    idle(text) { node.classList.add('idle'); readout.textContent = text; },
  };
}

export function range(from, to, step) {
  const list = [];
  for (let v = from; v <= to + 1e-9; v += step) list.push(v);
  return list;
}

