// Module displays: what a running engine tells about itself, drawn so a mixing engineer can read it at a
// glance. A type's description names the displays that fit it: its input and output spectrum and
// waveform ("module-scope"), a static curve ("transfer"), traces, voice levels, tape heads and the IR
// reverb's kernels ("display"), the equaliser's response and analyser (which stands in for the scope),
// pitch analysis ("module-analysis") and gain reduction over time (the "meters" poll).
// Each source is polled at its own modest rate, only while its panel shows and the page is visible.
import { el } from './dom.js';
import { axes, colours, figure, finite, frequencyText, hz, polyline, range } from './plot.js';
import { denormalise, moduleType } from './meta.js';
import { dbText, toDb } from './meters.js';
import { equaliserDisplay } from './eqdisplay.js';
import { responseDisplay } from './response.js';

const noteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
export const noteName = (midi) => (Number.isFinite(midi) && midi > 0
  ? `${noteNames[((Math.round(midi) % 12) + 12) % 12]}${Math.floor(Math.round(midi) / 12) - 1}` : '–');

// ---------------------------------------------------------------- displays

function transferDisplay(module) {
  const f = figure('transfer', 'Transfer curve', 190);
  const spec = (id) => moduleType(module.typeId)?.byId.get(id);
  let outputPeakDb = -Infinity;
  let last = null;
  const draw = () => {
    if (!last) return;
    const points = last;
    const ceilingDb = denormalise(spec('ceiling'), module.parameters?.ceiling ?? spec('ceiling').default);
    const outputDb = denormalise(spec('output'), module.parameters?.output ?? spec('output').default);
    const top = Math.max(...points);
    const low = Math.min(-36, Math.floor(Math.min(...points) / 6) * 6);
    const high = Math.max(6, Math.ceil(top / 6) * 6);
    f.view.paint((ctx, w, h) => {
      const a = axes(ctx, w, h, { x: [-36, 6], y: [low, high], xTicks: [-36, -24, -12, 0], yTicks: range(low, high, high - low > 48 ? 12 : 6),
        xLabel: (t) => `${t}`, yLabel: (t) => `${t}` });
      ctx.setLineDash([3, 3]);
      polyline(ctx, [[a.X(-36), a.clampY(-36 + outputDb)], [a.X(6), a.clampY(6 + outputDb)]], colours.unity, 1);
      polyline(ctx, [[a.left, a.clampY(ceilingDb + outputDb)], [a.right, a.clampY(ceilingDb + outputDb)]], colours.ceiling, 1);
      ctx.setLineDash([]);
      polyline(ctx, points.map((p, i) => [a.X(-36 + 0.5 * i), a.clampY(p)]), colours.curve, 2);
      // Where the signal sits now: the output peak found on the curve.
      if (Number.isFinite(outputPeakDb)) {
        const at = points.findIndex((p) => p >= outputPeakDb - 0.05);
        if (at >= 0) {
          ctx.fillStyle = colours.gr;
          ctx.beginPath(); ctx.arc(a.X(-36 + 0.5 * at), a.clampY(points[at]), 4, 0, Math.PI * 2); ctx.fill();
        }
      }
      ctx.fillStyle = colours.text; ctx.textAlign = 'left'; ctx.textBaseline = 'top';
      ctx.fillText('out dB', a.left + 4, a.top + 2);
      ctx.textAlign = 'right'; ctx.textBaseline = 'bottom';
      ctx.fillText('in dB', a.right - 2, a.bottom - 2);
    });
    // The knee starts where the curve first leaves the straight line.
    const knee = points.findIndex((p, i) => Math.abs(p - (points[0] + 0.5 * i)) > 0.005);
    f.readout.textContent = `Max out ${dbText(top)} dB${knee > 0 ? ` · knee from ${dbText(-36 + 0.5 * knee)} dB in` : ''} · out peak ${dbText(outputPeakDb)} dB`;
    f.drawn({ points: points.length, top: top.toFixed(1) });
  };
  return {
    ...f,
    sources: [{ every: 250, request: (uuid) => ({ op: 'module-query', uuid, query: { op: 'transfer' } }),
      take(reply) { const points = finite(reply.transfer); if (points.length) { last = points; draw(); } } }],
    meters(entry) { outputPeakDb = toDb(entry?.outputPeak ?? 0); draw(); },
    module(next) { module = next; draw(); },
  };
}

