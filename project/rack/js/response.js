// An equaliser's response as it shapes the programme: its output spectrum against its input spectrum
// ("module-scope"), band by band, averaged over the last seconds so the curve settles while the music
// moves. It needs no engine of its own to describe its filters, so it fits any equaliser that runs.
import { axes, colours, figure, finite, frequencyText, hz, polyline } from './plot.js';

const bands = 72;
const frequency = (j) => 20 * Math.pow(1000, j / (bands - 1));
const quietDb = -90;     // bands this quiet at the input say nothing about the response
const keep = 0.85;       // each poll's share is 15 %: about a second and a half to settle at 200 ms

export function responseDisplay() {
  const f = figure('response', 'Response · output against input', 170, true);
  const average = new Array(bands).fill(null);
  const take = (reply) => {
    const pre = finite(reply.pre), post = finite(reply.post);
    if (pre.length !== bands || post.length !== bands) return;
    for (let j = 0; j < bands; j += 1) {
      if (pre[j] <= quietDb || post[j] <= quietDb) continue;
      const gain = post[j] - pre[j];
      average[j] = average[j] === null ? gain : keep * average[j] + (1 - keep) * gain;
    }
    const known = average.map((g, j) => [j, g]).filter(([, g]) => g !== null);
    if (!known.length) { f.idle('No programme to measure the response on.'); return; }
    const extreme = Math.max(6, ...known.map(([, g]) => Math.abs(g)));
    const span = Math.min(30, Math.ceil(extreme / 6) * 6);
    f.view.paint((ctx, w, h) => {
      const a = axes(ctx, w, h, { x: [20, 20000], y: [-span, span], log: true, xTicks: [50, 100, 500, 1000, 5000, 10000],
        yTicks: [-span, -span / 2, 0, span / 2, span], xLabel: hz, yLabel: (t) => `${t > 0 ? '+' : ''}${t}` });
      ctx.setLineDash([3, 3]);
      polyline(ctx, [[a.X(20), a.Y(0)], [a.X(20000), a.Y(0)]], colours.unity, 1);
      ctx.setLineDash([]);
      polyline(ctx, known.map(([j, g]) => [a.X(frequency(j)), a.clampY(g)]), colours.curve, 2);
    });
    const [liftAt, lift] = known.reduce((best, item) => (item[1] > best[1] ? item : best));
    const [cutAt, cut] = known.reduce((best, item) => (item[1] < best[1] ? item : best));
    const words = (g) => `${g > 0 ? '+' : ''}${g.toFixed(1)} dB`;
    f.readout.textContent = `Most lift ${words(lift)} at ${frequencyText(frequency(liftAt))} · most cut ${words(cut)} at ${frequencyText(frequency(cutAt))}`;
    f.drawn({ bands: known.length, lift: lift.toFixed(1), liftHz: Math.round(frequency(liftAt)), cut: cut.toFixed(1) });
  };
  return { ...f, sources: [{ every: 200, request: (uuid) => ({ op: 'module-scope', uuid }), take }] };
}
