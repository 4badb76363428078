// The preset bar of a single-module product: the shown preset with its modified mark, previous and
// next, save, and a browser of the factory presets of its type and the user library's presets of its
// type (other types and chains are not offered: the product runs only its own module).
import { el, replaceChildren } from './dom.js';
import { ask } from './ask.js';
import { UserLibrary, cleanName, entryName, entryType, presetModified, rackSignature, rememberPreset, settled, shownPreset } from './library.js';

export function presetBar(session, { within }) {
  let type = null;
  let factory = [];
  let factoryProblem = null;
  const library = new UserLibrary(session, (entry) => type !== null && entryType(entry) === type.typeId);

  const name = el('span', { class: 'preset-label', id: 'preset-name' });
  const mark = el('span', { class: 'modified', id: 'preset-modified', title: 'Changed since the preset was loaded or saved', text: 'modified' });
  const openButton = el('button', { class: 'btn small preset-open', type: 'button', id: 'preset-browse', 'aria-haspopup': 'dialog',
    'aria-expanded': 'false', title: 'Browse, save and manage presets' }, name, mark);
  const previous = el('button', { class: 'btn small icon', type: 'button', id: 'preset-previous', text: '‹', title: 'Previous preset', 'aria-label': 'Previous preset' });
  const next = el('button', { class: 'btn small icon', type: 'button', id: 'preset-next', text: '›', title: 'Next preset', 'aria-label': 'Next preset' });
  const save = el('button', { class: 'btn small', type: 'button', id: 'preset-save', text: 'Save', title: 'Save the settings as a user preset' });
  const node = el('div', { class: 'preset-bar', role: 'group', 'aria-label': 'Presets' }, previous, openButton, next, save);

  const saveName = el('input', { class: 'field', type: 'text', maxlength: '80', id: 'preset-save-name', placeholder: 'Name of the user preset', 'aria-label': 'Name of the user preset' });
  const saveAs = el('button', { class: 'btn small primary', type: 'submit', id: 'preset-save-as', text: 'Save' });
  const factoryList = el('ul', { class: 'list', id: 'factory-list', 'aria-label': 'Factory presets' });
  const userList = el('ul', { class: 'list', id: 'user-list', 'aria-label': 'User presets' });
  const close = el('button', { class: 'btn small icon', type: 'button', text: '×', id: 'preset-close', title: 'Close', 'aria-label': 'Close presets' });
  const heading = el('h2', { text: 'Presets' });
  const overlay = el('div', { class: 'preset-browser', id: 'preset-browser', role: 'dialog', 'aria-label': 'Presets', hidden: true },
    el('div', { class: 'preset-browser-head' }, heading, el('form', { class: 'row save-row', onsubmit: (e) => { e.preventDefault(); saveUnder(saveName.value); } }, saveName, saveAs), close),
    el('div', { class: 'preset-columns' },
      el('section', {}, el('h3', { text: 'Factory' }), factoryList),
      el('section', {}, el('h3', { text: 'User library' }), userList)));

  const current = () => shownPreset(session);
  const isModified = () => presetModified(session);
  const remember = (preset) => rememberPreset(session, preset);

  const listing = () => [
    ...factory.map((p) => ({ kind: 'factory', id: p.id, name: String(p.name || p.id) })),
    ...library.entries().map(({ entry, index }) => ({ kind: 'user', name: entryName(entry, index), entry })),
  ];
  const sameAs = (a, b) => a && b && a.kind === b.kind && (a.kind === 'factory' ? a.id === b.id : a.name === b.name);

  const refresh = () => {
    const preset = current();
    // A preset the host loaded (or a restored project) names itself in the rack's own state.
    const running = typeof session.working?.uiState?.name === 'string' ? session.working.uiState.name : '';
    const ours = preset && (!running || preset.name === running);
    name.textContent = ours ? preset.name : running || 'Default settings';
    mark.hidden = !ours || !isModified();
    openButton.classList.toggle('is-modified', !mark.hidden);
    const count = listing().length;
    previous.disabled = next.disabled = count === 0;
  };

  const show = (open) => {
    overlay.hidden = !open;
    within.classList.toggle('browsing', open);
    openButton.setAttribute('aria-expanded', String(open));
    if (open) { renderLists(); (async () => { await library.load(); renderLists(); })(); }
  };

  const renderLists = () => {
    const preset = current();
    heading.textContent = `Presets · ${type?.name ?? ''}`;
    factoryList.replaceChildren();
    if (!factory.length) factoryList.append(el('li', { class: 'hint', text: factoryProblem ? `Factory presets unavailable: ${factoryProblem}` : 'No factory presets.' }));
    for (const p of factory) {
      const item = { kind: 'factory', id: p.id, name: String(p.name || p.id) };
      factoryList.append(el('li', { class: sameAs(item, preset) ? 'current' : '' }, el('button', {
        type: 'button', dataset: { preset: String(p.id) }, title: String(p.intent ?? ''), onclick: () => loadFactory(item),
      }, el('span', { text: item.name }), el('span', { class: 'sub', text: String(p.category ?? '') }))));
    }
    userList.replaceChildren();
    const entries = library.entries();
    if (!entries.length) userList.append(el('li', { class: 'hint', text: library.problem ? `User library unavailable: ${library.problem}` : 'Nothing saved yet.' }));
    for (const { entry, index } of entries) {
      const label = entryName(entry, index);
      const item = { kind: 'user', name: label, entry };
      const row = el('li', { class: sameAs(item, preset) ? 'current entry' : 'entry', dataset: { name: label } },
        el('button', { type: 'button', class: 'load', dataset: { entry: label }, onclick: () => loadUser(item) }, el('span', { text: label })),
        el('button', { class: 'btn small', type: 'button', text: 'Rename', dataset: { action: 'rename' }, onclick: () => startRename(row, label) }),
        el('button', { class: 'btn small danger', type: 'button', text: 'Delete', dataset: { action: 'delete' }, onclick: () => removeEntry(label) }));
      userList.append(row);
    }
  };

  const loadFactory = async (item) => {
    await settled(session);
    const reply = await session.call({ op: 'load-factory-preset', id: item.id });
    if (!reply.ok) { session.emit('status', { error: reply.message }); return false; }
    session.pendingApply = null;
    session.adoptState(reply, true);
    remember({ kind: 'factory', id: item.id, name: item.name, signature: rackSignature(reply.activeRequest) });
    session.emit('status', { notice: `Loaded ${item.name}.` });
    refresh(); renderLists();
    return true;
  };

  const loadUser = async (item) => {
    if (entryType(item.entry) !== type?.typeId) { session.emit('status', { error: 'This preset is not for this effect.' }); return false; }
    const module = session.working?.modules?.[0];
    const saved = JSON.parse(JSON.stringify(item.entry.request));
    session.edit((rack) => {
      for (const key of Object.keys(rack)) delete rack[key];
      Object.assign(rack, saved);
      // The running module keeps its identity: links and automation follow it, not the preset's.
      if (module?.uuid) rack.modules[0].uuid = module.uuid;
      rack.uiState = { name: item.name };
    }, { immediate: true });
    await settled(session);
    if (session.state?.activeRequest?.uiState?.name !== item.name) return false;
    remember({ kind: 'user', name: item.name, signature: rackSignature(session.state.activeRequest) });
    session.emit('status', { notice: `Loaded ${item.name}.` });
    refresh(); renderLists();
    return true;
  };

  const step = async (by) => {
    const list = listing();
    if (!list.length) return;
    const at = list.findIndex((item) => sameAs(item, current()));
    const target = list[at < 0 ? (by > 0 ? 0 : list.length - 1) : (at + by + list.length) % list.length];
    if (target.kind === 'factory') await loadFactory(target); else await loadUser(target);
  };

  /** Saves under a name; an existing user preset of that name is replaced only after a question. */
  const saveUnder = async (typed) => {
    const wanted = cleanName(typed);
    if (!wanted) { session.emit('status', { error: 'Give the preset a name.' }); saveName.focus(); return false; }
    await session.flush();
    await settled(session);
    await library.load();
    let replace = false;
    if (library.find(wanted)) {
      const answer = await ask(`Overwrite the user preset "${wanted}"?`, [['overwrite', 'Overwrite', true]],
        { detail: 'Its settings are replaced by the current ones.' });
      if (answer !== 'overwrite') return false;
      replace = true;
    }
    const request = JSON.parse(JSON.stringify(session.state?.activeRequest ?? session.working));
    request.uiState = { name: wanted };
    const reply = await library.save(wanted, request, { replace });
    if (!reply.ok) { session.emit('status', { error: reply.message }); return false; }
    session.edit((rack) => { rack.uiState = { name: wanted }; }, { immediate: true });
    remember({ kind: 'user', name: wanted, signature: rackSignature(request) });
    saveName.value = '';
    session.emit('status', { notice: `Saved "${wanted}" to the user library.` });
    refresh(); renderLists();
    return true;
  };

  const removeEntry = async (label) => {
    const answer = await ask(`Delete the user preset "${label}"?`, [['delete', 'Delete', true]], { detail: 'It is removed from the user library of every product.' });
    if (answer !== 'delete') return;
    const reply = await library.remove(label);
    if (!reply.ok) { session.emit('status', { error: reply.message }); return; }
    const preset = current();
    if (preset?.kind === 'user' && preset.name === label) remember({ ...preset, kind: 'gone' });
    session.emit('status', { notice: `Deleted "${label}".` });
    refresh(); renderLists();
  };

  const startRename = (row, label) => {
    const input = el('input', { class: 'field', type: 'text', maxlength: '80', value: label, 'aria-label': `New name for ${label}` });
    const finish = async (accept) => {
      if (!input.isConnected) return;
      const wanted = cleanName(input.value);
      if (!accept || !wanted || wanted === label) { renderLists(); return; }
      input.disabled = true;
      const reply = await library.rename(label, wanted);
      if (!reply.ok) session.emit('status', { error: reply.message });
      else {
        const preset = current();
        if (preset?.kind === 'user' && preset.name === label) {
          remember({ ...preset, name: wanted });
          session.edit((rack) => { rack.uiState = { ...(rack.uiState ?? {}), name: wanted }; }, { immediate: true });
        }
        session.emit('status', { notice: `Renamed "${label}" to "${wanted}".` });
      }
      refresh(); renderLists();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); finish(true); }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(false); }
    });
    input.addEventListener('blur', () => finish(true));
    replaceChildren(row, input);
    input.focus();
    input.select();
  };

  previous.addEventListener('click', () => step(-1));
  next.addEventListener('click', () => step(1));
  openButton.addEventListener('click', () => show(overlay.hidden));
  close.addEventListener('click', () => { show(false); openButton.focus(); });
  overlay.addEventListener('keydown', (e) => { if (e.key === 'Escape') { show(false); openButton.focus(); } });
  save.addEventListener('click', async () => {
    const preset = current();
    if (preset?.kind === 'user' && library.find(preset.name)) { await saveUnder(preset.name); return; }
    show(true);
    saveName.value = preset?.kind === 'factory' ? `${preset.name} (mine)` : '';
    saveName.focus();
    saveName.select();
  });

  return {
    node,
    overlay,
    refresh,
    /** The product's module type: lists its factory presets and user presets. */
    async module(next) {
      type = next;
      const index = await session.call({ op: 'factory-presets' });
      factoryProblem = index.ok ? null : String(index.message ?? '');
      const all = index.ok && Array.isArray(index.presets) ? index.presets : [];
      factory = all.filter((p) => Array.isArray(p.entries) && p.entries.length === 1 && p.entries[0]?.type === type.typeId);
      await library.load();
      refresh();
      if (!overlay.hidden) renderLists();
    },
  };
}