function scopeDisplay() {
  const f = figure('scope', 'Spectrum and waveform · in grey, out blue', 190, true);
  const take = (reply) => {
    const pre = finite(reply.pre), post = finite(reply.post);
    const waveIn = finite(reply.waveIn), waveOut = finite(reply.waveOut);
    if (pre.length !== 72 || post.length !== 72) return;
    const freq = (j) => 20 * Math.pow(1000, j / 71);
    f.view.paint((ctx, w, h) => {
      const waveHeight = 46;
      const a = axes(ctx, w, h - waveHeight, { x: [20, 20000], y: [-96, 0], log: true, xTicks: [50, 100, 500, 1000, 5000, 10000],
        yTicks: [-96, -72, -48, -24, 0], xLabel: hz, yLabel: (t) => `${t}` });
      ctx.fillStyle = colours.pre;
      ctx.beginPath();
      ctx.moveTo(a.X(20), a.bottom);
      pre.forEach((v, j) => ctx.lineTo(a.X(freq(j)), a.clampY(v)));
      ctx.lineTo(a.X(20000), a.bottom);
      ctx.closePath();
      ctx.fill();
      polyline(ctx, pre.map((v, j) => [a.X(freq(j)), a.clampY(v)]), colours.preLine, 1);
      polyline(ctx, post.map((v, j) => [a.X(freq(j)), a.clampY(v)]), colours.post, 1.5);
      // Waveform: the last 2400 frames as min/max columns, input behind output.
      const top = h - waveHeight + 6, mid = top + (waveHeight - 8) / 2, half = (waveHeight - 8) / 2;
      const columns = (list, colour) => {
        ctx.fillStyle = colour;
        const groups = list.length / 2;
        const step = (a.right - a.left) / Math.max(1, groups);
        for (let g = 0; g < groups; g += 1) {
          const lo = Math.max(-1, list[2 * g]), hi = Math.min(1, list[2 * g + 1]);
          ctx.fillRect(a.left + g * step, mid - hi * half, Math.max(1, step - 0.5), Math.max(1, (hi - lo) * half));
        }
      };
      ctx.strokeStyle = colours.grid;
      ctx.beginPath(); ctx.moveTo(a.left, mid + 0.5); ctx.lineTo(a.right, mid + 0.5); ctx.stroke();
      columns(waveIn, colours.pre);
      columns(waveOut, 'rgba(95,179,255,.75)');
    });
    const loudest = Math.max(...post);
    const peak = (list) => Math.max(0, ...list.map(Math.abs));
    f.readout.textContent = `Out spectrum peak ${dbText(loudest)} dB at ${frequencyText(freq(post.indexOf(loudest)))} · wave in ${dbText(toDb(peak(waveIn)))} / out ${dbText(toDb(peak(waveOut)))} dBFS`;
    f.drawn({ bands: post.length, loudest: loudest.toFixed(1) });
  };
  return { ...f, sources: [{ every: 200, request: (uuid) => ({ op: 'module-scope', uuid }), take }] };
}

