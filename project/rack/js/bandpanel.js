// A module with many numbered parameter groups ("band.1" ... "band.24") shows them as a band list and
// the chosen band's controls, not as a wall of cards. The choice follows the display: picking a band on
// the curve picks it here, and the other way round ("band-select" on the session).
import { el } from './dom.js';
import { valueText } from './meta.js';

const numbered = /^([a-z]+)\.(\d+)$/i;
/** Fields a row summarises, in order, when the group has them; else its first non-switch fields. */
const summaryFields = ['shape', 'frequency', 'gain'];

/** Numbered groups worth a list: four or more of one stem. */
export function numberedGroups(groups) {
  const byStem = new Map();
  for (const [key, parameters] of groups) {
    const match = numbered.exec(key);
    if (!match) continue;
    if (!byStem.has(match[1])) byStem.set(match[1], []);
    byStem.get(match[1]).push({ key, number: Number(match[2]), parameters });
  }
  const [stem, list] = [...byStem.entries()].sort((a, b) => b[1].length - a[1].length)[0] ?? [];
  return list && list.length >= 4 ? { stem, list } : null;
}

/** makeGrid(parameters) builds the controls of one group (they register themselves with the panel). */
export function bandPanel(session, module, { stem, list }, makeGrid) {
  const valueOf = (spec) => (typeof module.parameters?.[spec.id] === 'number' ? module.parameters[spec.id] : spec.default);
  const field = (band, name) => band.parameters.find((p) => p.id === `${band.key}.${name}`);
  const isOn = (band) => { const on = field(band, 'enabled'); return on ? valueOf(on) > 0.5 : true; };
  const title = stem[0].toUpperCase() + stem.slice(1);
  let chosen = (list.find(isOn) ?? list[0]).number;

  const rows = el('ul', { class: 'band-list', id: 'band-list', role: 'listbox', 'aria-label': `${title}s` });
  const detail = el('div', { class: 'band-detail', id: 'band-detail' });
  const summary = (band) => {
    const picked = summaryFields.map((name) => field(band, name)).filter(Boolean);
    const shown = picked.length ? picked : band.parameters.filter((p) => p.unit !== 'boolean').slice(0, 3);
    return shown.map((spec) => valueText(spec, valueOf(spec))).join(' · ');
  };
  const renderRows = () => {
    rows.replaceChildren(...list.map((band) => el('li', {}, el('button', {
      type: 'button', class: `band-row${isOn(band) ? ' on' : ''}`, role: 'option', 'aria-selected': String(band.number === chosen),
      dataset: { band: String(band.number) }, onclick: () => choose(band.number, true),
    }, el('span', { class: 'band-number num', text: String(band.number) }),
    el('span', { class: 'band-summary', text: isOn(band) ? summary(band) : 'off' })))));
  };
  const renderDetail = () => {
    const band = list.find((b) => b.number === chosen) ?? list[0];
    detail.replaceChildren(el('h3', { text: `${title} ${band.number}` }), makeGrid(band.parameters));
  };
  const choose = (number, tell) => {
    if (number === chosen && detail.childElementCount) return;
    chosen = number;
    renderRows();
    renderDetail();
    if (tell) session.emit('band-select', { uuid: module.uuid, number, from: 'panel' });
  };
  const onSelect = (e) => { if (e.detail.uuid === module.uuid && e.detail.from !== 'panel' && e.detail.number > 0) choose(e.detail.number, false); };
  session.addEventListener('band-select', onSelect);
  renderRows();
  renderDetail();
  return {
    node: el('div', { class: 'band-panel', id: 'band-panel' }, rows, detail),
    /** New values arrived: the rows' summaries follow them (the controls update themselves). */
    update(next) { module = next; renderRows(); },
    dispose() { session.removeEventListener('band-select', onSelect); },
  };
}
