// Undo and redo over the rack document the page edits. A step is the document as it was before an
// edit began; a drag or a burst of typing is one step (edits closer together than the pause below, or
// up to a final immediate edit, join the open step). Stepping back sends the older document through the
// same "apply" every edit uses, so the processor checks it like any other edit.
const deepCopy = (value) => (value === undefined || value === null ? value : JSON.parse(JSON.stringify(value)));

export const historyDepth = 200;
const pauseMs = 600;

export class History extends EventTarget {
  constructor() {
    super();
    this.undoSteps = [];
    this.redoSteps = [];
    this.open = false;
    this.timer = null;
  }

  get canUndo() { return this.undoSteps.length > 0; }
  get canRedo() { return this.redoSteps.length > 0; }

  changed() { this.dispatchEvent(new Event('change')); }

  /** Called before an edit changes the document; the first edit of a step keeps the document as it was. */
  beforeEdit(document, { immediate = false, label = '' } = {}) {
    if (!document) return;
    if (!this.open) {
      this.push({ document: deepCopy(document), label });
      this.redoSteps = [];
      this.open = true;
    }
    clearTimeout(this.timer);
    if (immediate) this.close();
    else this.timer = setTimeout(() => this.close(), pauseMs);
    this.changed();
  }

  /** A change that arrives whole (a preset load): always its own step. */
  record(document, label = '') {
    if (!document) return;
    this.close();
    this.push({ document: deepCopy(document), label });
    this.redoSteps = [];
    this.changed();
  }

  close() {
    clearTimeout(this.timer);
    this.open = false;
  }

  push(step) {
    this.undoSteps.push(step);
    if (this.undoSteps.length > historyDepth) this.undoSteps.shift();
  }

  /** The document to go back to, given the one showing now; null when there is none. */
  undo(current) {
    this.close();
    const step = this.undoSteps.pop();
    if (!step) return null;
    this.redoSteps.push({ document: deepCopy(current), label: step.label });
    this.changed();
    return step;
  }

  redo(current) {
    this.close();
    const step = this.redoSteps.pop();
    if (!step) return null;
    this.push({ document: deepCopy(current), label: step.label });
    this.changed();
    return step;
  }

  /** A refused edit left the processor as it was: its step would lead back to what is showing now. */
  dropIfSame(document) {
    const last = this.undoSteps[this.undoSteps.length - 1];
    if (last && JSON.stringify(last.document) === JSON.stringify(document)) { this.undoSteps.pop(); this.changed(); }
    this.close();
  }

  /** The host replaced the state (a project restore): older documents no longer belong to this one. */
  forget() {
    this.close();
    this.undoSteps = [];
    this.redoSteps = [];
    this.changed();
  }
}