/** Gain reduction over the last ten seconds, from the meter poll (the engine's own figure). */
function reductionDisplay(type) {
  const f = figure('reduction', 'Gain reduction · last 10 s', 120);
  const history = [];
  const length = 200;
  let extras = '';
  const draw = () => {
    const deepest = Math.max(0, ...history);
    const scale = deepest > 12 ? 24 : deepest > 6 ? 12 : 6;
    f.view.paint((ctx, w, h) => {
      const a = axes(ctx, w, h, { x: [0, length - 1], y: [-scale, 0], xTicks: [], yTicks: range(-scale, 0, scale / 3), yLabel: (t) => `${t}` });
      const step = (a.right - a.left) / (length - 1);
      ctx.fillStyle = colours.gr;
      history.forEach((db, i) => {
        const x = a.right - (history.length - 1 - i) * step;
        ctx.fillRect(x - step / 2, a.top, Math.max(1, step), Math.max(0, a.Y(-Math.min(db, scale)) - a.top));
      });
      ctx.fillStyle = colours.text; ctx.textAlign = 'left'; ctx.textBaseline = 'bottom';
      ctx.fillText('-10 s', a.left + 2, a.bottom - 2);
      ctx.textAlign = 'right';
      ctx.fillText('now', a.right - 2, a.bottom - 2);
    });
    const now = history.at(-1) ?? 0;
    f.readout.textContent = `Now ${now > 0.05 ? '-' : ''}${now.toFixed(1)} dB · deepest ${deepest > 0.05 ? '-' : ''}${deepest.toFixed(1)} dB${extras}`;
    f.drawn({ now: now.toFixed(2), deepest: deepest.toFixed(2) });
  };
  return {
    ...f,
    sources: [],
    meters(entry) {
      if (!entry) return;
      history.push(Math.abs(Number.isFinite(entry.gainReductionDb) ? entry.gainReductionDb : 0));
      if (history.length > length) history.shift();
      extras = meterExtras(type, entry);
      draw();
    },
  };
}

/** How a meter field the type spells out reads, by the form its description gives. */
const readouts = {
  reduction: (v) => `-${Math.abs(v ?? 0).toFixed(1)} dB`,
  percent: (v) => `${Math.round(100 * Math.min(1, Math.abs(v ?? 0)))}%`,
  peak: (v) => `${dbText(toDb(Math.abs(v ?? 0)))} dB`,
};

/** The type's own meter fields, in words, as its description lists them. */
function meterExtras(type, m) {
  const parts = (type.meters ?? []).filter((field) => readouts[field.readout])
    .map((field) => `${field.label} ${readouts[field.readout](m[field.key])}`);
  if (Number.isFinite(m.shortTermLufs)) parts.push(`short-term ${m.shortTermLufs.toFixed(1)} LUFS`);
  if (Number.isFinite(m.integratedLufs)) parts.push(`integrated ${m.integratedLufs.toFixed(1)} LUFS`);
  return parts.length ? ` · ${parts.join(' · ')}` : '';
}

function traceDisplay(decay) {
  const seconds = decay ? 10 : 2;
  const f = figure('trace', decay ? 'Reverb level · last 10 s' : 'Modulation · last 2 s', 130);
  const take = (reply) => {
    const trace = finite(reply.trace);
    if (trace.length !== 128) return;
    const swing = Math.max(0.05, ...trace.map(Math.abs));
    f.view.paint((ctx, w, h) => {
      const a = decay
        ? axes(ctx, w, h, { x: [-seconds, 0], y: [-72, 0], xTicks: [-10, -8, -6, -4, -2, 0], yTicks: [-72, -48, -24, 0], xLabel: (t) => `${t}s`, yLabel: String })
        : axes(ctx, w, h, { x: [-seconds, 0], y: [-swing, swing], xTicks: [-2, -1.5, -1, -0.5, 0], yTicks: [-swing, 0, swing], xLabel: (t) => `${t}s`, yLabel: (t) => t.toFixed(2) });
      const X = (i) => a.X(-seconds + (seconds * i) / 127);
      if (decay) {
        ctx.fillStyle = 'rgba(95,179,255,.25)';
        ctx.beginPath(); ctx.moveTo(X(0), a.bottom);
        trace.forEach((v, i) => ctx.lineTo(X(i), a.clampY(toDb(v))));
        ctx.lineTo(X(127), a.bottom); ctx.closePath(); ctx.fill();
      }
      polyline(ctx, trace.map((v, i) => [X(i), decay ? a.clampY(toDb(v)) : a.clampY(v)]), colours.curve, 1.5);
    });
    const parts = [];
    if (decay) parts.push(`now ${dbText(toDb(trace[127]))} dB`);
    if (Number.isFinite(reply.effectiveDecaySeconds)) parts.push(`decay ${reply.effectiveDecaySeconds.toFixed(2)} s`);
    if (Number.isFinite(reply.measuredTailSeconds)) parts.push(`measured tail ${reply.measuredTailSeconds.toFixed(2)} s`);
    if (Number.isFinite(reply.inputLevelPeak)) parts.push(`input peak ${dbText(toDb(reply.inputLevelPeak))} dB`);
    if (!decay) parts.push(`depth ±${swing.toFixed(2)}`);
    f.readout.textContent = parts.join(' · ');
    f.drawn({ points: trace.length });
  };
  return { ...f, sources: [{ every: 100, request: (uuid) => ({ op: 'module-query', uuid, query: { op: 'display' } }), take }] };
}

