// The bus and send graph: buses with name, level, pan, mute, solo, ducking and a meter, sends from the
// rack input or after any module, and which bus each module sits on. Bus levels move the running audio
// at once ("bus-level") and are kept by the next apply; everything else is an edit of the rack document.
// Bus names live in the rack's UiState ("buses": [{id, name}]), which also keeps a bus nothing feeds
// yet: the processor writes the graph back only while something reaches it.
import { el } from './dom.js';
import { miniFader } from './controls.js';
import { levelMeter, reductionMeter } from './meters.js';
import { moduleType } from './meta.js';

// The graph's own defaults: a new element and a double-click return to them.
const busDefaults = { gainDb: 0, balance: 0 };
const sendDefaults = { gainDb: 0, balance: 0 };
const duckingDefaults = { depthDb: 4, thresholdDb: -30, attackMs: 5, releaseMs: 200 };
const maxBuses = 16;
const maxSends = 128;
const maxNameLength = 32;

const newBus = (id) => ({ id, ...busDefaults, mute: false, solo: false, bypass: false });
const dbFormat = (v) => `${v > 0 ? '+' : ''}${v.toFixed(1)} dB`;
const panFormat = (v) => (Math.abs(v) < 0.005 ? 'C' : `${v < 0 ? 'L' : 'R'}${Math.round(Math.abs(v) * 100)}`);

function freeId(taken, stem) {
  for (let n = 2; ; n += 1) if (!taken.includes(`${stem}-${n}`)) return `${stem}-${n}`;
}

function uiBuses(rack) {
  const ui = rack.uiState && typeof rack.uiState === 'object' ? rack.uiState : (rack.uiState = {});
  if (!Array.isArray(ui.buses)) ui.buses = [];
  ui.buses = ui.buses.filter((b) => b && typeof b.id === 'string');
  return ui.buses;
}

/** The graph's buses followed by those only the page knows of yet, each with its shown name. */
export function busList(rack) {
  const graph = Array.isArray(rack?.buses) && rack.buses.length ? rack.buses : [newBus('main')];
  const named = Array.isArray(rack?.uiState?.buses) ? rack.uiState.buses.filter((b) => b && typeof b.id === 'string') : [];
  const nameOf = (id) => {
    const entry = named.find((b) => b.id === id);
    return typeof entry?.name === 'string' && entry.name.trim() ? entry.name : id === 'main' ? 'MAIN' : id;
  };
  const list = graph.map((bus) => ({ bus, name: nameOf(bus.id), pending: false }));
  for (const entry of named)
    if (!list.some((b) => b.bus.id === entry.id)) list.push({ bus: newBus(entry.id), name: nameOf(entry.id), pending: true });
  return list;
}

function ensureGraph(rack) {
  if (!Array.isArray(rack.buses) || !rack.buses.length) rack.buses = [newBus('main')];
  if (!Array.isArray(rack.routes)) rack.routes = [];
  for (const module of rack.modules) if (typeof module.bus !== 'string') module.bus = 'main';
}

/** The bus as the graph holds it, added when only the page knew of it. */
function graphBus(rack, id) {
  ensureGraph(rack);
  let bus = rack.buses.find((b) => b.id === id);
  if (!bus) { bus = newBus(id); rack.buses.push(bus); }
  return bus;
}

const sourceKey = (send) => (send.source === 'module' ? `module:${String(send.sourceId ?? '').toLowerCase()}` : send.source === 'bus' ? `bus:${send.sourceId}` : 'input');

