// The bus and send graph: buses with level, pan, mute, solo and ducking, sends between them, and which
// bus each module sits on. Bus levels move the running audio at once ("bus-level") and are kept by the
// next apply; everything else is an edit of the rack document.
import { el } from './dom.js';
import { miniFader } from './controls.js';
import { reductionMeter } from './meters.js';
import { moduleType } from './meta.js';

const newBus = (id) => ({ id, gainDb: 0, balance: 0, mute: false, solo: false, bypass: false });
const newSend = (routes, destination, muted) => ({ id: freeId(routes.map((s) => s.id), 'send'), source: 'input', port: 'main-input',
  destination, gainDb: -6, balance: 0, enabled: true, muted });
const dbFormat = (v) => `${v > 0 ? '+' : ''}${v.toFixed(1)} dB`;
const panFormat = (v) => (Math.abs(v) < 0.005 ? 'C' : `${v < 0 ? 'L' : 'R'}${Math.round(Math.abs(v) * 100)}`);

function ensureGraph(rack) {
  if (!Array.isArray(rack.buses) || !rack.buses.length) rack.buses = [newBus('main')];
  if (!Array.isArray(rack.routes)) rack.routes = [];
  for (const module of rack.modules) if (typeof module.bus !== 'string') module.bus = 'main';
}

function freeId(taken, stem) {
  for (let n = 2; ; n += 1) if (!taken.includes(`${stem}-${n}`)) return `${stem}-${n}`;
}

