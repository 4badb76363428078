// The equaliser's main display: input, output and key spectra behind the response the engine builds
// from the current settings (the summed curve of the shown placement and each band's own curve), with a
// marker per enabled band to drag (frequency and gain), scroll (Q) or steer from the keyboard. The engine
// caches the curves by revision, so the page sends the revision it holds and gets the curves again only
// after a change. Optionally the dragged band is heard alone, and the programme can be learned and
// matched to a captured reference.
import { el } from './dom.js';
import { choiceIndex, denormalise, moduleType, normalise } from './meta.js';
import { colours, figure, finite, frequencyText, canvasPoint } from './plot.js';

const bandTotal = 24;
const shapeNames = ['Bell', 'Low Shelf', 'High Shelf', 'Low Cut', 'High Cut', 'Notch', 'Band Pass', 'Tilt Shelf', 'All Pass'];
const placementNames = ['Stereo', 'Left', 'Right', 'Mid', 'Side'];
// Shapes whose gain moves the curve; the others sit on their own curve and move sideways only.
const gainShapes = new Set([0, 1, 2, 7]);
const bandHues = [205, 35, 140, 285, 0, 55, 175, 320];
const bandColour = (index, alpha = 1) => `hsla(${bandHues[index % bandHues.length]}, 80%, 62%, ${alpha})`;
const dbRanges = [6, 12, 24, 30];
const spectrumFloorDb = -90;
const lowHz = 20, highHz = 20000;
const frequencyLines = [30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900,
  1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000];
const labelledFrequencies = new Set([50, 100, 200, 500, 1000, 2000, 5000, 10000]);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const signedDb = (db) => `${db > 0.05 ? '+' : ''}${(Math.abs(db) < 0.05 ? 0 : db).toFixed(1)}`;

/** The value of a curve on the display grid at a frequency (linear in log frequency between points). */
function curveAt(hz, curve, f) {
  if (!hz.length || curve?.length !== hz.length) return 0;
  if (f <= hz[0]) return curve[0];
  for (let i = 1; i < hz.length; i += 1) {
    if (hz[i] >= f) {
      const t = Math.log(f / hz[i - 1]) / Math.log(hz[i] / hz[i - 1]);
      return curve[i - 1] + t * (curve[i] - curve[i - 1]);
    }
  }
  return curve[curve.length - 1];
}

/** Where a curve on the display grid is highest and lowest (-1 unless it has the grid's size). */
function extremes(curve, size) {
  if (curve.length !== size) return { high: -1, low: -1 };
  let high = 0, low = 0;
  curve.forEach((v, i) => { if (v > curve[high]) high = i; if (v < curve[low]) low = i; });
  return { high, low };
}

const curvesOf = (object) => {
  const out = {};
  if (!object || typeof object !== 'object' || Array.isArray(object)) return out;
  for (const [key, list] of Object.entries(object)) {
    const values = finite(list);
    if (values.length) out[key] = values;
  }
  return out;
};

