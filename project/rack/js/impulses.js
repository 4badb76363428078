// The impulse-response chooser of the convolution reverb: the IR it plays, the user IR library, import
// of a new IR and locating a missing one.
import { el } from './dom.js';

export function impulsePanel(session, module) {
  const node = el('div', { class: 'param-group', id: 'impulses' });
  const current = el('p', { class: 'hint', id: 'ir-current' });
  const list = el('ul', { class: 'list', id: 'ir-list', 'aria-label': 'IR library' });
  const locate = el('button', { class: 'btn small', type: 'button', text: 'Locate missing IR…', id: 'ir-locate', hidden: true });
  let entries = [];
  const resource = () => session.working?.modules?.find((m) => m.uuid === module.uuid)?.resource ?? null;
  const render = () => {
    const r = resource();
    const known = r && entries.find((e) => e.sha256 === r.sha256);
    const user = r?.assetId === 'QWX_IR_USER';
    current.textContent = !r ? 'Factory impulse response' : user ? (known ? `User IR: ${known.name || known.sha256}` : 'User IR missing from the library') : `Factory IR: ${r.assetId}`;
    locate.hidden = !(user && !known);
    list.replaceChildren();
    if (!entries.length) list.append(el('li', { class: 'hint', text: 'The IR library is empty.' }));
    for (const entry of entries) {
      list.append(el('li', {}, el('button', { type: 'button', dataset: { sha256: String(entry.sha256) }, onclick: () => use(entry) },
        el('span', { text: String(entry.name || entry.sha256) }),
        el('span', { class: 'sub', text: `${Number(entry.seconds).toFixed(2)} s · ${entry.channels} ch` }))));
    }
  };
  const use = (entry) => { choose(entry); render(); };
  const choose = (entry) => session.edit((rack) => {
    const target = rack.modules.find((m) => m.uuid === module.uuid);
    if (!target) return;
    const base = target.resource && typeof target.resource === 'object' ? target.resource
      : { riseSync: false, riseSeconds: 0.5, space: 1, riseBeats: 1, tempoBpm: 120 };
    target.resource = { ...base, assetId: 'QWX_IR_USER', sha256: entry.sha256 };
  }, { immediate: true });
  const refresh = async () => {
    const reply = await session.call({ op: 'wraith-ir-library' });
    entries = reply.ok && Array.isArray(reply.irs) ? reply.irs : [];
    render();
  };
  const finish = async (result) => {
    if (result.ok && result.ir) { await refresh(); use(result.ir); }
    session.emit('status', result.ok ? { notice: result.message } : result.cancelled ? { notice: result.message } : { error: result.message });
  };
  const importButton = el('button', { class: 'btn small', type: 'button', text: 'Import IR…', id: 'ir-import',
    onclick: async () => finish(await session.call({ op: 'wraith-ir-import' })) });
  locate.addEventListener('click', async () => finish(await session.call({ op: 'wraith-ir-locate', sha256: resource()?.sha256 ?? '' })));
  node.append(el('h2', { text: 'Impulse response' }), current, el('div', { class: 'group' }, importButton, locate), list);
  refresh();
  return { node };
}
