// A single-module product's editor: one module filling a window of fixed shape, either the collapsed
// strip or the expanded view with the module's displays. The window keeps its aspect ratio, so the
// page is laid out once in design units and scaled with the window width; every control stays in view
// at every size. When a module has more controls than a view holds, its layout groups become pages.
import { el, replaceChildren } from './dom.js';
import { moduleType } from './meta.js';
import { levelMeter, reductionMeter } from './meters.js';
import { parameterControl } from './controls.js';
import { moduleDisplays } from './displays.js';
import { presetBar } from './presetbar.js';

// Which modules show gain reduction in the strip: those whose description declares the display.
const displayFits = (type, kind) => Array.isArray(type.displays) && type.displays.includes(kind);

/** The window width at which the page shows at 100 %: the width the editor opens at. */
export const designWidth = 1024;

/** Scale of the page: the window's width against the design width (the window keeps its aspect). */
function applyScale() {
  const scale = Math.min(2, Math.max(0.5, window.innerWidth / designWidth));
  document.documentElement.style.setProperty('--s', scale.toFixed(4));
  return scale;
}

const groupTitle = (key) => (key ? key.split('.').map((part) => (/^\d+$/.test(part) ? part : part[0].toUpperCase() + part.slice(1))).join(' ') : 'Main');

/** The layout's groups (parameter id prefixes), in layout order. */
export function layoutGroups(type) {
  const groups = new Map();
  for (const parameter of type.parameters) {
    const cut = parameter.id.lastIndexOf('.');
    const key = cut > 0 ? parameter.id.slice(0, cut) : '';
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(parameter);
  }
  return [...groups.entries()].map(([key, parameters]) => ({ key, title: groupTitle(key), parameters }));
}

/** Groups packed into pages of at most capacity controls; a larger group is cut into numbered parts. */
function paginate(groups, capacity) {
  const pages = [];
  for (const group of groups) {
    const parts = Math.ceil(group.parameters.length / capacity);
    for (let p = 0; p < parts; p += 1) {
      const slice = group.parameters.slice(p * capacity, (p + 1) * capacity);
      const last = pages[pages.length - 1];
      // Small neighbours share a page, so a module of one small group and a few others stays on one.
      if (parts === 1 && last && !last.split && last.parameters.length + slice.length <= capacity) {
        last.title = `${last.title} · ${group.title}`;
        last.groups.push({ title: group.title, parameters: slice });
        last.parameters.push(...slice);
      } else {
        const title = parts > 1 ? `${group.title} ${p + 1}/${parts}` : group.title;
        pages.push({ title, split: parts > 1, groups: [{ title: group.title, parameters: slice }], parameters: [...slice] });
      }
    }
  }
  return pages;
}

// Compact cells are taken only while they keep every name whole; else pages of full cells read better.
const namesCut = (node) => [...node.querySelectorAll('.param .name')].some((name) => name.scrollWidth > name.clientWidth + 1);
const overflows = (node) => node.scrollHeight > node.clientHeight + 1 || node.scrollWidth > node.clientWidth + 1;