function voicesDisplay() {
  const f = figure('voices', 'Voice levels', 110);
  let note = '';
  const take = (reply) => {
    const levels = finite(reply.levels);
    if (!levels.length) return;
    f.view.paint((ctx, w, h) => {
      const a = axes(ctx, w, h, { x: [0, levels.length], y: [-60, 0], xTicks: [], yTicks: [-60, -40, -20, 0], yLabel: String });
      const slot = (a.right - a.left) / levels.length;
      levels.forEach((v, i) => {
        const db = Math.max(-60, toDb(Math.abs(v)));
        ctx.fillStyle = colours.good;
        ctx.fillRect(a.left + i * slot + slot * 0.2, a.Y(db), slot * 0.6, a.bottom - a.Y(db));
        ctx.fillStyle = colours.text; ctx.textAlign = 'center'; ctx.textBaseline = 'top';
        ctx.fillText(`Voice ${i + 1}`, a.left + (i + 0.5) * slot, a.top + 2);
      });
    });
    f.readout.textContent = levels.map((v, i) => `${i + 1}: ${dbText(toDb(Math.abs(v)))} dB`).join(' · ') + note;
    f.drawn({ voices: levels.length });
  };
  return {
    ...f,
    sources: [{ every: 120, request: (uuid) => ({ op: 'module-query', uuid, query: { op: 'display' } }), take }],
    analysis(reply) { note = reply.voiced ? ` · input ${noteName(reply.inputMidi)}` : ' · no pitch'; },
  };
}

function headsDisplay() {
  const f = figure('heads', 'Tape heads · echo times', 90);
  const take = (reply) => {
    const heads = finite(reply.heads);
    if (!heads.length) return;
    const longest = Math.max(...heads);
    const span = longest > 1500 ? Math.ceil(longest / 500) * 500 : longest > 600 ? 1500 : 600;
    f.view.paint((ctx, w, h) => {
      const ticks = range(0, span, span / 6);
      const a = axes(ctx, w, h, { x: [0, span], y: [0, 1], xTicks: ticks, yTicks: [], xLabel: (t) => `${Math.round(t)}` });
      heads.forEach((ms, i) => {
        const playing = ms > 0;
        const x = a.X(Math.min(span, ms));
        ctx.fillStyle = playing ? colours.curve : colours.grid;
        ctx.fillRect(x - 2, a.top + 14, 4, a.bottom - a.top - 14);
        ctx.fillStyle = playing ? colours.text : colours.axis; ctx.textAlign = 'center'; ctx.textBaseline = 'top';
        ctx.fillText(`H${i + 1}`, playing ? x : a.left + 12 + i * 22, a.top);
      });
      ctx.textAlign = 'right'; ctx.textBaseline = 'bottom'; ctx.fillStyle = colours.text;
      ctx.fillText('ms', a.right - 2, a.bottom - 2);
    });
    f.readout.textContent = heads.map((ms, i) => `Head ${i + 1} ${ms > 0 ? `${ms.toFixed(0)} ms` : 'off'}`).join(' · ');
    f.drawn({ heads: heads.map((ms) => ms.toFixed(1)).join(',') });
  };
  return { ...f, sources: [{ every: 250, request: (uuid) => ({ op: 'module-query', uuid, query: { op: 'display' } }), take }] };
}

