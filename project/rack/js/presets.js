// Presets: the factory browser (categories, search), the user library (saved chains, owned by the
// page), and preset import and export through the editor's file dialogs.
import { el, replaceChildren } from './dom.js';
import { ask } from './ask.js';
import { UserLibrary, cleanName, entryModules, entryName, rackSignature, rememberPreset, settled, shownPreset } from './library.js';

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

/** The open rack's presets: factory bank and the whole user library, with save (an existing name is
    replaced only after a question), rename and delete. */
export function presetsPanel(session) {
  const node = el('div', { id: 'presets' });
  const category = el('select', { class: 'field', 'aria-label': 'Category', id: 'preset-category' });
  const search = el('input', { class: 'field', type: 'search', placeholder: 'Search presets', 'aria-label': 'Search presets', id: 'preset-search' });
  const factoryList = el('ul', { class: 'list', id: 'factory-list', 'aria-label': 'Factory presets' });
  const userList = el('ul', { class: 'list', id: 'user-list', 'aria-label': 'User library' });
  const saveName = el('input', { class: 'field', type: 'text', maxlength: '80', placeholder: 'Name for the library', 'aria-label': 'Library entry name', id: 'library-name' });
  const saveButton = el('button', { class: 'btn small', type: 'submit', text: 'Save', id: 'library-save' });
  const library = new UserLibrary(session);
  let presets = [];
  let factoryProblem = null;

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
    const name = String(preset.name || preset.id);
    rememberPreset(session, { kind: 'factory', id: preset.id, name, signature: rackSignature(reply.activeRequest) });
    session.emit('status', { notice: `Loaded ${name}.` });
  };

  const renderUser = () => {
    userList.replaceChildren();
    const entries = library.entries();
    if (!entries.length) userList.append(el('li', { class: 'hint', text: library.problem ? `User library unavailable: ${library.problem}` : 'Nothing saved yet.' }));
    for (const { entry, index } of entries) {
      const name = entryName(entry, index);
      const row = el('li', { class: 'entry', dataset: { name } },
        el('button', { type: 'button', class: 'load', dataset: { entry: String(index) }, onclick: () => loadEntry(entry, name) },
          el('span', { text: name }), el('span', { class: 'sub', text: `${entryModules(entry).length} mod.` })),
        el('button', { class: 'btn small', type: 'button', text: 'Rename', dataset: { action: 'rename' }, title: `Rename ${name}`, onclick: () => startRename(row, name) }),
        el('button', { class: 'btn small danger', type: 'button', text: 'Delete', dataset: { action: 'delete' }, title: `Delete ${name}`, onclick: () => removeEntry(name) }));
      userList.append(row);
    }
  };
  const loadEntry = async (entry, name) => {
    if (!entry || typeof entry.request !== 'object' || !Array.isArray(entry.request.modules)) {
      session.emit('status', { error: 'This library entry holds no rack.' });
      return;
    }
    session.edit((rack) => {
      for (const key of Object.keys(rack)) delete rack[key];
      Object.assign(rack, JSON.parse(JSON.stringify(entry.request)));
      rack.uiState = { ...(rack.uiState ?? {}), name };
    }, { immediate: true });
    await settled(session);
    if (session.state?.activeRequest?.uiState?.name === name) {
      rememberPreset(session, { kind: 'user', name, signature: rackSignature(session.state.activeRequest) });
      session.emit('status', { notice: `Loaded ${name}.` });
    }
  };
  const saveAs = async () => {
    const name = cleanName(saveName.value) || cleanName(session.working?.uiState?.name) || 'Untitled rack';
    await session.flush();
    await settled(session);
    await library.load();
    let replace = false;
    if (library.find(name)) {
      const answer = await ask(`Overwrite "${name}" in the user library?`, [['overwrite', 'Overwrite', true]], { detail: 'Its rack is replaced by the current one.' });
      if (answer !== 'overwrite') return;
      replace = true;
    }
    const request = JSON.parse(JSON.stringify(session.state?.activeRequest ?? session.working));
    request.uiState = { ...(request.uiState ?? {}), name };
    delete request.uiState.presetId;
    const reply = await library.save(name, request, { replace });
    if (!reply.ok) { session.emit('status', { error: reply.message }); return; }
    session.edit((rack) => { rack.uiState = { ...(rack.uiState ?? {}), name }; delete rack.uiState.presetId; }, { immediate: true });
    rememberPreset(session, { kind: 'user', name, signature: rackSignature(request) });
    saveName.value = '';
    renderUser();
    session.emit('status', { notice: `Saved "${name}" to the user library.` });
  };
  const removeEntry = async (name) => {
    const answer = await ask(`Delete "${name}" from the user library?`, [['delete', 'Delete', true]], { detail: 'Every product shares the library: it is gone for all of them.' });
    if (answer !== 'delete') return;
    const reply = await library.remove(name);
    if (!reply.ok) session.emit('status', { error: reply.message });
    else session.emit('status', { notice: `Deleted "${name}".` });
    renderUser();
  };
  const startRename = (row, name) => {
    const input = el('input', { class: 'field', type: 'text', maxlength: '80', value: name, 'aria-label': `New name for ${name}` });
    const finish = async (accept) => {
      if (!input.isConnected || input.disabled) return;
      const wanted = cleanName(input.value);
      if (!accept || !wanted || wanted === name) { renderUser(); return; }
      input.disabled = true;
      const reply = await library.rename(name, wanted);
      if (!reply.ok) session.emit('status', { error: reply.message });
      else {
        const shown = shownPreset(session);
        if (shown?.kind === 'user' && shown.name === name) {
          rememberPreset(session, { ...shown, name: wanted });
          session.edit((rack) => { rack.uiState = { ...(rack.uiState ?? {}), name: wanted }; }, { immediate: true });
        }
        session.emit('status', { notice: `Renamed "${name}" to "${wanted}".` });
      }
      renderUser();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); finish(true); }
      if (e.key === 'Escape') { e.preventDefault(); finish(false); }
    });
    input.addEventListener('blur', () => finish(true));
    replaceChildren(row, input);
    input.focus();
    input.select();
  };

  category.addEventListener('change', renderFactory);
  search.addEventListener('input', renderFactory);
  node.append(el('h2', { text: 'Factory presets' }), el('div', { class: 'row' }, category, search), factoryList,
    el('h2', { text: 'User library' }),
    el('form', { class: 'row', onsubmit: (e) => { e.preventDefault(); saveAs(); } }, saveName, saveButton), userList);

  (async () => {
    const index = await session.call({ op: 'factory-presets' });
    presets = index.ok && Array.isArray(index.presets) ? index.presets : [];
    factoryProblem = index.ok ? null : String(index.message ?? '');
    const categories = [...new Set(presets.map((p) => String(p.category ?? '')).filter(Boolean))].sort();
    category.replaceChildren(el('option', { value: '', text: 'All categories' }), ...categories.map((c) => el('option', { value: c, text: c })));
    renderFactory();
    await library.load();
    renderUser();
  })();
  renderFactory();
  renderUser();
  return { node };
}
