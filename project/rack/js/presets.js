// Presets: the factory browser (categories, search), the user library (saved chains, owned by the
// page), and preset import and export through the editor's file dialogs.
import { el } from './dom.js';

export async function importPreset(session) {
  const before = session.working;
  const result = await session.call({ op: 'import-preset' });
  if (result.ok) {
    session.history.record(before, 'import');
    await session.reload();
    session.emit('status', { notice: `${result.message ?? 'Preset imported.'}${typeof result.name === 'string' ? ` (${result.name})` : ''}` });
  } else if (result.cancelled) session.emit('status', { notice: result.message ?? 'Cancelled.' });
  else {
    const file = typeof result.name === 'string' && result.name ? `“${result.name}” was not imported: ` : 'The chosen file was not imported: ';
    session.emit('status', { error: `${file}${result.message ?? 'The preset could not be imported.'} ${acceptedFormats}` });
  }
  return result;
}

export const acceptedFormats = 'The editor reads Vantor presets (.vantorpreset) and QXR Rack version 7 presets (.qxrpreset or .json).';

export async function exportPreset(session) {
  await session.flush();
  const result = await session.call({ op: 'export', request: session.working });
  if (result.ok) session.emit('status', { notice: `${result.message ?? 'Native preset exported.'}${typeof result.name === 'string' ? ` (${result.name})` : ''}` });
  else if (result.cancelled) session.emit('status', { notice: result.message ?? 'Export cancelled.' });
  else session.emit('status', { error: result.message ?? 'The preset could not be exported.' });
  return result;
}

const libraryFormat = 'vantor.user-library/1';

export function presetsPanel(session) {
  const node = el('div', { id: 'presets' });
  const category = el('select', { class: 'field', 'aria-label': 'Category', id: 'preset-category' });
  const search = el('input', { class: 'field', type: 'search', placeholder: 'Search presets', 'aria-label': 'Search presets', id: 'preset-search' });
  const factoryList = el('ul', { class: 'list', id: 'factory-list', 'aria-label': 'Factory presets' });
  const userList = el('ul', { class: 'list', id: 'user-list', 'aria-label': 'User library' });
  const saveName = el('input', { class: 'field', type: 'text', maxlength: '80', placeholder: 'Name for the library', 'aria-label': 'Library entry name', id: 'library-name' });
  const saveButton = el('button', { class: 'btn small', type: 'button', text: 'Save', id: 'library-save' });
  let presets = [];
  let library = null;
  let factoryProblem = null, libraryProblem = null;

  const renderFactory = () => {
    factoryList.replaceChildren();
    const wanted = category.value;
    const text = search.value.trim().toLowerCase();
    const shown = presets.filter((p) => (!wanted || p.category === wanted)
      && (!text || `${p.name} ${p.intent}`.toLowerCase().includes(text)));
    // A list the editor could not give says why in its own place: the rest of the page works.
    if (!shown.length) factoryList.append(el('li', { class: 'hint', text: presets.length ? 'No preset matches.' : factoryProblem ? `Factory presets unavailable: ${factoryProblem}` : 'No factory presets.' }));
    for (const preset of shown) {
      factoryList.append(el('li', {}, el('button', {
        type: 'button', dataset: { preset: String(preset.id) }, title: String(preset.intent ?? ''),
        onclick: () => loadFactory(preset),
      }, el('span', { text: String(preset.name || preset.id) }), el('span', { class: 'sub', text: `${preset.modules} mod.` }))));
    }
  };
  const loadFactory = async (preset) => {
    const before = session.working;
    const reply = await session.call({ op: 'load-factory-preset', id: preset.id });
    if (!reply.ok) { session.emit('status', { error: reply.message }); return; }
    session.history.record(before, 'preset');
    session.pendingApply = null;
    session.adoptState(reply, true);
    session.emit('status', { notice: `Loaded ${String(preset.name || preset.id)}.` });
  };

  const entries = () => (library && Array.isArray(library.chains) ? library.chains : []);
  const renderUser = () => {
    userList.replaceChildren();
    if (!entries().length) userList.append(el('li', { class: 'hint', text: libraryProblem ? `User library unavailable: ${libraryProblem}` : 'Nothing saved yet.' }));
    entries().forEach((entry, index) => {
      userList.append(el('li', {}, el('button', { type: 'button', dataset: { entry: String(index) }, onclick: () => loadEntry(entry) },
        el('span', { text: typeof entry.name === 'string' ? entry.name : `Entry ${index + 1}` }),
        el('span', { class: 'sub', text: `${Array.isArray(entry.request?.modules) ? entry.request.modules.length : 0} mod.` }))));
    });
  };
  const loadEntry = (entry) => {
    if (!entry || typeof entry.request !== 'object' || !Array.isArray(entry.request.modules)) {
      session.emit('status', { error: 'This library entry holds no rack.' });
      return;
    }
    session.edit((rack) => {
      for (const key of Object.keys(rack)) delete rack[key];
      Object.assign(rack, JSON.parse(JSON.stringify(entry.request)));
      rack.uiState = { ...(rack.uiState ?? {}), name: typeof entry.name === 'string' ? entry.name : '' };
    }, { immediate: true });
  };
  saveButton.addEventListener('click', async () => {
    const name = saveName.value.trim() || session.working?.uiState?.name || 'Untitled rack';
    const next = { format: libraryFormat, ...(library && typeof library === 'object' ? library : {}) };
    next.chains = [...entries(), { name, request: JSON.parse(JSON.stringify(session.working)) }];
    const reply = await session.call({ op: 'user-library-save', library: next });
    if (!reply.ok) { session.emit('status', { error: reply.message }); return; }
    library = next;
    saveName.value = '';
    renderUser();
    session.emit('status', { notice: `Saved "${name}" to the user library.` });
  });

  category.addEventListener('change', renderFactory);
  search.addEventListener('input', renderFactory);
  node.append(el('h2', { text: 'Factory presets' }), el('div', { class: 'row' }, category, search), factoryList,
    el('h2', { text: 'User library' }), el('div', { class: 'row' }, saveName, saveButton), userList);

  (async () => {
    const index = await session.call({ op: 'factory-presets' });
    presets = index.ok && Array.isArray(index.presets) ? index.presets : [];
    factoryProblem = index.ok ? null : String(index.message ?? '');
    const categories = [...new Set(presets.map((p) => String(p.category ?? '')).filter(Boolean))].sort();
    category.replaceChildren(el('option', { value: '', text: 'All categories' }), ...categories.map((c) => el('option', { value: c, text: c })));
    renderFactory();
    const reply = await session.call({ op: 'user-library' });
    library = reply.ok && reply.library && typeof reply.library === 'object' && !Array.isArray(reply.library) ? reply.library : null;
    libraryProblem = reply.ok ? null : String(reply.message ?? '');
    renderUser();
  })();
  renderFactory();
  renderUser();
  return { node };
}