/** The shunt compressor's per-side figures: deepest reduction, RMS and the peaks in and out. */
function shuntDisplay() {
  const f = figure('sides', 'Per side · since the last look', 110);
  const take = (reply) => {
    const v = finite(reply.heads);
    if (v.length !== 8) return;
    const rows = [['GR max', [v[0], v[1]], 'gr'], ['RMS', [v[2], v[3]], 'level'], ['In peak', [v[4], v[5]], 'level'], ['Out peak', [v[6], v[7]], 'level']];
    f.view.paint((ctx, w, h) => {
      const left = 62, right = w - 8, rowHeight = (h - 8) / rows.length;
      rows.forEach(([label, pair, kind], r) => {
        const y = 4 + r * rowHeight;
        ctx.fillStyle = colours.text; ctx.textAlign = 'left'; ctx.textBaseline = 'middle';
        ctx.fillText(label, 4, y + rowHeight / 2);
        pair.forEach((value, side) => {
          const fraction = kind === 'gr' ? Math.min(1, Math.abs(value) / 24) : Math.max(0, (toDb(Math.abs(value)) + 60) / 60);
          const barY = y + 3 + side * (rowHeight / 2 - 2);
          ctx.fillStyle = '#0c0d0f'; ctx.fillRect(left, barY, right - left, rowHeight / 2 - 4);
          ctx.fillStyle = kind === 'gr' ? colours.gr : colours.good;
          if (kind === 'gr') ctx.fillRect(right - fraction * (right - left), barY, fraction * (right - left), rowHeight / 2 - 4);
          else ctx.fillRect(left, barY, fraction * (right - left), rowHeight / 2 - 4);
        });
      });
    });
    f.readout.textContent = `GR max L -${Math.abs(v[0]).toFixed(1)} / R -${Math.abs(v[1]).toFixed(1)} dB · out peak L ${dbText(toDb(v[6]))} / R ${dbText(toDb(v[7]))} dB`;
    f.drawn({ reduction: Math.max(Math.abs(v[0]), Math.abs(v[1])).toFixed(2) });
  };
  return { ...f, sources: [{ every: 200, request: (uuid) => ({ op: 'module-query', uuid, query: { op: 'display' } }), take }] };
}

/** Pitch: the pitch classes heard, the key they suggest and the note in and out. */
function pitchDisplay() {
  const f = figure('pitch', 'Pitch classes heard · key estimate', 120);
  const take = (reply) => {
    const classes = finite(reply.pitchClasses);
    const weights = classes.length === 12 ? classes : new Array(12).fill(0);
    const most = Math.max(1e-9, ...weights);
    const tonic = Number.isInteger(reply.key) ? reply.key : -1;
    f.view.paint((ctx, w, h) => {
      const left = 8, right = w - 8, bottom = h - 16, slot = (right - left) / 12;
      weights.forEach((weight, i) => {
        const bar = (bottom - 6) * (weight / most);
        ctx.fillStyle = reply.keyAvailable && i === tonic ? colours.ceiling : colours.curve;
        ctx.fillRect(left + i * slot + slot * 0.15, bottom - bar, slot * 0.7, bar);
        ctx.fillStyle = colours.text; ctx.textAlign = 'center'; ctx.textBaseline = 'top';
        ctx.fillText(noteNames[i], left + (i + 0.5) * slot, bottom + 3);
      });
    });
    const key = reply.keyAvailable ? `Key ${noteNames[tonic] ?? '?'} ${reply.scale} (${Math.round(100 * (reply.confidence ?? 0))}%)`
      : `Listening: ${Number(reply.voicedSeconds ?? 0).toFixed(1)} of 3 s voiced`;
    const notes = reply.voiced ? ` · in ${noteName(reply.inputMidi)} → ${noteName(reply.correctedMidi)}` : ' · no pitch now';
    const drift = reply.driftPrompt ? ` · drift ${Number(reply.driftCents).toFixed(0)} ct` : '';
    f.readout.textContent = key + notes + drift;
    f.drawn({ key: reply.keyAvailable ? tonic : -1 });
  };
  return { ...f, sources: [{ every: 500, request: (uuid) => ({ op: 'module-analysis', uuid, restart: false }), take }] };
}

