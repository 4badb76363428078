// Host automation: which module parameters are bound to the host's automation slots, binding the shown
// module's parameters and releasing slots.
import { el } from './dom.js';
import { moduleType } from './meta.js';

export function automationPanel(session, selectedUuid) {
  const node = el('div', { id: 'automation' });
  const summary = el('p', { class: 'hint', id: 'automation-summary' });
  const list = el('ul', { class: 'list', id: 'automation-list' });
  const module = session.working?.modules?.find((m) => m.uuid === selectedUuid);
  const type = module ? moduleType(module.typeId) : null;
  const show = (reply) => {
    if (!reply.ok) { session.emit('status', { error: reply.message }); return; }
    summary.textContent = `${reply.used} of ${reply.capacity} host automation slots bound.`;
    list.replaceChildren();
    const bindings = Array.isArray(reply.bindings) ? reply.bindings : [];
    if (!bindings.length) list.append(el('li', { class: 'hint', text: 'No parameter is bound.' }));
    for (const binding of bindings.slice(0, 200)) {
      const typeName = moduleType(binding.typeId)?.name ?? String(binding.typeId ?? '');
      const parameterName = moduleType(binding.typeId)?.byId.get(binding.parameter)?.name ?? String(binding.parameter ?? '');
      list.append(el('li', {}, el('button', {
        type: 'button', title: 'Release this slot',
        onclick: async () => show(await session.call({ op: 'automation-release', slots: [binding.slot] })),
      }, el('span', { text: `${binding.slot}: ${typeName} · ${parameterName}` }), el('span', { class: 'sub', text: String(binding.status ?? '') }))));
    }
  };
  const bind = el('button', {
    class: 'btn small', type: 'button', id: 'automation-bind', disabled: !type,
    text: type ? `Bind all of ${type.name}` : 'Select a module to bind',
    onclick: async () => {
      await session.flush();
      show(await session.call({ op: 'automation-bind', uuid: module.uuid, parameters: type.parameters.slice(0, 640).map((p) => p.id) }));
    },
  });
  node.append(el('h2', { text: 'Host automation' }), summary, bind, list);
  session.call({ op: 'automation' }).then(show);
  return { node };
}
