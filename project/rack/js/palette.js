// The module browser shown in the palette window: pick a module type to add to the rack. The editor
// relays "add" to the rack page; opening and closing animate on the editor's request.
import { el } from './dom.js';
import { loadMetadata, moduleTypes } from './meta.js';
import { openHost } from './host.js';

const root = document.getElementById('palette');
const search = document.getElementById('palette-search');
const list = document.getElementById('palette-list');
let host = null;
let cursor = 0;
let shown = [];

const send = (payload) => host?.emit('vantorPaletteMessage', payload);

const categoryOf = (type) => (typeof type.category === 'string' && type.category ? type.category : 'Other');
/** What a search matches: the name, the role, the category and the words people use for that kind. */
const searchText = (type) => [type.name, type.role, categoryOf(type), type.categoryWords ?? ''].join(' ').toLowerCase();

function render() {
  const words = search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const matches = (type) => { const text = searchText(type); return words.every((w) => text.includes(w)); };
  // Grouped by kind, the kinds in alphabetical order, the modules by name within each.
  shown = moduleTypes().filter((t) => t.available && matches(t))
    .sort((a, b) => categoryOf(a).localeCompare(categoryOf(b)) || a.name.localeCompare(b.name));
  cursor = Math.min(cursor, Math.max(0, shown.length - 1));
  const rows = [];
  const grouped = new Set(shown.map(categoryOf)).size > 1;
  shown.forEach((type, index) => {
    if (grouped && (index === 0 || categoryOf(shown[index - 1]) !== categoryOf(type)))
      rows.push(el('li', { class: 'category', role: 'presentation', text: categoryOf(type), dataset: { category: categoryOf(type) } }));
    rows.push(el('li', {}, el('button', {
      type: 'button', role: 'option', 'aria-selected': String(index === cursor), dataset: { type: type.typeId }, tabindex: '-1',
      onclick: () => add(type.typeId),
    }, el('span', { text: type.name + (type.engine ? '' : ' (engine not built)') }), el('span', { class: 'sub', text: type.role }))));
  });
  if (!shown.length) rows.push(el('li', { class: 'hint', text: 'No module matches.' }));
  list.replaceChildren(...rows);
}

function add(typeId) { send({ action: 'add', value: typeId }); }

window.QWPaletteOpen = () => {
  root.dataset.open = 'true';
  search.focus();
  search.select();
};
window.QWPaletteClose = (restore = true) => {
  root.dataset.open = 'false';
  setTimeout(() => send({ action: 'closed', restore }), 150);
};

search.addEventListener('input', () => { cursor = 0; render(); });
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') { e.preventDefault(); window.QWPaletteClose(true); return; }
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    cursor = Math.max(0, Math.min(shown.length - 1, cursor + (e.key === 'ArrowDown' ? 1 : -1)));
    render();
    list.querySelectorAll('button[role="option"]')[cursor]?.scrollIntoView({ block: 'nearest' });
  } else if (e.key === 'Enter' && shown[cursor]) { e.preventDefault(); add(shown[cursor].typeId); }
});

(async () => {
  await loadMetadata();
  render();
  host = await openHost();
  send({ action: 'ready' });
})();
