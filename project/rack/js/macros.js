// The four rack macros: each moves up to 64 targets, module parameters or bus levels. The macro value is a host parameter
// ("macro-set"); names and targets live in the rack's UiState, so editing them is an edit of the rack
// document. A new target keeps its parameter where it is: its middle anchor is the parameter's value
// and sits at the macro's current position; its ends span the parameter's whole range until changed.
import { el } from './dom.js';
import { moduleType, valueText } from './meta.js';
import { busList } from './routing.js';

export const maxTargets = 64;
const percent = (v) => `${Math.round(v * 100)}%`;
// A bus-level target maps the macro's 0..1 onto -60..+6 dB.
const busDb = (v) => v * 66 - 60;
const busDbText = (v) => `${busDb(v) > 0 ? '+' : ''}${busDb(v).toFixed(1)} dB`;
const isBusTarget = (binding) => typeof binding.busId === 'string' && binding.busId !== 'main' && binding.parameter === 'gainDb';
/** Buses a macro can move: those of the graph, but the main one. */
const targetBuses = (rack) => busList(rack).filter((b) => !b.pending && b.bus.id !== 'main');

function macroEntries(rack) {
  const ui = rack.uiState && typeof rack.uiState === 'object' ? rack.uiState : (rack.uiState = {});
  const list = Array.isArray(ui.macros) ? ui.macros : [];
  while (list.length < 4) list.push({ name: '', bindings: [] });
  for (const entry of list) if (!Array.isArray(entry.bindings)) entry.bindings = [];
  ui.macros = list;
  return list;
}

const macrosOf = (rack) => {
  const list = Array.isArray(rack?.uiState?.macros) ? rack.uiState.macros : [];
  return [0, 1, 2, 3].map((i) => ({ name: typeof list[i]?.name === 'string' ? list[i].name : '', bindings: Array.isArray(list[i]?.bindings) ? list[i].bindings : [] }));
};

