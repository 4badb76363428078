// The editor page: the open rack (module chain, module panels, routing, presets, macros, automation,
// links) and, with "?individual=1", a single-module product's editor (single.js).
import { append, clear, el, replaceChildren } from './dom.js';
import { loadMetadata, moduleType, moduleTypes } from './meta.js';
import { levelMeter, reductionMeter } from './meters.js';
import { parameterControl } from './controls.js';
import { Session } from './session.js';
import { routingPanel } from './routing.js';
import { presetsPanel, exportPreset, importPreset } from './presets.js';
import { automationPanel } from './automation.js';
import { impulsePanel } from './impulses.js';
import { moduleDisplays } from './displays.js';
import { macrosView } from './macros.js';
import { bandPanel, numberedGroups } from './bandpanel.js';
import { buildIndividual } from './single.js';
import { presetModified } from './library.js';

const individual = new URLSearchParams(location.search).get('individual') === '1';
const app = document.getElementById('app');

const ui = {
  selected: null,        // uuid of the module whose panel shows
  side: 'presets',       // right-hand tab
  controls: new Map(),   // parameter id -> control of the shown panel
  panelKey: '',
  displays: null,        // the shown module's displays (they poll while shown)
};

function refuse(text) {
  app.removeAttribute('aria-busy');
  replaceChildren(app, el('div', { class: 'refusal', role: 'alert' },
    el('h1', { text: 'Editor unavailable' }), el('p', { text })));
}

async function boot() {
  let session;
  try {
    session = await Session.connect();
  } catch (error) {
    refuse(error.code === 'protocol' ? error.message : `This page runs only inside the Vantor editor (${error.message}).`);
    return;
  }
  try {
    await loadMetadata();
  } catch (error) {
    refuse(`The module descriptions could not be read (${error.message}).`);
    return;
  }
  window.vantorSession = session; // for people inspecting the page; nothing else reads it
  if (individual) buildIndividual(session, app); else buildRack(session);
  await session.start();
  app.removeAttribute('aria-busy');
  app.dataset.ready = '1';
}

const moduleName = (typeId) => moduleType(typeId)?.name ?? typeId;
const modules = (session) => session.working?.modules ?? [];
const newUuid = () => crypto.randomUUID();

function defaultsOf(typeId) {
  const type = moduleType(typeId);
  return Object.fromEntries((type?.parameters ?? []).map((parameter) => [parameter.id, parameter.default]));
}

export function addModule(session, typeId, at = null) {
  const type = moduleType(typeId);
  if (!type || !type.available) { session.emit('status', { error: `${typeId} cannot be added to the rack.` }); return; }
  const uuid = newUuid();
  session.edit((rack) => {
    const module = { uuid, typeId, bypass: false, parameterSchema: type.parameterSchema, quality: '1x', parameters: defaultsOf(typeId) };
    if (Array.isArray(rack.buses) && rack.buses.length) module.bus = 'main';
    rack.modules.splice(at ?? rack.modules.length, 0, module);
  }, { immediate: true });
  ui.selected = uuid;
}

// ---------------------------------------------------------------- open rack

// The rack is laid out for windows up to this width and zoomed beyond it, with the window (the editor
// stores its zoom as the width / 14.4, so 100 % is 1440 pixels, where text is 13 px and more).
const rackDesignWidth = 1200;
function followWindow() {
  const zoom = Math.max(1, Math.min(2.4, window.innerWidth / rackDesignWidth));
  document.documentElement.style.setProperty('--z', zoom.toFixed(4));
}

