// The page's side of the host-request protocol: refuses to run without the protocol id, polls "state"
// and "meters", sends edits with "apply" and the state revision it last saw, reloads and drops the
// stale edit when the host restored a state meanwhile, and stores the page's own document.
import { openHost } from './host.js';
import { History } from './history.js';

export const protocolId = 'quillon.vantor.native-host/1';
export const revisionRefusal = 'Host state changed. Reload the current document before applying this older edit.';

const deepCopy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

export class Session extends EventTarget {
  constructor(host) {
    super();
    this.host = host;
    this.state = null;          // last state reply (its document kept from the last reply that had one)
    this.document = null;       // the page's own document
    this.meters = null;
    this.working = null;        // the rack document the page edits
    this.pendingApply = null;
    this.applying = false;
    this.statePollMs = 400;
    this.meterPollMs = 50;
    this.timers = [];
    this.history = new History();
  }

  static async connect() {
    const host = await openHost();
    if (host.init?.vantorHost !== protocolId) {
      const error = new Error('This page runs only inside the Vantor editor (protocol id missing).');
      error.code = 'protocol';
      throw error;
    }
    return new Session(host);
  }

  get sideBrowser() { return this.host.init?.vantorSideBrowser === true; }
  get revision() { return this.state?.stateRevision ?? 0; }

  async call(request) {
    try {
      return await this.host.call(request);
    } catch (error) {
      return { ok: false, message: `The editor did not answer (${error.message}).`, transport: true };
    }
  }

  emit(name, detail) { this.dispatchEvent(new CustomEvent(name, { detail })); }

  async start() {
    await this.reload();
    const loop = (ms, step) => {
      let stopped = false;
      const tick = async () => {
        if (stopped) return;
        await step();
        if (!stopped) this.timers.push(setTimeout(tick, ms));
      };
      this.timers.push(setTimeout(tick, ms));
      return () => { stopped = true; };
    };
    // A hidden editor (its window closed or minimised) shows nothing: it asks for nothing either.
    const whenShown = (step) => () => (document.hidden ? undefined : step());
    this.stoppers = [loop(this.statePollMs, whenShown(() => this.pollState())), loop(this.meterPollMs, whenShown(() => this.pollMeters()))];
  }

  stop() {
    for (const stop of this.stoppers ?? []) stop();
    for (const timer of this.timers) clearTimeout(timer);
  }

  /** Takes the processor's state and document as they are now; any edit not yet sent is dropped. */
  async reload() {
    const reply = await this.call({ op: 'state' });
    if (!reply.ok) { this.emit('status', { error: reply.message }); return false; }
    this.pendingApply = null;
    this.adoptState(reply, true);
    return true;
  }

  adoptState(reply, withDocument) {
    const previous = this.state;
    this.state = reply;
    if (withDocument) this.document = reply.document ?? null;
    const rack = reply.activeRequest ?? null;
    const changed = !previous || previous.stateRevision !== reply.stateRevision
      || JSON.stringify(previous.activeRequest) !== JSON.stringify(rack);
    if (changed && !this.pendingApply && !this.applying) this.working = deepCopy(rack);
    this.emit('state', { changed, reply });
  }

  async pollState() {
    if (this.applying || this.pendingApply) return;
    const before = this.revision;
    const reply = await this.call({ op: 'state' });
    this.noteTransport(reply);
    if (!reply.ok) return;
    if (this.applying || this.pendingApply) return; // an edit started meanwhile: its reply wins
    this.adoptState(reply, reply.stateRevision !== before);
  }

  /** Whether the processor answered the last call: a lost bridge must not leave meters looking alive. */
  noteTransport(reply) {
    const lost = reply?.transport === true;
    if (lost === (this.connected === false)) return;
    this.connected = !lost;
    this.emit('connection', { connected: this.connected, message: lost ? reply.message : '' });
  }

  async pollMeters() {
    const reply = await this.call({ op: 'meters' });
    this.noteTransport(reply);
    if (!reply.ok) return;
    this.meters = reply;
    this.emit('meters', reply);
  }

  /** Changes the working rack document and sends it; rapid edits (a drag) coalesce into one apply and
      one undo step. */
  edit(change, { immediate = false, label = '' } = {}) {
    if (!this.working) return;
    this.history.beforeEdit(this.working, { immediate, label });
    change(this.working);
    this.emit('working', this.working);
    this.pendingApply = true;
    clearTimeout(this.applyTimer);
    if (immediate) this.flush();
    else this.applyTimer = setTimeout(() => this.flush(), 40);
  }

  /** Steps back (or forward again) to a document the page showed, sent as an edit of its own. */
  undo() { return this.step(this.history.undo(this.working)); }
  redo() { return this.step(this.history.redo(this.working)); }

  step(step) {
    if (!step || !this.working) return false;
    this.working = deepCopy(step.document);
    this.emit('working', this.working);
    this.pendingApply = true;
    clearTimeout(this.applyTimer);
    this.flush();
    return true;
  }

  /** The values the page last saw from the processor, so running changes (links, lanes) win over them. */
  baseValues() {
    const modules = this.state?.activeRequest?.modules ?? [];
    const laneBase = {};
    const linkModules = {};
    for (const module of modules) {
      if (typeof module.uuid !== 'string') continue;
      const uuid = module.uuid.toLowerCase();
      laneBase[uuid] = { ...module.parameters };
      linkModules[uuid] = { typeId: module.typeId, parameters: { ...module.parameters }, group: module.parameters?.group };
    }
    const scope = this.state?.activeRequest?.linkScope;
    return { laneBase, linkBase: scope ? { scope, modules: linkModules } : undefined };
  }

  async flush() {
    if (!this.pendingApply) return;
    if (this.applying) { clearTimeout(this.applyTimer); this.applyTimer = setTimeout(() => this.flush(), 20); return; }
    this.pendingApply = null;
    this.applying = true;
    const { laneBase, linkBase } = this.baseValues();
    const request = { op: 'apply', request: deepCopy(this.working), laneBase, document: this.document, stateRevision: this.revision };
    if (linkBase) request.linkBase = linkBase;
    const reply = await this.call(request);
    this.applying = false;
    await this.settle(reply, 'apply');
  }

  async settle(reply, what) {
    if (reply.ok) {
      if (!this.pendingApply) this.adoptState(reply, false);
      else this.state = { ...reply, document: this.state?.document };
      this.emit('status', { applied: what });
      return true;
    }
    if (reply.message === revisionRefusal) {
      this.history.forget();
      await this.reload();
      this.emit('status', { warning: 'The host restored a saved state. Your last edit was dropped and the rack reloaded.' });
      return false;
    }
    // A refused edit leaves the processor as it was: show the refusal and the rack as it really is.
    const attempted = this.working;
    this.pendingApply = null;
    if (this.state) this.working = deepCopy(this.state.activeRequest);
    this.history.dropIfSame(this.working);
    this.emit('working', this.working);
    this.emit('status', { error: reply.message, attempted, what });
    return false;
  }

  /** Stores the page's own document (view choices); it travels with the host state. */
  storeDocument(change) {
    this.document = { format: 'vantor.page/1', ...(this.document && typeof this.document === 'object' ? this.document : {}) };
    change(this.document);
    clearTimeout(this.documentTimer);
    this.documentTimer = setTimeout(async () => {
      const reply = await this.call({ op: 'document', document: this.document, stateRevision: this.revision });
      if (reply.ok) this.adoptState(reply, false);
      else if (reply.message === revisionRefusal) await this.reload();
    }, 150);
  }
}