/** Runs at the rack's rate: the host rate times the quality factor, which the rack holds to 192 kHz. */
function runRate(session) {
  const host = Number(session.state?.sampleRate) || 0;
  let factor = Number.parseInt(String(session.working?.quality ?? '1x'), 10) || 1;
  while (factor > 1 && host * factor > 192000) factor /= 2;
  return host * factor;
}

/** The IR reverb's two kernels as the engine prepared them: the rise leading into the hit, then the
    forward tail, each as its peak envelope in dB below the louder of the two. */
function impulseDisplay(session) {
  const f = figure('impulse', 'Kernels · rise (amber) into the hit, forward tail (blue)', 150, true);
  const take = (reply) => {
    const forward = finite(reply.forward), rise = finite(reply.reverse);
    if (forward.length !== 128 || rise.length !== 128) return;
    const forwardFrames = Math.max(0, Math.round(Number(reply.forwardFrames) || 0));
    const riseFrames = Math.max(0, Math.round(Number(reply.reverseFrames) || 0));
    const latency = Math.max(0, Math.round(Number(reply.latency) || 0));
    if (!forwardFrames) { f.idle('No impulse response prepared yet: the reverb is not running.'); return; }
    const rate = runRate(session);
    const toTime = (frames) => (rate ? frames / rate : frames);
    const unit = rate ? 's' : 'frames';
    const before = toTime(riseFrames), after = toTime(forwardFrames);
    const loudest = Math.max(1e-9, ...forward.map(Math.abs), ...rise.map(Math.abs));
    const depth = 60;
    const level = (v) => Math.max(0, (toDb(Math.abs(v) / loudest) + depth) / depth);
    const span = before + after;
    const step = niceStep(span / 6);
    f.view.paint((ctx, w, h) => {
      const ticks = range(Math.ceil(-before / step) * step, after, step);
      const a = axes(ctx, w, h, { x: [-before, after], y: [-1, 1], xTicks: ticks, yTicks: [0],
        xLabel: (t) => (rate ? `${Math.abs(t) < 1e-9 ? 0 : Number(t.toFixed(3))}` : String(Math.round(t))), yLabel: () => '' });
      const mid = a.Y(0), half = (a.bottom - a.top) / 2;
      const lane = (values, from, to, fill) => {
        const width = (a.X(to) - a.X(from)) / values.length;
        ctx.fillStyle = fill;
        values.forEach((v, i) => {
          const height = level(v) * half;
          ctx.fillRect(a.X(from) + i * width, mid - height, Math.max(1, width), Math.max(1, 2 * height));
        });
      };
      if (riseFrames > 1) lane(rise, -before, 0, 'rgba(255,179,71,.8)');
      lane(forward, 0, after, 'rgba(95,179,255,.8)');
      ctx.strokeStyle = '#eef1f5'; ctx.lineWidth = 1;
      ctx.beginPath(); ctx.moveTo(Math.round(a.X(0)) + 0.5, a.top); ctx.lineTo(Math.round(a.X(0)) + 0.5, a.bottom); ctx.stroke();
      ctx.fillStyle = colours.text; ctx.textAlign = 'right'; ctx.textBaseline = 'bottom';
      ctx.fillText(unit, a.right - 2, a.bottom - 2);
      ctx.textAlign = 'left'; ctx.textBaseline = 'top';
      ctx.fillText(`${depth} dB`, a.left + 2, a.top + 2);
    });
    const time = (frames) => (rate ? `${(frames / rate).toFixed(2)} s (${frames} frames)` : `${frames} frames`);
    const latencyText = rate ? `${latency} smp (${((latency * 1000) / rate).toFixed(1)} ms)` : `${latency} smp`;
    f.readout.textContent = `Rise ${time(riseFrames)} · forward ${time(forwardFrames)} · latency ${latencyText}`;
    f.drawn({ points: forward.length, forwardFrames, riseFrames, latency });
  };
  // The kernels change only when the reverb is prepared again, so a slow look is enough.
  return { ...f, sources: [{ every: 1000, request: (uuid) => ({ op: 'module-query', uuid, query: { op: 'display' } }), take }] };
}