function buildRack(session) {
  app.classList.add('rack');
  followWindow();
  window.addEventListener('resize', followWindow);
  const inputMeter = levelMeter('In');
  const outputMeter = levelMeter('Out');
  const presetName = el('div', { class: 'preset-name', id: 'preset-name', title: 'Preset' });
  const presetMark = el('span', { class: 'modified', id: 'preset-modified', text: 'modified', title: 'Changed since the preset was loaded or saved', hidden: true });
  const latency = el('span', { class: 'readout num', id: 'latency' });
  const qualityButtons = ['1x', '2x', '4x'].map((q) => el('button', {
    class: 'btn small', type: 'button', text: q, 'aria-pressed': 'false', dataset: { quality: q },
    title: `Run the rack at ${q} the host rate`,
    onclick: () => session.edit((rack) => { rack.quality = q; }, { immediate: true }),
  }));
  const flag = (key, text, title) => el('button', {
    class: 'btn small', type: 'button', text, 'aria-pressed': 'false', dataset: { flag: key }, title,
    onclick: () => session.edit((rack) => { if (rack[key]) delete rack[key]; else rack[key] = true; }, { immediate: true }),
  });
  const fixedLatency = flag('fixedLatency', 'Fixed latency', 'Report the same latency whatever the modules need');
  const lowLatency = flag('lowLatency', 'Low latency', 'Prefer the modules\' low-latency modes');
  const bypass = el('button', {
    class: 'btn small', type: 'button', text: 'Bypass', 'aria-pressed': 'false', id: 'rack-bypass',
    onclick: () => session.edit((rack) => { rack.bypass = !rack.bypass; }, { immediate: true }),
  });

  const undoButton = el('button', { class: 'btn small icon', type: 'button', text: '↶', id: 'undo', 'aria-label': 'Undo', title: 'Undo (Ctrl+Z)', disabled: true, onclick: () => session.undo() });
  const redoButton = el('button', { class: 'btn small icon', type: 'button', text: '↷', id: 'redo', 'aria-label': 'Redo', title: 'Redo (Ctrl+Shift+Z or Ctrl+Y)', disabled: true, onclick: () => session.redo() });
  session.history.addEventListener('change', () => {
    undoButton.disabled = !session.history.canUndo;
    redoButton.disabled = !session.history.canRedo;
  });

  const topbar = el('header', { class: 'topbar' },
    el('span', { class: 'brand', text: 'Hamper' }), presetName, presetMark,
    el('button', { class: 'btn small', type: 'button', text: 'Import…', id: 'import', onclick: () => importPreset(session) }),
    el('button', { class: 'btn small', type: 'button', text: 'Export…', id: 'export', onclick: () => exportPreset(session) }),
    el('div', { class: 'spacer' }),
    el('div', { class: 'group' }, el('span', { class: 'group-label', text: 'Quality' }), el('div', { class: 'seg', role: 'group', 'aria-label': 'Quality' }, qualityButtons)),
    el('div', { class: 'group' }, fixedLatency, lowLatency, bypass),
    latency,
    el('div', { class: 'io' }, inputMeter.node, outputMeter.node));

  const chain = el('ol', { class: 'chain', id: 'chain', 'aria-label': 'Module chain' });
  const addButton = el('button', {
    class: 'btn small primary', type: 'button', text: '+ Add', id: 'add-module', title: 'Open the module browser (A)',
    onclick: () => togglePalette(session),
  });
  const left = el('section', { class: 'column' },
    el('div', { class: 'section' }, el('h2', {}, el('span', { text: 'Chain' }), el('div', { class: 'group' }, undoButton, redoButton, addButton)), chain,
      el('p', { class: 'hint', text: 'Arrows select · Alt+arrows move · B bypass · Delete removes' })),
    el('div', { class: 'section', id: 'macros-section' }));

  const panel = el('section', { class: 'column', id: 'module-panel', 'aria-label': 'Module' });
  const sideTabs = el('div', { class: 'tabs', role: 'tablist' });
  const sideBody = el('div', { id: 'side-body' });
  const right = el('section', { class: 'column' }, el('div', { class: 'section' }, sideTabs, sideBody));

  const statusDot = el('span', { class: 'dot' });
  const statusText = el('span', { class: 'message', id: 'status-text' });
  const notice = el('span', { class: 'notice', id: 'notice', role: 'status' });
  const tempo = el('span', { class: 'num', id: 'tempo' });
  const statusbar = el('footer', { class: 'statusbar' }, statusDot, statusText, notice, tempo);

  replaceChildren(app, topbar, el('main', { class: 'main' }, left, panel, right), statusbar);

  const sides = [
    ['presets', 'Presets', () => presetsPanel(session)],
    ['routing', 'Routing', () => routingPanel(session)],
    ['automation', 'Automation', () => automationPanel(session, ui.selected)],
    ['links', 'Links', () => linksPanel(session)],
  ];
  let sideView = null;
  const showSide = (key) => {
    ui.side = key;
    for (const button of sideTabs.children) button.setAttribute('aria-selected', String(button.dataset.side === key));
    const entry = sides.find(([k]) => k === key);
    sideView?.dispose?.();
    sideView = entry[2]();
    replaceChildren(sideBody, sideView.node);
  };
  for (const [key, text] of sides) {
    sideTabs.append(el('button', { class: 'btn small', role: 'tab', type: 'button', text, dataset: { side: key }, onclick: () => { showSide(key); session.storeDocument((d) => { d.side = key; }); } }));
  }

  const macros = macrosView(session, { moduleName, selected: () => ui.selected });
  document.getElementById('macros-section').append(macros.node);

  const slotMeters = new Map();
  const renderChain = () => {
    const hadFocus = chain.contains(document.activeElement) && document.activeElement.classList.contains('slot');
    clear(chain);
    slotMeters.clear();
    const list = modules(session);
    if (!list.some((m) => m.uuid === ui.selected)) ui.selected = list[0]?.uuid ?? null;
    if (!list.length) chain.append(el('li', { class: 'empty', text: 'The rack is empty. Add a module to start.' }));
    list.forEach((module, index) => {
      const gr = reductionMeter('GR');
      slotMeters.set(module.uuid, gr);
      const type = moduleType(module.typeId);
      const slot = el('li', {
        class: `slot${module.bypass ? ' bypassed' : ''}`, tabindex: module.uuid === ui.selected ? '0' : '-1',
        role: 'option', 'aria-selected': String(module.uuid === ui.selected), dataset: { uuid: module.uuid, type: module.typeId },
        onclick: () => select(module.uuid),
      },
      el('span', { class: 'index num', text: String(index + 1) }),
      el('span', { class: 'slot-name', text: moduleName(module.typeId) }),
      el('span', { class: 'tools' },
        el('button', { class: 'btn icon small', type: 'button', text: '↑', title: 'Move up', 'aria-label': 'Move up', disabled: index === 0, onclick: (e) => { e.stopPropagation(); move(index, -1); } }),
        el('button', { class: 'btn icon small', type: 'button', text: '↓', title: 'Move down', 'aria-label': 'Move down', disabled: index === list.length - 1, onclick: (e) => { e.stopPropagation(); move(index, 1); } }),
        el('button', { class: 'btn icon small', type: 'button', text: 'B', title: 'Bypass', 'aria-label': 'Bypass', 'aria-pressed': String(!!module.bypass), dataset: { action: 'bypass' }, onclick: (e) => { e.stopPropagation(); toggleBypass(index); } }),
        el('button', { class: 'btn icon small danger', type: 'button', text: '×', title: 'Remove', 'aria-label': 'Remove', dataset: { action: 'remove' }, onclick: (e) => { e.stopPropagation(); remove(index); } })),
      gr.node,
      type && !type.engine ? el('span', { class: 'note', text: 'Engine not built yet: the rack is silent while it is here.' }) : null);
      chain.append(slot);
    });
    if (hadFocus) chain.querySelector('[aria-selected="true"]')?.focus();
  };
  const move = (index, by) => session.edit((rack) => {
    const [module] = rack.modules.splice(index, 1);
    rack.modules.splice(Math.max(0, Math.min(rack.modules.length, index + by)), 0, module);
  }, { immediate: true });
  const toggleBypass = (index) => session.edit((rack) => { rack.modules[index].bypass = !rack.modules[index].bypass; }, { immediate: true });
  const remove = (index) => session.edit((rack) => {
    const [gone] = rack.modules.splice(index, 1);
    if (Array.isArray(rack.routes)) rack.routes = rack.routes.filter((r) => r.sourceId !== gone.uuid);
    for (const bus of rack.buses ?? []) if (bus.ducking?.sourceId === gone.uuid) delete bus.ducking;
  }, { immediate: true });
  const select = (uuid) => {
    ui.selected = uuid;
    renderChain();
    renderPanel(true);
    chain.querySelector(`[data-uuid="${CSS.escape(uuid)}"]`)?.focus();
    session.storeDocument((d) => { d.selected = uuid; });
    if (ui.side === 'automation') showSide('automation');
  };
  chain.addEventListener('keydown', (e) => {
    const list = modules(session);
    const index = list.findIndex((m) => m.uuid === ui.selected);
    if (index < 0) return;
    if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      const by = e.key === 'ArrowUp' ? -1 : 1;
      if (e.altKey) { move(index, by); return; }
      const next = list[index + by];
      if (next) select(next.uuid);
    } else if (e.key === 'b' || e.key === 'B') { e.preventDefault(); toggleBypass(index); }
    else if (e.key === 'Delete' || e.key === 'Backspace') { e.preventDefault(); remove(index); }
    else if (e.key === 'Enter') { e.preventDefault(); panel.querySelector('[tabindex="0"], select, button')?.focus(); }
  });
  document.addEventListener('keydown', (e) => {
    // Text fields keep their own undo; everywhere else the keys step through the rack's edits.
    const typing = e.target.closest?.('input[type="text"], input[type="search"], input:not([type]), textarea');
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !typing) {
      const key = e.key.toLowerCase();
      if (key === 'z' && !e.shiftKey) { e.preventDefault(); session.undo(); return; }
      if ((key === 'z' && e.shiftKey) || key === 'y') { e.preventDefault(); session.redo(); return; }
    }
    if (e.target.closest?.('input, select, textarea')) return;
    if ((e.key === 'a' || e.key === 'A') && !e.ctrlKey && !e.metaKey && !e.altKey) { e.preventDefault(); togglePalette(session); }
  });

  const renderPanel = (force = false) => {
    const module = modules(session).find((m) => m.uuid === ui.selected);
    const key = module ? `${module.uuid}:${module.typeId}` : '';
    if (!force && key === ui.panelKey) { updatePanelValues(module); return; }
    ui.panelKey = key;
    dropDisplays();
    clear(panel);
    ui.controls.clear();
    if (!module) { panel.append(el('p', { class: 'hint', text: 'Select a module in the chain, or add one.' })); return; }
    append(panel, modulePanel(session, module));
  };

  const renderTop = () => {
    const rack = session.working ?? {};
    const state = session.state ?? {};
    presetName.textContent = typeof rack.uiState?.name === 'string' && rack.uiState.name ? rack.uiState.name : 'Untitled rack';
    presetMark.hidden = !presetModified(session);
    for (const button of qualityButtons) button.setAttribute('aria-pressed', String((rack.quality ?? '1x') === button.dataset.quality));
    fixedLatency.setAttribute('aria-pressed', String(!!rack.fixedLatency));
    lowLatency.setAttribute('aria-pressed', String(!!rack.lowLatency));
    bypass.setAttribute('aria-pressed', String(!!rack.bypass));
    const samples = state.latencySamples ?? 0;
    const rate = state.sampleRate || 0;
    replaceChildren(latency, el('span', { class: 'readout-label', text: 'Latency ' }), el('b', { text: `${samples} smp` }), rate ? ` (${(samples * 1000 / rate).toFixed(1)} ms)` : '');
    statusDot.className = `dot${state.globalBypass || state.forcedBypass ? ' bypass' : state.ready ? ' ready' : ''}`;
    statusText.textContent = state.message === missingEngine ? `Last rack change refused: ${missingEngine}.` : state.message ?? '';
    statusText.classList.toggle('refused', state.message === missingEngine);
    statusText.title = state.message ?? '';
  };

  const renderAll = () => { renderTop(); renderChain(); renderPanel(); macros.refresh(); sideView?.refresh?.(); };
  session.addEventListener('state', (e) => {
    if (e.detail.changed) {
      const doc = session.document;
      if (doc && typeof doc === 'object') {
        if (typeof doc.selected === 'string' && !ui.selectedFromDoc) { ui.selected = doc.selected; ui.selectedFromDoc = true; }
        if (typeof doc.side === 'string' && !ui.sideFromDoc && sides.some(([k]) => k === doc.side)) { ui.sideFromDoc = true; showSide(doc.side); }
      }
      renderAll();
    } else renderTop();
  });
  session.addEventListener('working', () => { renderTop(); renderChain(); renderPanel(); macros.refresh(); });
  session.addEventListener('meters', (e) => {
    const m = e.detail;
    inputMeter.set(m.inputChannelPeaks);
    outputMeter.set(m.outputChannelPeaks);
    for (const entry of m.modules ?? []) slotMeters.get(entry.uuid)?.set(entry.gainReductionDb);
    tempo.textContent = Number.isFinite(m.tempoBpm) ? `${m.tempoBpm.toFixed(1)} BPM${m.tempoFromHost ? '' : ' (own)'}` : '';
    macros.meters(m);
    sideView?.meters?.(m);
    ui.displays?.meters(m);
  });
  session.addEventListener('connection', (e) => {
    const lost = !e.detail.connected;
    app.dataset.connection = lost ? 'lost' : 'live';
    if (lost) {
      inputMeter.clear();
      outputMeter.clear();
      for (const meter of slotMeters.values()) meter.set(0);
      statusDot.className = 'dot lost';
      statusText.textContent = 'Disconnected from the plug-in: meters stopped. Reconnecting…';
      statusText.classList.add('refused');
    } else renderTop();
  });
  session.addEventListener('status', (e) => {
    const { error, notice: text, warning } = e.detail;
    if (error) { notice.className = 'error'; notice.textContent = explainRefusal(error, e.detail.attempted, session.state?.activeRequest); notice.title = notice.textContent; }
    else if (warning) { notice.className = 'warning'; notice.textContent = warning; notice.title = warning; }
    else if (text) { notice.className = 'notice'; notice.textContent = text; }
    else if (e.detail.applied) { notice.textContent = ''; }
  });

  session.host.on('vantorPaletteAction', (payload) => {
    if (payload?.action === 'add' && typeof payload.value === 'string') addModule(session, payload.value);
    if (payload?.action === 'closed') { ui.paletteOpen = false; addButton.setAttribute('aria-expanded', 'false'); if (payload.restore) addButton.focus(); }
  });
  ui.addButton = addButton;
  showSide(ui.side);
  renderAll();
}

