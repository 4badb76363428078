// Parameter controls. Every control shows the value text with its unit, takes fine adjustment (Shift
// while dragging or with the arrow keys), resets to its default (double-click, Delete or Backspace)
// and accepts typed values (Enter). Changes are reported as normalised values.
import { el } from './dom.js';
import { isStepped, parseValueText, snap, valueText } from './meta.js';

const keySteps = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 };

/** handlers: change(v, final) for every move, gesture('begin'|'end', v) around drags. */
export function parameterControl(spec, value, handlers) {
  const isChoice = Array.isArray(spec.choices) && spec.choices.length > 0;
  const isToggle = !isChoice && spec.unit === 'boolean';
  let current = value;
  const valueNode = el('div', { class: 'value', text: valueText(spec, value) });
  const root = el('div', { class: 'param', dataset: { parameter: spec.id } },
    el('div', { class: 'name', text: spec.name, title: spec.name }));
  const setChanged = () => root.classList.toggle('changed', Math.abs(current - spec.default) > 1e-6);

  if (isToggle) {
    const button = el('button', { class: 'btn small', type: 'button', 'aria-label': spec.name });
    const show = () => {
      button.textContent = valueText(spec, current);
      button.setAttribute('aria-pressed', current >= 0.5 ? 'true' : 'false');
      setChanged();
    };
    button.addEventListener('click', () => { current = current >= 0.5 ? 0 : 1; show(); handlers.change(current, true); });
    button.addEventListener('dblclick', (e) => e.preventDefault());
    button.addEventListener('keydown', (e) => {
      if (e.key === 'Delete' || e.key === 'Backspace') { e.preventDefault(); current = spec.default; show(); handlers.change(current, true); }
    });
    root.append(button);
    show();
    return { node: root, focusTarget: button, update(v) { current = v; show(); } };
  }

  if (isChoice) {
    const select = el('select', { 'aria-label': spec.name });
    spec.choices.forEach((choice, index) => {
      const v = spec.steps > 1 ? index / (spec.steps - 1) : 0;
      select.append(el('option', { value: String(v), text: choice }));
    });
    const show = () => {
      const span = Math.max(1, spec.steps - 1);
      select.value = String(Math.round(current * span) / span);
      setChanged();
    };
    select.addEventListener('change', () => { current = Number(select.value); show(); handlers.change(current, true); });
    select.addEventListener('keydown', (e) => {
      if (e.key === 'Delete' || e.key === 'Backspace') { e.preventDefault(); current = spec.default; show(); handlers.change(current, true); }
    });
    root.append(select);
    show();
    return { node: root, focusTarget: select, update(v) { current = v; show(); } };
  }

  const fill = el('div', { class: 'fill' });
  const thumb = el('div', { class: 'thumb' });
  const slider = el('div', {
    class: 'slider', role: 'slider', tabindex: '0', 'aria-label': spec.name,
    'aria-valuemin': '0', 'aria-valuemax': '1',
  }, el('div', { class: 'track' }), fill, thumb);
  const bipolar = spec.min < 0 && spec.max > 0 && spec.scale !== 'log';
  const originAt = bipolar ? (0 - spec.min) / (spec.max - spec.min) : 0;
  if (bipolar) slider.append(el('div', { class: 'origin', style: `left:${(originAt * 100).toFixed(2)}%` }));

  const show = () => {
    const text = valueText(spec, current);
    valueNode.textContent = text;
    slider.setAttribute('aria-valuenow', current.toFixed(4));
    slider.setAttribute('aria-valuetext', text);
    const lo = Math.min(originAt, current);
    const hi = Math.max(originAt, current);
    fill.style.left = `${lo * 100}%`;
    fill.style.width = `${(hi - lo) * 100}%`;
    thumb.style.left = `${current * 100}%`;
    setChanged();
  };
  const set = (v, final) => {
    const next = snap(spec, v);
    if (next === current && !final) return;
    current = next;
    show();
    handlers.change(current, final);
  };

  let drag = null;
  slider.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    slider.setPointerCapture(e.pointerId);
    const rect = slider.getBoundingClientRect();
    drag = { x: e.clientX, start: current, width: rect.width, raw: current };
    if (!e.shiftKey && !e.altKey) { drag.start = drag.raw = (e.clientX - rect.left) / rect.width; set(drag.raw, false); }
    handlers.gesture?.('begin', current);
  });
  slider.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const scale = e.shiftKey ? 0.1 : 1;
    drag.raw += ((e.clientX - drag.x) / drag.width) * scale;
    drag.x = e.clientX;
    set(drag.raw, false);
  });
  const endDrag = () => {
    if (!drag) return;
    drag = null;
    handlers.change(current, true);
    handlers.gesture?.('end', current);
  };
  slider.addEventListener('pointerup', endDrag);
  slider.addEventListener('pointercancel', endDrag);
  slider.addEventListener('dblclick', () => set(spec.default, true));
  slider.addEventListener('keydown', (e) => {
    if (e.key === 'Delete' || e.key === 'Backspace') { e.preventDefault(); set(spec.default, true); return; }
    if (e.key === 'Home' || e.key === 'End') { e.preventDefault(); set(e.key === 'Home' ? 0 : 1, true); return; }
    if (e.key === 'Enter') { e.preventDefault(); startEntry(); return; }
    if (!(e.key in keySteps)) return;
    e.preventDefault();
    const unit = isStepped(spec) ? 1 / (spec.steps - 1) : (e.shiftKey ? 0.001 : 0.01);
    set(current + keySteps[e.key] * unit * (isStepped(spec) && Math.abs(keySteps[e.key]) > 1 ? 1 : 1), true);
  });

  const startEntry = () => {
    const input = el('input', { class: 'entry', type: 'text', value: valueText(spec, current), 'aria-label': `${spec.name} value` });
    valueNode.replaceWith(input);
    input.select();
    let done = false;
    const finish = (accept) => {
      if (done) return;
      done = true;
      const typed = input.value;
      const parsed = accept ? parseValueText(spec, typed) : null;
      input.replaceWith(valueNode);
      if (parsed !== null) set(parsed, true);
      else if (accept && typed.trim() && typed.trim() !== valueText(spec, current)) refuseEntry(typed.trim());
      slider.focus();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); finish(true); }
      if (e.key === 'Escape') { e.preventDefault(); finish(false); }
    });
    input.addEventListener('blur', () => finish(true));
    input.focus();
  };
  // Typed text that reads as no value says so where it was typed, and the value stays as it was.
  let refusalTimer = null;
  const refuseEntry = (typed) => {
    root.querySelector('.entry-refusal')?.remove();
    const unit = spec.unit && spec.unit !== 'enum' ? ` in ${spec.unit}` : '';
    const note = el('div', { class: 'entry-refusal', role: 'alert', text: `“${typed}” is not a value of ${spec.name}${unit}.` });
    root.append(note);
    clearTimeout(refusalTimer);
    refusalTimer = setTimeout(() => note.remove(), 4000);
  };
  valueNode.addEventListener('dblclick', startEntry);
  valueNode.title = 'Double-click or press Enter to type a value';

  root.append(valueNode, slider);
  show();
  return { node: root, focusTarget: slider, update(v) { if (!drag) { current = v; show(); } } };
}

/** A small labelled fader for graph values (bus level, pan, send level) in plain units. */
export function miniFader({ label, min, max, value, step, format, change, reset = Math.min(max, Math.max(min, 0)) }) {
  const input = el('input', { type: 'range', min: String(min), max: String(max), step: String(step), value: String(value), 'aria-label': label });
  const readout = el('span', { class: 'val', text: format(value) });
  input.addEventListener('input', () => { readout.textContent = format(Number(input.value)); change(Number(input.value), false); });
  input.addEventListener('change', () => change(Number(input.value), true));
  input.addEventListener('dblclick', () => { input.value = String(reset); input.dispatchEvent(new Event('change')); readout.textContent = format(Number(input.value)); });
  return {
    node: el('div', { class: 'mini' }, el('span', { class: 'label', text: label }), input, readout),
    update(v) { if (document.activeElement !== input) { input.value = String(v); readout.textContent = format(v); } },
  };
}