export function routingPanel(session) {
  const node = el('div', { id: 'routing' });
  const duckMeters = new Map();
  const busMeters = new Map();
  const moduleLabel = (module, index) => `${index + 1}. ${moduleType(module.typeId)?.name ?? module.typeId}`;

  const render = () => {
    node.replaceChildren();
    duckMeters.clear();
    busMeters.clear();
    const rack = session.working;
    if (!rack) return;
    const buses = busList(rack);
    const edit = (change, immediate = true) => session.edit((r) => { ensureGraph(r); change(r); }, { immediate });

    node.append(el('h2', {}, el('span', { text: 'Buses' }),
      el('button', { class: 'btn small', type: 'button', text: '+ Bus', id: 'add-bus', disabled: buses.length >= maxBuses,
        title: 'A new bus; send to it or put a module on it',
        onclick: () => edit((r) => {
          const id = freeId(busList(r).map((b) => b.bus.id), 'bus');
          const names = uiBuses(r);
          if (!names.some((b) => b.id === 'main')) names.unshift({ id: 'main', name: 'MAIN' });
          names.push({ id, name: id.toUpperCase() });
          graphBus(r, id);
        }) })));

    buses.forEach(({ bus, name, pending }, index) => {
      const level = miniFader({ label: 'Level', min: -60, max: 6, step: 0.1, value: bus.gainDb, reset: busDefaults.gainDb, format: dbFormat,
        change: (v, final) => {
          if (!final) { session.call({ op: 'bus-level', id: bus.id, gainDb: v, stateRevision: session.revision }); return; }
          edit((r) => { graphBus(r, bus.id).gainDb = v; });
        } });
      const pan = miniFader({ label: 'Pan', min: -1, max: 1, step: 0.01, value: bus.balance, reset: busDefaults.balance, format: panFormat,
        change: (v, final) => final && edit((r) => { graphBus(r, bus.id).balance = v; }) });
      const toggle = (key, text) => el('button', { class: 'btn icon small', type: 'button', text, title: key, 'aria-label': `${key} ${name}`,
        'aria-pressed': String(!!bus[key]), onclick: () => edit((r) => { const b = graphBus(r, bus.id); b[key] = !b[key]; }) });
      const nameField = el('input', { class: 'field bus-name', type: 'text', value: name, maxlength: String(maxNameLength),
        'aria-label': `Name of bus ${index + 1}`, title: `Bus ${bus.id}`, dataset: { busName: bus.id } });
      nameField.addEventListener('change', () => edit((r) => {
        const names = uiBuses(r);
        const text = nameField.value.trim().slice(0, maxNameLength) || (bus.id === 'main' ? 'MAIN' : bus.id);
        const entry = names.find((b) => b.id === bus.id);
        if (entry) entry.name = text; else names.push({ id: bus.id, name: text });
      }));
      const head = el('div', { class: 'bus-head' }, nameField,
        toggle('mute', 'M'), toggle('solo', 'S'),
        el('button', { class: 'btn small', type: 'button', text: bus.ducking ? 'Duck on' : 'Duck', 'aria-pressed': String(!!bus.ducking),
          onclick: () => edit((r) => {
            const b = graphBus(r, bus.id);
            if (b.ducking) delete b.ducking;
            else b.ducking = { source: 'input', port: 'main-input', ...duckingDefaults };
          }) }),
        index > 0 ? el('button', { class: 'btn icon small danger', type: 'button', text: '×', 'aria-label': `Remove ${name}`,
          onclick: () => edit((r) => {
            r.buses = r.buses.filter((b) => b.id !== bus.id);
            r.routes = r.routes.filter((s) => s.destination !== bus.id && !(s.source === 'bus' && s.sourceId === bus.id));
            for (const m of r.modules) if (m.bus === bus.id) m.bus = 'main';
            if (Array.isArray(r.uiState?.buses)) r.uiState.buses = r.uiState.buses.filter((b) => b?.id !== bus.id);
          }) }) : null);
      const meter = levelMeter(name);
      busMeters.set(bus.id, meter);
      const box = el('div', { class: `bus${pending ? ' pending' : ''}`, dataset: { bus: bus.id } }, head,
        pending ? el('p', { class: 'hint', text: 'Nothing reaches this bus yet: add a send to it or put a module on it.' }) : null,
        level.node, pan.node, meter.node);
      if (bus.ducking) {
        const d = bus.ducking;
        const set = (key) => (v, final) => final && edit((r) => { graphBus(r, bus.id).ducking[key] = v; });
        box.append(
          miniFader({ label: 'Depth', min: 0, max: 24, step: 0.1, value: d.depthDb, reset: duckingDefaults.depthDb, format: (v) => `${v.toFixed(1)} dB`, change: set('depthDb') }).node,
          miniFader({ label: 'Thresh', min: -60, max: 0, step: 0.1, value: d.thresholdDb, reset: duckingDefaults.thresholdDb, format: (v) => `${v.toFixed(1)} dBFS`, change: set('thresholdDb') }).node);
        const reduction = reductionMeter('Ducking');
        duckMeters.set(bus.id, reduction);
        box.append(reduction.node);
      }
      node.append(box);
    });

    const routes = Array.isArray(rack.routes) ? rack.routes : [];
    const sourceOptions = () => [
      el('option', { value: 'input', text: 'Rack input' }),
      ...rack.modules.map((m, i) => el('option', { value: `module:${String(m.uuid).toLowerCase()}`, text: `After ${moduleLabel(m, i)}` })),
    ];
    const destinationOptions = () => [...buses.map((b) => el('option', { value: b.bus.id, text: b.name })), el('option', { value: 'output', text: 'Rack output' })];
    node.append(el('h2', {}, el('span', { text: 'Sends' }),
      el('button', { class: 'btn small', type: 'button', text: '+ Send', id: 'add-send', disabled: routes.length >= maxSends,
        onclick: () => edit((r) => {
          const target = busList(r).filter((b) => b.bus.id !== 'main').pop()?.bus.id ?? 'output';
          if (target !== 'output') graphBus(r, target);
          r.routes.push({ id: freeId(r.routes.map((s) => s.id), 'send'), source: 'input', port: 'main-input', destination: target,
            ...sendDefaults, enabled: true, muted: false });
        }) })));
    if (!routes.length) node.append(el('p', { class: 'hint', text: 'No sends. A send taps the rack input or the signal after a module.' }));
    routes.forEach((send) => {
      const at = () => session.working.routes.findIndex((s) => s.id === send.id);
      const source = el('select', { 'aria-label': `Source of ${send.id}`, class: 'field', dataset: { sendSource: send.id } }, sourceOptions());
      const key = sourceKey(send);
      if (![...source.options].some((o) => o.value === key)) source.append(el('option', { value: key, text: key.startsWith('bus:') ? `Bus ${send.sourceId}` : 'Missing module' }));
      source.value = key;
      source.addEventListener('change', () => edit((r) => {
        const s = r.routes[at()];
        if (source.value === 'input') { s.source = 'input'; s.port = 'main-input'; delete s.sourceId; }
        else if (source.value.startsWith('module:')) { s.source = 'module'; s.port = 'post-module'; s.sourceId = source.value.slice(7); }
      }));
      const destination = el('select', { 'aria-label': `Destination of ${send.id}`, class: 'field', dataset: { sendDestination: send.id } }, destinationOptions());
      destination.value = send.destination;
      destination.addEventListener('change', () => edit((r) => {
        if (destination.value !== 'output') graphBus(r, destination.value);
        r.routes[at()].destination = destination.value;
      }));
      node.append(el('div', { class: 'bus', dataset: { send: send.id } },
        el('div', { class: 'bus-head' }, source, el('span', { class: 'arrow', text: '→' }), destination,
          el('button', { class: 'btn icon small', type: 'button', text: 'M', 'aria-pressed': String(!!send.muted), 'aria-label': `Mute ${send.id}`,
            onclick: () => edit((r) => { r.routes[at()].muted = !r.routes[at()].muted; }) }),
          el('button', { class: 'btn icon small danger', type: 'button', text: '×', 'aria-label': `Remove ${send.id}`,
            onclick: () => edit((r) => { r.routes.splice(at(), 1); }) })),
        miniFader({ label: 'Level', min: -60, max: 6, step: 0.1, value: send.gainDb, reset: sendDefaults.gainDb, format: dbFormat, change: (v, final) => final && edit((r) => { r.routes[at()].gainDb = v; }) }).node,
        miniFader({ label: 'Pan', min: -1, max: 1, step: 0.01, value: send.balance, reset: sendDefaults.balance, format: panFormat, change: (v, final) => final && edit((r) => { r.routes[at()].balance = v; }) }).node));
    });

    if (buses.length > 1) {
      node.append(el('h2', { text: 'Modules on buses' }));
      rack.modules.forEach((module, index) => {
        const select = el('select', { class: 'field', 'aria-label': `Bus of module ${index + 1}` }, buses.map((b) => el('option', { value: b.bus.id, text: b.name })));
        select.value = module.bus ?? 'main';
        select.addEventListener('change', () => edit((r) => { graphBus(r, select.value); r.modules[index].bus = select.value; }));
        node.append(el('div', { class: 'row' }, el('span', { text: moduleLabel(module, index) }), select));
      });
    }
  };
  render();
  return {
    node,
    // Not while a name is being typed: the field would lose what the user has not confirmed yet.
    refresh: () => { if (!(node.contains(document.activeElement) && document.activeElement.matches('input[type="text"]'))) render(); },
    meters(m) {
      for (const [id, meter] of duckMeters) meter.set(m.ducking?.[id]);
      for (const [id, meter] of busMeters) {
        const peaks = m.busPeaks?.[id];
        meter.set(Array.isArray(peaks) ? peaks : Number.isFinite(peaks) ? [peaks] : []);
      }
    },
  };
}