// The processor's refusal of a rack holding a type whose engine this build does not have yet.
export const missingEngine = 'Registry has no matching engine factory';

/** A refusal in words that name what was refused; other refusals are shown as the processor wrote them. */
export function explainRefusal(message, attempted, running) {
  if (message !== missingEngine) return message;
  const had = new Set((running?.modules ?? []).map((m) => m.typeId));
  const tried = [...new Set((attempted?.modules ?? []).map((m) => m.typeId))];
  const missing = tried.filter((t) => moduleType(t) && !moduleType(t).engine);
  const named = (missing.length ? missing : tried.filter((t) => !had.has(t))).map(moduleName);
  const who = named.length ? named.join(', ') : 'A module of this rack';
  return `${who} cannot run yet: ${named.length > 1 ? 'their engines are' : 'its engine is'} not built into this version, so the rack was left as it was (${missingEngine}).`;
}

function togglePalette(session) {
  if (!session.sideBrowser) return;
  ui.paletteOpen = !ui.paletteOpen;
  ui.addButton?.setAttribute('aria-expanded', String(ui.paletteOpen));
  session.host.emit('vantorPaletteToggle', { toggle: true });
}

function groupParameters(type) {
  const groups = new Map();
  for (const parameter of type.parameters) {
    const cut = parameter.id.lastIndexOf('.');
    const key = cut > 0 ? parameter.id.slice(0, cut) : '';
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(parameter);
  }
  return [...groups.entries()];
}