/** A 1-2-5 step at least as large as the wanted one. */
function niceStep(wanted) {
  const base = Math.pow(10, Math.floor(Math.log10(Math.max(1e-9, wanted))));
  return [1, 2, 5, 10].map((m) => m * base).find((s) => s >= wanted);
}

// ---------------------------------------------------------------- the panel's row of displays

/** The displays of one module, polling while shown. Returns null for a type with no engine to ask. */
export function moduleDisplays(session, module) {
  const type = moduleType(module.typeId);
  if (!type || !type.engine) return null;
  const fits = (kind) => Array.isArray(type.displays) && type.displays.includes(kind);
  const shown = [];
  if (fits('equaliser')) shown.push(equaliserDisplay(session, module));
  if (fits('impulse')) shown.push(impulseDisplay(session));
  if (fits('transfer')) shown.push(transferDisplay(module));
  if (fits('decay') || fits('modulation')) shown.push(traceDisplay(fits('decay')));
  if (fits('voices')) shown.push(voicesDisplay());
  if (fits('heads')) shown.push(headsDisplay());
  if (fits('sides')) shown.push(shuntDisplay());
  // With voices, the pitch heard shows as their note rather than as a display of its own.
  if (fits('pitch') && !fits('voices')) shown.push(pitchDisplay());
  if (fits('response')) shown.push(responseDisplay());
  if (fits('reduction')) shown.push(reductionDisplay(type));
  if (fits('scope')) shown.push(scopeDisplay());
  const voices = shown.find((d) => d.analysis);
  if (voices && fits('pitch')) {
    voices.sources.push({ every: 500, request: (uuid) => ({ op: 'module-analysis', uuid, restart: false }), take: (reply) => voices.analysis(reply) });
  }

  const node = el('div', { class: 'displays', id: 'module-displays', dataset: { uuid: module.uuid } }, shown.map((d) => d.node));
  const timers = [];
  let stopped = false;
  // A display scrolled out of the panel asks nothing until it is back in view.
  const inView = new Map(shown.map((d) => [d.node, true]));
  const watcher = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => { for (const e of entries) inView.set(e.target, e.isIntersecting); }) : null;
  for (const display of shown) watcher?.observe(display.node);
  for (const display of shown) {
    for (const source of display.sources) {
      let busy = false;
      const tick = async () => {
        if (stopped || busy || document.hidden || !node.isConnected || inView.get(display.node) === false) return;
        busy = true;
        const reply = await session.call(source.request(module.uuid));
        busy = false;
        if (stopped) return;
        if (reply.ok) source.take(reply);
        else display.idle(session.state?.ready === false ? 'Not running: the rack is not playing.' : String(reply.message ?? 'No answer.'));
      };
      timers.push(setInterval(tick, source.every));
      setTimeout(tick, 0);
    }
  }
  return {
    node,
    meters(m) {
      const entry = (m.modules ?? []).find((e) => e.uuid === module.uuid);
      for (const display of shown) display.meters?.(entry);
    },
    module(next) { for (const display of shown) display.module?.(next); },
    dispose() {
      stopped = true;
      watcher?.disconnect();
      for (const timer of timers) clearInterval(timer);
      for (const display of shown) display.dispose?.();
    },
  };
}