export function macrosView(session, { moduleName, selected }) {
  const values = [0.5, 0.5, 0.5, 0.5];
  let open = -1;
  const node = el('div', { id: 'macros' });

  const targetRow = (index, binding, at) => {
    const bus = isBusTarget(binding) ? busList(session.working).find((b) => b.bus.id === binding.busId) : null;
    const module = bus ? null : session.working?.modules?.find((m) => m.uuid === binding.moduleUuid);
    const spec = module ? moduleType(module.typeId)?.byId.get(binding.parameter) : null;
    const label = isBusTarget(binding) ? `Bus ${bus?.name ?? binding.busId} · Level`
      : module ? `${moduleName(module.typeId)} · ${spec?.name ?? binding.parameter}` : `Missing module · ${binding.parameter}`;
    const show = (v) => (isBusTarget(binding) ? busDbText(v) : spec ? valueText(spec, v) : percent(v));
    const anchors = Array.isArray(binding.anchorsNormalized) ? binding.anchorsNormalized : [0, 0.5, 1];
    const end = (which, text) => {
      const input = el('input', { type: 'range', min: '0', max: '1', step: '0.001', value: String(anchors[which]), 'aria-label': `${label} at macro ${text}` });
      const readout = el('span', { class: 'val num', text: show(anchors[which]) });
      input.addEventListener('input', () => { readout.textContent = show(Number(input.value)); });
      input.addEventListener('change', () => session.edit((rack) => {
        const target = macroEntries(rack)[index].bindings[at];
        if (target) target.anchorsNormalized[which] = Number(input.value);
      }, { immediate: true }));
      return el('div', { class: 'mini' }, el('span', { class: 'label', text: text }), input, readout);
    };
    return el('li', { class: 'target', dataset: { target: isBusTarget(binding) ? `bus:${binding.busId}` : `${binding.moduleUuid}:${binding.parameter}` } },
      el('div', { class: 'bus-head' }, el('span', { class: 'bus-name', text: label, title: label }),
        el('button', { class: 'btn icon small danger', type: 'button', text: '×', 'aria-label': `Remove ${label} from macro ${index + 1}`,
          onclick: () => session.edit((rack) => { macroEntries(rack)[index].bindings.splice(at, 1); }, { immediate: true }) })),
      end(0, 'At 0%'), end(2, 'At 100%'));
  };

  const editor = (index, macro) => {
    const name = el('input', { class: 'field', type: 'text', maxlength: '40', value: macro.name, placeholder: `Macro ${index + 1}`, 'aria-label': `Name of macro ${index + 1}`, id: `macro-name-${index}` });
    name.addEventListener('change', () => session.edit((rack) => { macroEntries(rack)[index].name = name.value.trim().slice(0, 40); }, { immediate: true }));
    const modules = session.working?.modules ?? [];
    const buses = targetBuses(session.working);
    const moduleSelect = el('select', { class: 'field', 'aria-label': 'Target module or bus', id: `macro-module-${index}` },
      modules.map((m, i) => el('option', { value: m.uuid, text: `${i + 1}. ${moduleName(m.typeId)}` })),
      buses.map((b) => el('option', { value: `bus:${b.bus.id}`, text: `Bus ${b.name}` })));
    const parameterSelect = el('select', { class: 'field', 'aria-label': 'Target parameter', id: `macro-parameter-${index}` });
    const chosenBus = () => (moduleSelect.value.startsWith('bus:') ? moduleSelect.value.slice(4) : null);
    const fillParameters = () => {
      const busId = chosenBus();
      if (busId !== null) {
        const taken = macro.bindings.some((b) => isBusTarget(b) && b.busId === busId);
        parameterSelect.replaceChildren(...(taken ? [] : [el('option', { value: 'gainDb', text: 'Level' })]));
        return;
      }
      const module = modules.find((m) => m.uuid === moduleSelect.value);
      const taken = new Set(macro.bindings.filter((b) => b.moduleUuid === moduleSelect.value).map((b) => b.parameter));
      parameterSelect.replaceChildren(...(moduleType(module?.typeId)?.parameters ?? [])
        .filter((p) => !taken.has(p.id)).map((p) => el('option', { value: p.id, text: p.name })));
    };
    moduleSelect.addEventListener('change', fillParameters);
    if (modules.some((m) => m.uuid === selected())) moduleSelect.value = selected();
    fillParameters();
    const full = macro.bindings.length >= maxTargets;
    const add = el('button', { class: 'btn small primary', type: 'button', text: '+ Target', id: `macro-add-${index}`, disabled: !(modules.length || buses.length) || full,
      title: full ? `A macro drives at most ${maxTargets} targets` : 'Add the chosen parameter or bus level to this macro',
      onclick: () => {
        const position = Math.min(99, Math.max(1, Math.round(values[index] * 100)));
        const busId = chosenBus();
        if (busId !== null) {
          if (!parameterSelect.value) return;
          const bus = buses.find((b) => b.bus.id === busId)?.bus;
          const current = Math.min(1, Math.max(0, ((bus?.gainDb ?? 0) + 60) / 66));
          session.edit((rack) => {
            macroEntries(rack)[index].bindings.push({ busId, parameter: 'gainDb', anchorsNormalized: [0, current, 1], defaultPosition: position, interpolation: 'linear' });
          }, { immediate: true });
          return;
        }
        const uuid = moduleSelect.value;
        const parameter = parameterSelect.value;
        const module = session.working?.modules?.find((m) => m.uuid === uuid);
        const spec = moduleType(module?.typeId)?.byId.get(parameter);
        if (!spec) return;
        const current = typeof module.parameters?.[parameter] === 'number' ? module.parameters[parameter] : spec.default;
        session.edit((rack) => {
          macroEntries(rack)[index].bindings.push({ moduleUuid: uuid, parameter, anchorsNormalized: [0, current, 1], defaultPosition: position,
            interpolation: spec.steps >= 2 ? 'discrete' : 'linear' });
        }, { immediate: true });
      } });
    return el('div', { class: 'macro-editor', id: `macro-editor-${index}` },
      name,
      el('ul', { class: 'targets' }, macro.bindings.length ? macro.bindings.map((b, at) => targetRow(index, b, at))
        : el('li', { class: 'hint', text: 'No targets yet.' })),
      el('div', { class: 'row' }, moduleSelect, el('span')), el('div', { class: 'row' }, parameterSelect, add));
  };

  const rows = [];
  const render = () => {
    const macros = macrosOf(session.working);
    rows.length = 0;
    node.replaceChildren(el('h2', { text: 'Macros' }));
    macros.forEach((macro, index) => {
      const name = el('span', { class: 'label', text: macro.name || `M${index + 1}`, title: macro.name || `Macro ${index + 1}` });
      const input = el('input', { type: 'range', min: '0', max: '1', step: '0.001', value: String(values[index]), 'aria-label': `Macro ${index + 1}` });
      const readout = el('span', { class: 'val num', text: percent(values[index]) });
      input.addEventListener('input', () => {
        values[index] = Number(input.value);
        readout.textContent = percent(values[index]);
        session.call({ op: 'macro-set', index, value: values[index] });
      });
      const edit = el('button', { class: 'btn icon small', type: 'button', text: String(macro.bindings.length), 'aria-expanded': String(open === index),
        'aria-label': `Targets of macro ${index + 1}`, title: `${macro.bindings.length} target(s): edit`, dataset: { action: 'targets' },
        onclick: () => { open = open === index ? -1 : index; render(); node.querySelector(`[data-macro="${index}"] [data-action="targets"]`)?.focus(); } });
      const row = el('div', { class: 'mini macro', dataset: { macro: String(index) } }, name, input, readout, edit);
      rows.push({ name, input, readout });
      node.append(row);
      if (open === index) node.append(editor(index, macro));
    });
  };
  let shownKey = '';
  const refresh = () => {
    const key = JSON.stringify([macrosOf(session.working), open, (session.working?.modules ?? []).map((m) => m.uuid),
      targetBuses(session.working).map((b) => [b.bus.id, b.name])]);
    if (key === shownKey || node.contains(document.activeElement) && document.activeElement.matches('input[type="text"], input[type="range"]')) return;
    shownKey = key;
    render();
  };
  render();
  return {
    node,
    refresh,
    meters(m) {
      (m.macros ?? []).forEach((macro, index) => {
        const row = rows[index];
        if (!row || !Number.isFinite(macro.value)) return;
        values[index] = macro.value;
        if (document.activeElement !== row.input) {
          row.input.value = String(macro.value);
          row.readout.textContent = percent(macro.value);
        }
        row.name.title = `${macro.name || `Macro ${index + 1}`}: ${macro.bindings ?? 0} binding(s) running`;
      });
    },
  };
}