export function routingPanel(session) {
  const node = el('div', { id: 'routing' });
  const duckMeters = new Map();
  const render = () => {
    node.replaceChildren();
    duckMeters.clear();
    const rack = session.working;
    if (!rack) return;
    const buses = Array.isArray(rack.buses) && rack.buses.length ? rack.buses : [newBus('main')];
    const edit = (change, immediate = true) => session.edit((r) => { ensureGraph(r); change(r); }, { immediate });
    node.append(el('h2', {}, el('span', { text: 'Buses' }),
      el('button', { class: 'btn small', type: 'button', text: '+ Bus', id: 'add-bus', disabled: buses.length >= 16,
        onclick: () => edit((r) => {
          // The processor keeps a bus only while a module sits on it or a send feeds it: a new bus comes
          // with its own feed from the input, muted until the user opens it.
          const id = freeId(r.buses.map((b) => b.id), 'bus');
          r.buses.push(newBus(id));
          r.routes.push(newSend(r.routes, id, true));
        }) })));
    buses.forEach((bus, index) => {
      const busIndex = () => session.working.buses?.findIndex((b) => b.id === bus.id) ?? -1;
      const level = miniFader({ label: 'Level', min: -60, max: 6, step: 0.1, value: bus.gainDb, format: dbFormat,
        change: (v, final) => {
          if (!final) { session.call({ op: 'bus-level', id: bus.id, gainDb: v, stateRevision: session.revision }); return; }
          edit((r) => { r.buses[busIndex()].gainDb = v; });
        } });
      const pan = miniFader({ label: 'Pan', min: -1, max: 1, step: 0.01, value: bus.balance, format: panFormat,
        change: (v, final) => final && edit((r) => { r.buses[busIndex()].balance = v; }) });
      const toggle = (key, text) => el('button', { class: 'btn icon small', type: 'button', text, title: key, 'aria-label': `${key} ${bus.id}`,
        'aria-pressed': String(!!bus[key]), onclick: () => edit((r) => { const b = r.buses[busIndex()]; b[key] = !b[key]; }) });
      const head = el('div', { class: 'bus-head' }, el('span', { class: 'bus-name', text: bus.id, title: bus.id }),
        toggle('mute', 'M'), toggle('solo', 'S'),
        el('button', { class: 'btn small', type: 'button', text: bus.ducking ? 'Duck on' : 'Duck', 'aria-pressed': String(!!bus.ducking),
          onclick: () => edit((r) => {
            const b = r.buses[busIndex()];
            if (b.ducking) delete b.ducking;
            else b.ducking = { source: 'input', port: 'main-input', depthDb: 4, thresholdDb: -30, attackMs: 5, releaseMs: 200 };
          }) }),
        index > 0 ? el('button', { class: 'btn icon small danger', type: 'button', text: '×', 'aria-label': `Remove ${bus.id}`,
          onclick: () => edit((r) => {
            r.buses.splice(busIndex(), 1);
            r.routes = r.routes.filter((s) => s.destination !== bus.id && !(s.source === 'bus' && s.sourceId === bus.id));
            for (const m of r.modules) if (m.bus === bus.id) m.bus = 'main';
          }) }) : null);
      const box = el('div', { class: 'bus', dataset: { bus: bus.id } }, head, level.node, pan.node);
      if (bus.ducking) {
        const d = bus.ducking;
        const set = (key) => (v, final) => final && edit((r) => { r.buses[busIndex()].ducking[key] = v; });
        box.append(
          miniFader({ label: 'Depth', min: 0, max: 24, step: 0.1, value: d.depthDb, format: (v) => `${v.toFixed(1)} dB`, change: set('depthDb') }).node,
          miniFader({ label: 'Thresh', min: -60, max: 0, step: 0.1, value: d.thresholdDb, format: (v) => `${v.toFixed(1)} dBFS`, change: set('thresholdDb') }).node);
        const meter = reductionMeter('Ducking');
        duckMeters.set(bus.id, meter);
        box.append(meter.node);
      }
      node.append(box);
    });

    node.append(el('h2', {}, el('span', { text: 'Sends' }),
      el('button', { class: 'btn small', type: 'button', text: '+ Send', id: 'add-send', disabled: buses.length < 2,
        onclick: () => edit((r) => { r.routes.push(newSend(r.routes, r.buses[r.buses.length - 1].id, false)); }) })));
    const routes = Array.isArray(rack.routes) ? rack.routes : [];
    if (!routes.length) node.append(el('p', { class: 'hint', text: buses.length < 2 ? 'Add a bus to send signal to it.' : 'No sends.' }));
    routes.forEach((send) => {
      const at = () => session.working.routes.findIndex((s) => s.id === send.id);
      const destination = el('select', { 'aria-label': `Destination of ${send.id}`, class: 'field' },
        [...buses.map((b) => b.id), 'output'].map((id) => el('option', { value: id, text: id === 'output' ? 'Rack output' : id })));
      destination.value = send.destination;
      destination.addEventListener('change', () => edit((r) => { r.routes[at()].destination = destination.value; }));
      node.append(el('div', { class: 'bus', dataset: { send: send.id } },
        el('div', { class: 'bus-head' }, el('span', { class: 'bus-name', text: `${send.source} → ` }), destination,
          el('button', { class: 'btn icon small', type: 'button', text: 'M', 'aria-pressed': String(!!send.muted), 'aria-label': `Mute ${send.id}`,
            onclick: () => edit((r) => { r.routes[at()].muted = !r.routes[at()].muted; }) }),
          el('button', { class: 'btn icon small danger', type: 'button', text: '×', 'aria-label': `Remove ${send.id}`,
            onclick: () => edit((r) => { r.routes.splice(at(), 1); }) })),
        miniFader({ label: 'Level', min: -60, max: 6, step: 0.1, value: send.gainDb, format: dbFormat, change: (v, final) => final && edit((r) => { r.routes[at()].gainDb = v; }) }).node,
        miniFader({ label: 'Pan', min: -1, max: 1, step: 0.01, value: send.balance, format: panFormat, change: (v, final) => final && edit((r) => { r.routes[at()].balance = v; }) }).node));
    });

    if (buses.length > 1) {
      node.append(el('h2', { text: 'Modules on buses' }));
      rack.modules.forEach((module, index) => {
        const select = el('select', { class: 'field', 'aria-label': `Bus of module ${index + 1}` }, buses.map((b) => el('option', { value: b.id, text: b.id })));
        select.value = module.bus ?? 'main';
        select.addEventListener('change', () => edit((r) => { r.modules[index].bus = select.value; }));
        node.append(el('div', { class: 'row' }, el('span', { text: `${index + 1}. ${moduleType(module.typeId)?.name ?? module.typeId}` }), select));
      });
    }
  };
  render();
  return {
    node,
    refresh: render,
    meters(m) { for (const [id, meter] of duckMeters) meter.set(m.ducking?.[id]); },
  };
}