const groupTitle = (key) => key.split('.').map((part) => (/^\d+$/.test(part) ? part : part[0].toUpperCase() + part.slice(1))).join(' ');

/** Every parameter of a module as a control, grouped by the layout's id prefixes. */
function modulePanel(session, module, { compact = false } = {}) {
  const type = moduleType(module.typeId);
  const nodes = [];
  if (!compact) {
    nodes.push(el('div', { class: 'panel-head' },
      el('h1', { text: moduleName(module.typeId) }),
      el('span', { class: 'summary', text: type?.role ?? '' }),
      type?.keyInput ? keySourceChoice(session, module) : null));
  }
  if (!type) { nodes.push(el('p', { class: 'hint', text: `No description for ${module.typeId}.` })); return nodes; }
  if (type.displays?.includes('ir-library') && !compact) nodes.push(impulsePanel(session, module).node);
  if (!compact) {
    ui.displays = moduleDisplays(session, module);
    if (ui.displays) nodes.push(ui.displays.node);
  }
  const groups = groupParameters(type);
  const makeGrid = (parameters) => {
    const grid = el('div', { class: 'params' });
    for (const spec of parameters) {
      const value = typeof module.parameters?.[spec.id] === 'number' ? module.parameters[spec.id] : spec.default;
      const control = parameterControl(spec, value, {
        change: (v, final) => session.edit((rack) => {
          const target = rack.modules.find((m) => m.uuid === module.uuid);
          if (target) target.parameters[spec.id] = v;
        }, { immediate: final }),
        gesture: (phase, v) => session.call({ op: 'parameter-gesture', uuid: module.uuid, parameter: spec.id, phase, value: v, stateRevision: session.revision }),
      });
      ui.controls.set(spec.id, control);
      grid.append(control.node);
    }
    return grid;
  };
  // Many numbered groups (an equaliser's bands): a band list and the chosen band's controls, the
  // other groups folded.
  ui.bands?.dispose();
  ui.bands = null;
  const banded = compact ? null : numberedGroups(groups);
  groups.forEach(([key, parameters], index) => {
    const inBands = banded?.list.some((band) => band.key === key);
    if (inBands) {
      if (!ui.bands) {
        ui.bands = bandPanel(session, module, banded, makeGrid);
        nodes.push(el('div', { class: 'param-group' }, ui.bands.node));
      }
      return;
    }
    const grid = makeGrid(parameters);
    if (!key || compact) nodes.push(el('div', { class: 'param-group' }, grid));
    else nodes.push(el('details', { class: 'param-group', open: !banded && index < 3 }, el('summary', { text: groupTitle(key) }), grid));
  });
  return nodes;
}