export function equaliserDisplay(session, initialModule) {
  let module = initialModule;
  const type = moduleType(module.typeId);
  const spec = (id) => type.byId.get(id);
  const normalised = (id) => (typeof module.parameters?.[id] === 'number' ? module.parameters[id] : spec(id).default);
  const plain = (id) => denormalise(spec(id), normalised(id));

  const f = figure('equaliser', 'Equaliser · response over input (grey), output (blue) and key (amber)', 300, true);
  const canvas = f.view.canvas;
  canvas.tabIndex = 0;
  canvas.setAttribute('aria-label', 'Equaliser response: arrow keys move the selected band, Page Up and Page Down change its Q, [ and ] pick a band, Delete disables it');

  const cache = { revision: null, channels: {}, bands: {}, updates: 0 };
  const spectra = { hz: [], pre: [], post: [], external: null };
  const view = { placement: null, rangeDb: 12, show: { pre: true, post: true, key: true } };
  const match = { learn: false, learned: 0, referenceReady: false, fit: null, target: 'reference' };
  // Sketching: while on, a drag across the display draws the curve the free bands are fitted to.
  const sketch = { on: false, points: [], drawing: null };
  let selected = -1;
  let drag = null;
  let listening = 0; // band number the engine plays alone, 0 none
  let listenOnDrag = false;
  let geometry = null;

  // ---------------------------------------------------------------- the module's bands

  const bands = () => {
    const scale = plain('gainScale') / 100;
    const list = [];
    for (let b = 0; b < bandTotal; b += 1) {
      const id = (field) => `band.${b + 1}.${field}`;
      if (normalised(id('enabled')) <= 0.5) continue;
      const shape = choiceIndex(spec(id('shape')), normalised(id('shape')));
      list.push({
        index: b, number: b + 1, shape,
        placement: choiceIndex(spec(id('placement')), normalised(id('placement'))),
        hz: plain(id('frequency')), gain: plain(id('gain')), q: plain(id('q')),
        shownGain: clamp(plain(id('gain')) * scale, -30, 30), scale,
        bypassed: normalised(id('bypass')) > 0.5,
      });
    }
    return list;
  };

  /** The placement whose summed curve shows: the one picked, else the first non-stereo one in use. */
  const shownPlacement = () => {
    const names = Object.keys(cache.channels);
    if (view.placement && cache.channels[view.placement]) return view.placement;
    const used = bands().find((band) => band.placement !== 0);
    const fallback = used ? placementNames[used.placement] : 'Stereo';
    return cache.channels[fallback] ? fallback : names[0] ?? fallback;
  };
  // A band belongs to the shown curve when its placement is part of it.
  const inPlacement = (band, placement) => {
    const name = placementNames[band.placement];
    if (band.placement === 0) return true;
    if (placement === 'Stereo') return true;
    return name === placement;
  };

  const write = (changes, final) => session.edit((rack) => {
    const target = rack.modules.find((m) => m.uuid === module.uuid);
    if (!target) return;
    target.parameters ??= {};
    for (const [id, v] of Object.entries(changes)) if (spec(id)) target.parameters[id] = clamp(v, 0, 1);
  }, { immediate: final });
  const gesture = (band, phase) => {
    for (const field of ['frequency', 'gain']) {
      const id = `band.${band.number}.${field}`;
      session.call({ op: 'parameter-gesture', uuid: module.uuid, parameter: id, phase, value: normalised(id), stateRevision: session.revision });
    }
  };
  // Writes only the fields asked for, so a value nobody moved is not rewritten through a round trip.
  const moveBand = (band, { hz, gain, q }, final) => {
    const id = (field) => `band.${band.number}.${field}`;
    const changes = {};
    if (hz !== undefined) changes[id('frequency')] = normalise(spec(id('frequency')), clamp(hz, 10, 30000));
    if (q !== undefined) changes[id('q')] = normalise(spec(id('q')), clamp(q, 0.05, 40));
    if (gain !== undefined && gainShapes.has(band.shape)) changes[id('gain')] = normalise(spec(id('gain')), clamp(gain, -30, 30));
    write(changes, final);
  };
  const listen = (number) => {
    if (number === listening) return;
    listening = number;
    session.call({ op: 'module-query', uuid: module.uuid, query: { op: 'band-listen', band: number } });
    listenButton.classList.toggle('live', number > 0);
  };

  // ---------------------------------------------------------------- drawing

  const draw = () => {
    const list = bands();
    const placement = shownPlacement();
    const summed = cache.channels[placement] ?? [];
    const { hz } = spectra;
    f.view.paint((ctx, w, h) => {
      const left = 36, right = w - 30, top = 8, bottom = h - 18;
      const span = view.rangeDb;
      const X = (freq) => left + (Math.log(clamp(freq, lowHz, highHz) / lowHz) / Math.log(highHz / lowHz)) * (right - left);
      const Y = (db) => clamp((top + bottom) / 2 - (db / span) * ((bottom - top) / 2), top, bottom);
      const S = (db) => clamp(top + (db / spectrumFloorDb) * (bottom - top), top, bottom);
      geometry = { left, right, top, bottom, X, Y,
        hzAt: (px) => lowHz * Math.pow(highHz / lowHz, clamp((px - left) / (right - left), 0, 1)),
        dbAt: (py) => clamp(((top + bottom) / 2 - py) / ((bottom - top) / 2) * span, -30, 30) };

      // Grid: decades and their steps, dB lines of the curve scale, the spectrum scale on the right.
      ctx.lineWidth = 1;
      for (const freq of frequencyLines) {
        const px = Math.round(X(freq)) + 0.5;
        ctx.strokeStyle = labelledFrequencies.has(freq) || freq === 100 || freq === 1000 || freq === 10000 ? '#30353d' : '#1f2228';
        ctx.beginPath(); ctx.moveTo(px, top); ctx.lineTo(px, bottom); ctx.stroke();
        if (labelledFrequencies.has(freq)) {
          ctx.fillStyle = colours.axis; ctx.textAlign = 'center'; ctx.textBaseline = 'top';
          ctx.fillText(freq >= 1000 ? `${freq / 1000}k` : String(freq), px, bottom + 4);
        }
      }
      const dbStep = span <= 6 ? 2 : span <= 12 ? 3 : span <= 24 ? 6 : 10;
      for (let db = -span; db <= span + 1e-9; db += dbStep) {
        const py = Math.round(Y(db)) + 0.5;
        ctx.strokeStyle = db === 0 ? '#4a505a' : colours.grid;
        ctx.beginPath(); ctx.moveTo(left, py); ctx.lineTo(right, py); ctx.stroke();
        ctx.fillStyle = colours.axis; ctx.textAlign = 'right'; ctx.textBaseline = 'middle';
        ctx.fillText(db > 0 ? `+${db}` : String(db), left - 5, py);
      }
      ctx.fillStyle = '#555b65'; ctx.textAlign = 'left';
      for (const db of [0, -30, -60, -90]) ctx.fillText(String(db), right + 4, S(db));

      // Spectra, tilted by the engine so that a balanced mix reads level.
      const trace = (values) => values.map((v, i) => [X(hz[i]), S(v)]);
      const area = (values, fill, stroke, width) => {
        if (values?.length !== hz.length || !hz.length) return;
        const points = trace(values);
        if (fill) {
          ctx.fillStyle = fill;
          ctx.beginPath(); ctx.moveTo(points[0][0], bottom);
          for (const [px, py] of points) ctx.lineTo(px, py);
          ctx.lineTo(points.at(-1)[0], bottom); ctx.closePath(); ctx.fill();
        }
        ctx.strokeStyle = stroke; ctx.lineWidth = width;
        ctx.beginPath(); points.forEach(([px, py], i) => (i ? ctx.lineTo(px, py) : ctx.moveTo(px, py))); ctx.stroke();
      };
      if (view.show.pre) area(spectra.pre, 'rgba(154,161,171,.16)', 'rgba(154,161,171,.45)', 1);
      if (view.show.post) area(spectra.post, 'rgba(95,179,255,.10)', 'rgba(95,179,255,.8)', 1.2);
      if (view.show.key && spectra.external) area(spectra.external, null, 'rgba(255,179,71,.8)', 1);

      // Each band's own curve, filled from 0 dB; bands outside the shown placement stay faint.
      const curve = (values, stroke, width, dash = []) => {
        if (values?.length !== hz.length || !hz.length) return;
        ctx.setLineDash(dash); ctx.strokeStyle = stroke; ctx.lineWidth = width;
        ctx.beginPath(); values.forEach((v, i) => (i ? ctx.lineTo(X(hz[i]), Y(v)) : ctx.moveTo(X(hz[i]), Y(v)))); ctx.stroke();
        ctx.setLineDash([]);
      };
      for (const band of list) {
        const values = cache.bands[String(band.number)];
        if (values?.length !== hz.length) continue;
        const strong = band.index === selected;
        const faint = !inPlacement(band, placement) || band.bypassed;
        ctx.fillStyle = bandColour(band.index, faint ? 0.04 : strong ? 0.22 : 0.1);
        ctx.beginPath(); ctx.moveTo(X(hz[0]), Y(0));
        values.forEach((v, i) => ctx.lineTo(X(hz[i]), Y(v)));
        ctx.lineTo(X(hz.at(-1)), Y(0)); ctx.closePath(); ctx.fill();
        curve(values, bandColour(band.index, faint ? 0.2 : strong ? 0.9 : 0.45), strong ? 1.4 : 1);
      }
      if (match.fit && match.fit.hz.length) {
        const fitLine = (values, stroke) => {
          ctx.setLineDash([4, 3]); ctx.strokeStyle = stroke; ctx.lineWidth = 1.2;
          ctx.beginPath(); values.forEach((v, i) => (i ? ctx.lineTo(X(match.fit.hz[i]), Y(v)) : ctx.moveTo(X(match.fit.hz[i]), Y(v)))); ctx.stroke();
          ctx.setLineDash([]);
        };
        fitLine(match.fit.curve, 'rgba(255,179,71,.9)');
        fitLine(match.fit.fitted, 'rgba(90,211,139,.9)');
      }
      curve(summed, '#eef1f5', 2);
      if (sketch.points.length) {
        ctx.strokeStyle = 'rgba(255,179,71,1)'; ctx.lineWidth = 2;
        ctx.beginPath(); sketch.points.forEach(([fq, db], i) => (i ? ctx.lineTo(X(fq), Y(db)) : ctx.moveTo(X(fq), Y(db)))); ctx.stroke();
        ctx.fillStyle = 'rgba(255,179,71,1)';
        for (const [fq, db] of sketch.points) { ctx.beginPath(); ctx.arc(X(fq), Y(db), 2.5, 0, Math.PI * 2); ctx.fill(); }
      }

      // Band markers: on the gain for gain shapes, on the band's own curve for the others.
      for (const band of list) {
        const px = X(band.hz);
        const own = cache.bands[String(band.number)];
        const py = Y(gainShapes.has(band.shape) ? band.shownGain : curveAt(hz, own, band.hz));
        band.at = [px, py];
        ctx.fillStyle = band.bypassed ? '#0f1013' : bandColour(band.index, inPlacement(band, placement) ? 1 : 0.45);
        ctx.strokeStyle = band.index === selected ? '#ffffff' : bandColour(band.index);
        ctx.lineWidth = band.index === selected ? 2 : 1.5;
        ctx.beginPath(); ctx.arc(px, py, 8, 0, Math.PI * 2); ctx.fill(); ctx.stroke();
        ctx.fillStyle = band.bypassed ? bandColour(band.index) : '#0c0d0f';
        ctx.font = 'bold 9px system-ui, sans-serif'; ctx.textAlign = 'center'; ctx.textBaseline = 'middle';
        ctx.fillText(String(band.number), px, py + 0.5);
        ctx.font = '10px system-ui, sans-serif';
      }
      const current = list.find((band) => band.index === selected);
      if (current && drag) {
        const text = bandText(current);
        const [px, py] = current.at;
        const width = ctx.measureText(text).width + 10;
        const bx = clamp(px - width / 2, left, right - width), by = py > top + 30 ? py - 28 : py + 14;
        ctx.fillStyle = 'rgba(12,13,15,.9)'; ctx.fillRect(bx, by, width, 16);
        ctx.fillStyle = '#eef1f5'; ctx.textAlign = 'left'; ctx.textBaseline = 'middle';
        ctx.fillText(text, bx + 5, by + 8);
      }
      ctx.fillStyle = colours.text; ctx.textAlign = 'left'; ctx.textBaseline = 'top';
      ctx.fillText(`${placement} · ±${span} dB`, left + 4, top + 2);
    });
    lastBands = list;
    renderReadout(list, summed);
  };
  let lastBands = [];

  const bandText = (band) => `${band.number} ${shapeNames[band.shape]} ${frequencyText(band.hz)}`
    + `${gainShapes.has(band.shape) ? ` ${signedDb(band.shownGain)} dB` : ''} Q ${band.q.toFixed(2)}`;

  const renderReadout = (list, summed) => {
    const current = list.find((band) => band.index === selected);
    let text;
    if (current) {
      text = `Band ${current.number} · ${shapeNames[current.shape]} · ${placementNames[current.placement]} · ${frequencyText(current.hz)}`
        + `${gainShapes.has(current.shape) ? ` · ${signedDb(current.shownGain)} dB` : ''} · Q ${current.q.toFixed(2)}${current.bypassed ? ' · bypassed' : ''}`;
    } else {
      text = list.length ? `${list.length} band${list.length === 1 ? '' : 's'} on · drag a band, scroll for Q, double-click to add or remove`
        : 'No band on · double-click the display to add one';
    }
    const { high, low } = extremes(summed, spectra.hz.length);
    if (high >= 0 && summed[high] > 0.05) text += ` · peak ${signedDb(summed[high])} dB at ${frequencyText(spectra.hz[high])}`;
    if (low >= 0 && summed[low] < -0.05) text += ` · deepest ${signedDb(summed[low])} dB at ${frequencyText(spectra.hz[low])}`;
    f.readout.textContent = text;
  };

  // ---------------------------------------------------------------- the controls above the display

  const toggle = (text, title, pressed, onclick) => {
    const button = el('button', { class: 'btn small', type: 'button', text, title, 'aria-pressed': String(pressed) });
    button.addEventListener('click', () => button.setAttribute('aria-pressed', String(onclick())));
    return button;
  };
  const placementGroup = el('div', { class: 'seg eq-placements', role: 'group', 'aria-label': 'Curve placement' });
  const renderPlacements = () => {
    const names = Object.keys(cache.channels);
    const shown = shownPlacement();
    if (placementGroup.dataset.names === names.join(',') && placementGroup.dataset.shown === shown) return;
    placementGroup.dataset.names = names.join(',');
    placementGroup.dataset.shown = shown;
    placementGroup.replaceChildren(...names.map((name) => {
      const button = el('button', { class: 'btn small', type: 'button', text: name, dataset: { placement: name }, 'aria-pressed': String(name === shown) });
      button.addEventListener('click', () => { view.placement = name; renderPlacements(); draw(); });
      return button;
    }));
  };
  const rangeButton = el('button', { class: 'btn small', type: 'button', id: 'eq-range', text: `±${view.rangeDb} dB`, title: 'Scale of the response curve' });
  rangeButton.addEventListener('click', () => {
    view.rangeDb = dbRanges[(dbRanges.indexOf(view.rangeDb) + 1) % dbRanges.length];
    rangeButton.textContent = `±${view.rangeDb} dB`;
    draw();
  });
  const shows = [['pre', 'In', 'Input spectrum'], ['post', 'Out', 'Output spectrum'], ['key', 'Key', 'Sidechain spectrum']]
    .map(([key, text, title]) => toggle(text, title, true, () => { view.show[key] = !view.show[key]; draw(); return view.show[key]; }));
  const listenButton = toggle('Listen', 'Hear only the dragged band while you drag it (or hold Alt while dragging)', false,
    () => { listenOnDrag = !listenOnDrag; return listenOnDrag; });
  listenButton.id = 'eq-listen';

  const status = el('span', { class: 'eq-status hint', id: 'eq-status', 'aria-live': 'polite' });
  const say = (text) => { status.textContent = text; };
  const ask = (query) => session.call({ op: 'module-query', uuid: module.uuid, query });
  const learnedText = el('span', { class: 'hint eq-learned', id: 'eq-learned' });
  const showLearned = () => { learnedText.textContent = `${match.learned} learned${match.referenceReady ? ' · reference ready' : ''}`; };
  const learnButton = toggle('Learn', 'Average the spectra while audio plays, for matching', false, () => {
    match.learn = !match.learn;
    say(match.learn ? 'Learning: play the material' : '');
    return match.learn;
  });
  learnButton.id = 'eq-learn';
  const captureButton = el('button', { class: 'btn small', type: 'button', id: 'eq-capture', text: 'Capture reference',
    title: 'Keep what was learned on the input as the sound to match' });
  captureButton.addEventListener('click', async () => {
    const reply = await ask({ op: 'match-capture', tap: 'pre' });
    if (!reply.ok) { say(String(reply.message ?? 'Not captured.')); return; }
    match.referenceReady = reply.referenceReady === true;
    match.learned = Number(reply.learned) || 0;
    showLearned();
    say('Reference captured: now play the programme with Learn on, then Match');
  });
  const targetChoice = el('select', { class: 'field', id: 'eq-match-target', 'aria-label': 'Match target' },
    el('option', { value: 'reference', text: 'to reference' }), el('option', { value: 'external', text: 'to sidechain' }));
  targetChoice.addEventListener('change', () => { match.target = targetChoice.value; });
  const matchButton = el('button', { class: 'btn small', type: 'button', id: 'eq-match', text: 'Match',
    title: 'Set the free bands so the learned programme sounds like the target' });
  matchButton.addEventListener('click', async () => {
    const reply = await ask({ op: 'match', target: match.target });
    if (!reply.ok) { say(String(reply.message ?? 'No match.')); return; }
    takeFit(reply);
  });
  // The fitted free bands go into the rack like any edit; the target and the fit stay drawn.
  const takeFit = (reply) => {
    const changes = {};
    for (const [id, v] of Object.entries(reply.parameters ?? {})) if (/^band\.\d+\./.test(id) && Number.isFinite(v)) changes[id] = v;
    if (Object.keys(changes).length) write(changes, true);
    const hz = finite(reply.hz);
    match.fit = hz.length && finite(reply.curve).length === hz.length && finite(reply.fitted).length === hz.length
      ? { hz, curve: finite(reply.curve), fitted: finite(reply.fitted) } : null;
    const count = Number(reply.bands) || 0;
    say(`Fitted ${count} band${count === 1 ? '' : 's'} · worst error ${Number(reply.worstErrorDb ?? 0).toFixed(2)} dB`);
    draw();
  };
  const sketchButton = toggle('Sketch', 'Draw the curve you want across the display; the free bands are fitted to it', false, () => {
    sketch.on = !sketch.on;
    if (!sketch.on) sketch.points = [];
    say(sketch.on ? 'Sketch: drag across the display to draw the curve' : '');
    canvas.style.cursor = sketch.on ? 'crosshair' : '';
    draw();
    return sketch.on;
  });
  sketchButton.id = 'eq-sketch';
  const fitSketch = async () => {
    const points = sketch.points.map(([fq, db]) => [Math.round(fq * 100) / 100, Math.round(db * 100) / 100]);
    const reply = await ask({ op: 'sketch', points });
    if (!reply.ok) { say(String(reply.message ?? 'No fit.')); return; }
    takeFit(reply);
  };
  const resetButton = el('button', { class: 'btn small', type: 'button', id: 'eq-match-reset', text: 'Reset',
    title: 'Forget what was learned and the captured reference' });
  resetButton.addEventListener('click', async () => {
    const reply = await ask({ op: 'match-reset', clearReference: true });
    if (!reply.ok) { say(String(reply.message ?? 'Not reset.')); return; }
    match.learned = 0; match.referenceReady = false; match.fit = null;
    showLearned();
    say('Learning cleared');
    draw();
  });
  const toolbar = el('div', { class: 'eq-tools' }, placementGroup, rangeButton, el('div', { class: 'seg' }, shows), listenButton,
    el('span', { class: 'eq-gap' }), sketchButton, learnButton, learnedText, captureButton, targetChoice, matchButton, resetButton, status);
  f.node.insertBefore(toolbar, canvas);

  // ---------------------------------------------------------------- pointer and keyboard

  const hit = (event) => {
    const [x, y] = canvasPoint(canvas, event);
    let best = null, distance = 11;
    for (const band of lastBands) {
      if (!band.at) continue;
      const d = Math.hypot(band.at[0] - x, band.at[1] - y);
      if (d < distance) { best = band; distance = d; }
    }
    return { band: best, x, y };
  };
  // The band list beside the display picks the same band.
  const select = (index) => {
    selected = index;
    draw();
    if (index >= 0) session.emit('band-select', { uuid: module.uuid, number: index + 1, from: 'display' });
  };
  const onPanelPick = (e) => { if (e.detail.uuid === module.uuid && e.detail.from === 'panel') { selected = e.detail.number - 1; draw(); } };
  session.addEventListener('band-select', onPanelPick);

  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    const { band, x, y } = hit(event);
    canvas.focus();
    if (sketch.on && geometry) {
      event.preventDefault();
      canvas.setPointerCapture(event.pointerId);
      sketch.drawing = event.pointerId;
      sketch.points = [[geometry.hzAt(x), geometry.dbAt(y)]];
      draw();
      return;
    }
    if (!band) { select(-1); return; }
    event.preventDefault();
    canvas.setPointerCapture(event.pointerId);
    drag = { band, pointerId: event.pointerId, x, y, hz: band.hz, gain: band.gain, moved: false };
    if (selected !== band.index) session.emit('band-select', { uuid: module.uuid, number: band.number, from: 'display' });
    selected = band.index;
    gesture(band, 'begin');
    if (listenOnDrag || event.altKey) listen(band.number);
    draw();
  });
  canvas.addEventListener('pointermove', (event) => {
    if (sketch.drawing === event.pointerId && geometry) {
      const [px, py] = canvasPoint(canvas, event);
      const point = [geometry.hzAt(px), geometry.dbAt(py)];
      // One point per few pixels is enough for the fitter and keeps the request small.
      const last = sketch.points.at(-1);
      if (!last || Math.abs(geometry.X(point[0]) - geometry.X(last[0])) >= 4) sketch.points.push(point);
      draw();
      return;
    }
    if (!drag || event.pointerId !== drag.pointerId || !geometry) {
      if (!drag) canvas.style.cursor = hit(event).band ? 'grab' : 'crosshair';
      return;
    }
    const [x, y] = canvasPoint(canvas, event);
    const fine = event.shiftKey ? 0.1 : 1;
    // Relative moves, so grabbing a marker off-centre does not make it jump; Shift for fine steps.
    const startX = geometry.X(drag.hz);
    const hz = geometry.hzAt(startX + (x - drag.x) * fine);
    const scale = drag.band.scale > 1e-3 ? drag.band.scale : 1;
    const startY = geometry.Y(clamp(drag.gain * scale, -30, 30));
    const gain = geometry.dbAt(startY + (y - drag.y) * fine) / scale;
    drag.moved = true;
    moveBand(drag.band, { hz, gain }, false);
  });
  const endDrag = (event) => {
    if (sketch.drawing === event.pointerId) {
      sketch.drawing = null;
      if (sketch.points.length >= 2) fitSketch(); else say('Draw at least two points.');
      return;
    }
    if (!drag || event.pointerId !== drag.pointerId) return;
    const { band, moved } = drag;
    drag = null;
    if (moved) write({}, true); // sends the drag's last move now
    gesture(band, 'end');
    listen(0);
    draw();
  };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('dblclick', (event) => {
    if (!geometry || sketch.on) return;
    const { band, x, y } = hit(event);
    if (band) { write({ [`band.${band.number}.enabled`]: 0 }, true); selected = -1; return; }
    const free = Array.from({ length: bandTotal }, (_, b) => b).find((b) => normalised(`band.${b + 1}.enabled`) <= 0.5);
    if (free === undefined) { say('All 24 bands are in use'); return; }
    const id = (field) => `band.${free + 1}.${field}`;
    const placement = Math.max(0, placementNames.indexOf(view.placement ?? 'Stereo'));
    const scale = plain('gainScale') / 100 > 1e-3 ? plain('gainScale') / 100 : 1;
    write({
      [id('enabled')]: 1, [id('shape')]: 0, [id('placement')]: placement / 4,
      [id('frequency')]: normalise(spec(id('frequency')), geometry.hzAt(x)),
      [id('gain')]: normalise(spec(id('gain')), clamp(geometry.dbAt(y) / scale, -30, 30)),
    }, true);
    selected = free;
  });
  canvas.addEventListener('wheel', (event) => {
    const { band } = hit(event);
    const target = band ?? lastBands.find((b) => b.index === selected);
    if (!target) return;
    event.preventDefault();
    selected = target.index;
    moveBand(target, { q: target.q * Math.pow(2, (event.deltaY < 0 ? 1 : -1) / (event.shiftKey ? 24 : 6)) }, true);
  }, { passive: false });
  canvas.addEventListener('keydown', (event) => {
    const current = lastBands.find((b) => b.index === selected);
    const fine = event.shiftKey;
    const pick = (by) => {
      if (!lastBands.length) return;
      const at = lastBands.findIndex((b) => b.index === selected);
      select(lastBands[(at < 0 ? (by > 0 ? 0 : lastBands.length - 1) : (at + by + lastBands.length) % lastBands.length)].index);
    };
    const moves = {
      ArrowLeft: () => ({ hz: current.hz / Math.pow(2, fine ? 1 / 48 : 1 / 12) }),
      ArrowRight: () => ({ hz: current.hz * Math.pow(2, fine ? 1 / 48 : 1 / 12) }),
      ArrowUp: () => ({ gain: current.gain + (fine ? 0.1 : 0.5) }),
      ArrowDown: () => ({ gain: current.gain - (fine ? 0.1 : 0.5) }),
      PageUp: () => ({ q: current.q * (fine ? 1.05 : 1.25) }),
      PageDown: () => ({ q: current.q / (fine ? 1.05 : 1.25) }),
    };
    if (event.key === '[' || event.key === ']') { event.preventDefault(); pick(event.key === ']' ? 1 : -1); return; }
    if (!current) return;
    if (moves[event.key]) { event.preventDefault(); moveBand(current, moves[event.key](), true); return; }
    if (event.key === 'Delete' || event.key === 'Backspace') { event.preventDefault(); write({ [`band.${current.number}.enabled`]: 0 }, true); selected = -1; }
    if (event.key === 'Escape') select(-1);
  });

  // ---------------------------------------------------------------- the engine's answers

  const take = (reply) => {
    const hz = finite(reply.hz);
    const pre = finite(reply.pre), post = finite(reply.post);
    if (!hz.length || pre.length !== hz.length || post.length !== hz.length) return;
    Object.assign(spectra, { hz, pre, post, external: Array.isArray(reply.external) && finite(reply.external).length === hz.length ? finite(reply.external) : null });
    if (reply.eqChannels && typeof reply.eqChannels === 'object') {
      cache.channels = curvesOf(reply.eqChannels);
      cache.bands = curvesOf(reply.bandCurves);
      cache.revision = Number.isFinite(reply.responseRevision) ? reply.responseRevision : null;
      cache.updates += 1;
    } else if (reply.responseRevision !== cache.revision) {
      cache.revision = null; // the curves went missing: ask for them again
    }
    match.learned = Number(reply.learned) || 0;
    match.referenceReady = reply.referenceReady === true;
    showLearned();
    renderPlacements();
    draw();
    const summed = cache.channels[shownPlacement()] ?? [];
    const { high: peak } = extremes(summed, hz.length);
    f.drawn({
      points: hz.length, bands: lastBands.length, revision: cache.revision ?? '', curveUpdates: cache.updates,
      placement: shownPlacement(), curves: Object.keys(cache.bands).length,
      peakDb: peak >= 0 ? summed[peak].toFixed(2) : '', peakHz: peak >= 0 ? hz[peak].toFixed(0) : '',
      postPeak: Math.max(...post).toFixed(1), external: spectra.external ? 1 : 0, learned: match.learned,
    });
  };

  return {
    ...f,
    sources: [{
      every: 120,
      request: (uuid) => ({
        op: 'module-query', uuid, query: {
          op: 'spectrum',
          ...(cache.revision !== null ? { responseRevision: cache.revision } : {}),
          ...(view.placement ? { placement: view.placement } : {}),
          ...(match.learn ? { learn: true } : {}),
        },
      }),
      take,
    }],
    module(next) { module = next; if (spectra.hz.length) draw(); },
    dispose() { if (listening) listen(0); session.removeEventListener('band-select', onPanelPick); },
  };
}