export function buildIndividual(session, app) {
  app.classList.add('individual', 'collapsed');
  applyScale();
  const inputMeter = levelMeter('In');
  const outputMeter = levelMeter('Out');
  const gr = reductionMeter('GR');
  const title = el('span', { class: 'brand', id: 'product-name' });
  const expand = el('button', { class: 'btn small', type: 'button', id: 'expand', text: 'Expand', 'aria-pressed': 'false',
    title: 'Show every control with the module\'s displays' });
  const notice = el('span', { class: 'notice', id: 'notice', role: 'status' });
  const body = el('main', { class: 'single', id: 'module-panel' });
  const presets = presetBar(session, { within: app });
  const meters = el('div', { class: 'io' }, gr.node, inputMeter.node, outputMeter.node);
  const strip = el('header', { class: 'strip' }, title, presets.node, expand, notice, meters);
  replaceChildren(app, strip, body, presets.overlay);

  const view = {
    expanded: false,
    module: null,        // the module shown (uuid:type)
    controls: new Map(), // parameter id -> control
    displays: null,
    page: 0,
    layout: null,        // the configuration that fits: {cells, paged, pages}
  };

  const setExpanded = async (value) => {
    const reply = await session.call({ op: 'individual-view', expanded: value });
    if (!reply.ok) return;
    view.expanded = value;
    app.classList.toggle('collapsed', !value);
    app.classList.toggle('expanded', value);
    expand.textContent = value ? 'Collapse' : 'Expand';
    expand.title = value ? 'Back to the strip of controls' : 'Show every control with the module\'s displays';
    expand.setAttribute('aria-pressed', String(value));
    view.page = 0;
    layout();
    session.storeDocument((d) => { d.expanded = value; });
  };
  expand.addEventListener('click', () => setExpanded(!view.expanded));

  const moduleNow = () => session.working?.modules?.[0] ?? null;

  /** Controls for the module's parameters, made once per module and moved between layouts. */
  const makeControls = (module, type) => {
    view.controls.clear();
    const titles = new Map(layoutGroups(type).flatMap((group) => group.parameters.map((p) => [p.id, group.key ? group.title : ''])));
    for (const spec of type.parameters) {
      const value = typeof module.parameters?.[spec.id] === 'number' ? module.parameters[spec.id] : spec.default;
      // Inside a group's section or page its title need not repeat: "Voice 2 Gain" shows as "Gain".
      const prefix = titles.get(spec.id);
      const short = prefix && spec.name.toLowerCase().startsWith(`${prefix.toLowerCase()} `) ? spec.name.slice(prefix.length + 1) : spec.name;
      const control = parameterControl({ ...spec, name: short }, value, {
        change: (v, final) => session.edit((rack) => {
          const target = rack.modules.find((m) => m.uuid === module.uuid);
          if (target) target.parameters[spec.id] = v;
        }, { immediate: final }),
        gesture: (phase, v) => session.call({ op: 'parameter-gesture', uuid: module.uuid, parameter: spec.id, phase, value: v, stateRevision: session.revision }),
      });
      const name = control.node.querySelector('.name');
      if (name) name.title = spec.name;
      control.focusTarget.setAttribute('aria-label', spec.name);
      view.controls.set(spec.id, control);
    }
  };

  const grid = (parameters, columns) => {
    const node = el('div', { class: 'ctl-grid' }, parameters.map((spec) => view.controls.get(spec.id).node));
    if (columns) node.style.gridTemplateColumns = `repeat(${columns}, minmax(var(--cell-min), 1fr))`;
    return node;
  };

  const pageTabs = (pages) => el('div', { class: 'pages', role: 'tablist', 'aria-label': 'Control pages' },
    pages.map((page, index) => el('button', {
      class: 'btn small', type: 'button', role: 'tab', text: page.title, dataset: { page: String(index) },
      'aria-selected': String(index === view.page),
      onclick: () => { view.page = index; layout({ keep: true }); session.storeDocument((d) => { d.page = index; }); },
    })));

  /** One try at laying the module out; reports whether every shown control fits. */
  const tryLayout = (type, groups, config) => {
    body.dataset.cells = config.cells;
    body.dataset.size = config.large ? 'large' : 'standard';
    body.dataset.paged = String(!!config.paged);
    const all = type.parameters;
    if (!view.expanded) {
      const rows = config.cells === 'compact' ? 3 : 2;
      let shown = all;
      let tabs = null;
      if (config.paged) {
        // The page holds as many columns as the width gives at the smallest cell.
        const cellProbe = el('div', { class: 'cell-probe' });
        const probe = el('div', { class: 'ctl-area' }, el('div', { class: 'pages' }, el('button', { class: 'btn small', text: 'Voice 1 2/2' })),
          el('div', { class: 'ctl-grid' }, cellProbe));
        replaceChildren(body, probe);
        const cell = cellProbe.getBoundingClientRect().width || 90;
        const gap = parseFloat(getComputedStyle(probe.lastChild).columnGap) || 0;
        const free = probe.lastChild.getBoundingClientRect().width;
        const capacity = Math.max(1, Math.floor((free + gap) / (cell + gap))) * rows;
        config.pages = paginate(groups, capacity);
        view.page = Math.min(view.page, config.pages.length - 1);
        shown = config.pages[view.page].parameters;
        tabs = pageTabs(config.pages);
      }
      const area = el('div', { class: 'ctl-area' }, tabs, grid(shown, Math.ceil(shown.length / rows)));
      replaceChildren(body, area);
      return !overflows(body) && !overflows(area.lastChild) && (config.cells !== 'compact' || !namesCut(area));
    }
    const sections = (list) => list.map((group) => el('section', { class: 'ctl-group', dataset: { group: group.title } },
      list.length > 1 || groups.length > 1 ? el('h2', { text: group.title }) : null, grid(group.parameters)));
    let content;
    if (config.paged) {
      config.pages = groups.map((group) => ({ title: group.title, groups: [group], parameters: group.parameters }));
      view.page = Math.min(view.page, config.pages.length - 1);
      content = [pageTabs(config.pages), ...sections(config.pages[view.page].groups)];
    } else content = sections(groups);
    const controlsArea = el('div', { class: 'ctl-area' }, content);
    const side = el('aside', { class: 'display-area', 'aria-label': 'Displays' });
    if (view.displays) side.append(view.displays.node);
    replaceChildren(body, controlsArea, view.displays ? side : null);
    body.classList.toggle('no-displays', !view.displays);
    return !overflows(controlsArea);
  };

  // In the strip compact cells must keep names whole; the expanded view rather shows everything at once.
  const stripConfigs = [{ cells: 'normal' }, { cells: 'compact' }, { cells: 'normal', paged: true }, { cells: 'compact', paged: true }];
  const expandedConfigs = [{ cells: 'normal', large: true }, { cells: 'normal' }, { cells: 'compact' }, { cells: 'normal', paged: true }, { cells: 'compact', paged: true }];

  /** Lays the module out in the first configuration in which everything shown fits the window. */
  const layout = ({ keep = false } = {}) => {
    applyScale();
    const module = moduleNow();
    const type = module ? moduleType(module.typeId) : null;
    title.textContent = type?.name ?? module?.typeId ?? '';
    if (!module || !type) { replaceChildren(body, el('p', { class: 'hint', text: module ? `No description for ${module.typeId}.` : '' })); return; }
    const key = `${module.uuid}:${module.typeId}`;
    if (key !== view.module) {
      view.module = key;
      // Another module (a preset brings its own): the displays ask about the new one.
      view.displays?.dispose();
      view.displays = null;
      makeControls(module, type);
      gr.node.hidden = !displayFits(type, 'reduction');
      presets.module(type);
    }
    const wantDisplays = view.expanded;
    if (!wantDisplays && view.displays) { view.displays.dispose(); view.displays = null; }
    if (wantDisplays && !view.displays) view.displays = moduleDisplays(session, module);
    const groups = layoutGroups(type);
    const all = view.expanded ? expandedConfigs : stripConfigs;
    // Another page of the same layout: the fit found for this size stands.
    const configs = keep && all.includes(view.layout) ? [view.layout] : all;
    for (const config of configs) {
      if (tryLayout(type, groups, { ...config }) || config === configs[configs.length - 1]) {
        view.layout = config;
        break;
      }
    }
    body.dataset.fit = String(all.indexOf(view.layout));
    app.dataset.laidOut = `${window.innerWidth}x${window.innerHeight}`;
  };

  const updateValues = () => {
    const module = moduleNow();
    if (!module) return;
    view.displays?.module(module);
    for (const [id, control] of view.controls) {
      const value = module.parameters?.[id];
      if (typeof value === 'number' && !control.focusTarget.matches(':active')) control.update(value);
    }
    presets.refresh();
  };

  const render = () => {
    const module = moduleNow();
    const key = module ? `${module.uuid}:${module.typeId}` : '';
    if (key !== view.module) layout(); else updateValues();
  };

  let resizeTimer = null;
  window.addEventListener('resize', () => {
    applyScale();
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(layout, 60);
  });

  let restored = false;
  session.addEventListener('state', () => {
    if (!restored) {
      restored = true;
      const doc = session.document;
      if (Number.isInteger(doc?.page)) view.page = Math.max(0, doc.page);
      if (doc?.expanded === true) setExpanded(true);
    }
    render();
  });
  session.addEventListener('working', render);
  session.addEventListener('meters', (e) => {
    inputMeter.set(e.detail.inputChannelPeaks);
    outputMeter.set(e.detail.outputChannelPeaks);
    gr.set(e.detail.modules?.[0]?.gainReductionDb);
    view.displays?.meters(e.detail);
  });
  session.addEventListener('status', (e) => {
    const { error, notice: text } = e.detail;
    if (error) { notice.className = 'notice error'; notice.textContent = error; }
    else if (text) { notice.className = 'notice good'; notice.textContent = text; }
    else return;
    notice.title = notice.textContent;
  });
}