/** Which signal drives a keyed module's detector: its own input, or the rack's sidechain input. */
function keySourceChoice(session, module) {
  const select = el('select', { class: 'field key-source', id: 'key-source', 'aria-label': 'Key source',
    title: 'What the detector listens to' },
  el('option', { value: 'self', text: 'Key: own input' }), el('option', { value: 'external', text: 'Key: sidechain input' }));
  select.value = module.key === 'external' ? 'external' : 'self';
  select.addEventListener('change', () => session.edit((rack) => {
    const target = rack.modules.find((m) => m.uuid === module.uuid);
    if (!target) return;
    if (select.value === 'external') target.key = 'external'; else delete target.key;
  }, { immediate: true }));
  return select;
}

function dropDisplays() {
  ui.displays?.dispose();
  ui.displays = null;
}

function updatePanelValues(module) {
  if (!module) return;
  ui.displays?.module(module);
  ui.bands?.update(module);
  const keySource = document.getElementById('key-source');
  if (keySource && document.activeElement !== keySource) keySource.value = module.key === 'external' ? 'external' : 'self';
  for (const [id, control] of ui.controls) {
    const value = module.parameters?.[id];
    if (typeof value === 'number' && !control.focusTarget.matches(':active')) control.update(value);
  }
}

function linksPanel(session) {
  const scope = el('input', { class: 'field', type: 'text', maxlength: '32', id: 'link-scope', placeholder: 'No link scope', 'aria-label': 'Link scope' });
  const members = el('p', { class: 'hint', id: 'link-members' });
  const refresh = () => { if (document.activeElement !== scope) scope.value = session.working?.linkScope ?? ''; };
  scope.addEventListener('change', () => {
    const value = scope.value.trim();
    session.edit((rack) => { if (value) rack.linkScope = value; else delete rack.linkScope; }, { immediate: true });
  });
  refresh();
  return {
    node: el('div', {}, el('h2', { text: 'Instance links' }),
      el('p', { class: 'hint', text: 'Instances with the same scope share linked modules (key and group links set in each module).' }),
      scope, members),
    refresh,
    meters(m) {
      const linked = (m.modules ?? []).filter((entry) => Number.isFinite(entry.members) && entry.members > 0);
      members.textContent = linked.length ? linked.map((entry) => `${moduleName(entry.typeId)}: ${entry.members} instance(s)`).join(' · ') : '';
    },
  };
}

boot();
export { moduleTypes };
