// Questions the page asks before it destroys something (an overwrite, a delete): an in-page dialog,
// since a plug-in's web view may have no native one. Texts go in as text only.
import { el } from './dom.js';

/** Resolves with the chosen answer's key, or null for Escape / Cancel. answers: [[key, text, primary?]]. */
export function ask(question, answers, { detail = '' } = {}) {
  document.querySelector('.ask-layer')?.dispatchEvent(new Event('cancel'));
  return new Promise((resolve) => {
    const previous = document.activeElement;
    const layer = el('div', { class: 'ask-layer' });
    const finish = (key) => {
      layer.remove();
      document.removeEventListener('keydown', onKey, true);
      previous?.focus?.();
      resolve(key);
    };
    const buttons = answers.map(([key, text, primary]) => el('button', {
      class: `btn small${primary ? ' primary' : ''}`, type: 'button', text, dataset: { answer: key }, onclick: () => finish(key),
    }));
    buttons.push(el('button', { class: 'btn small', type: 'button', text: 'Cancel', dataset: { answer: 'cancel' }, onclick: () => finish(null) }));
    const box = el('div', { class: 'ask', role: 'alertdialog', 'aria-modal': 'true', 'aria-label': question },
      el('p', { class: 'ask-question', text: question }), detail ? el('p', { class: 'ask-detail', text: detail }) : null,
      el('div', { class: 'ask-answers' }, buttons));
    const onKey = (e) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); finish(null); }
    };
    layer.addEventListener('cancel', () => finish(null));
    document.addEventListener('keydown', onKey, true);
    layer.append(box);
    document.body.append(layer);
    buttons[0].focus();
  });
}
