// The user library: one JSON object the page owns, shared by every product and instance. Saved presets
// are its "chains", each a name and a rack request. A preset of one module belongs to that module's
// product as well as to the open rack; names are unique within a scope (the open rack: every entry;
// a single-module product: the presets of its type), so a name picks one entry.
export const libraryFormat = 'vantor.user-library/1';

const deepCopy = (value) => JSON.parse(JSON.stringify(value));
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export const entryName = (entry, index = 0) => (typeof entry?.name === 'string' && entry.name ? entry.name : `Entry ${index + 1}`);
export const entryModules = (entry) => (Array.isArray(entry?.request?.modules) ? entry.request.modules : []);

/** The one module type of a single-module entry, or null for a chain (or an entry without modules). */
export function entryType(entry) {
  const list = entryModules(entry);
  return list.length === 1 && typeof list[0]?.typeId === 'string' ? list[0].typeId : null;
}

/** What makes two racks sound the same: modules with their values, routing and quality; not names. */
export function rackSignature(request) {
  if (!isObject(request)) return '';
  const modules = (Array.isArray(request.modules) ? request.modules : []).map((m) => ({
    typeId: m?.typeId, bypass: !!m?.bypass, key: m?.key ?? 'self',
    parameters: Object.keys(m?.parameters ?? {}).sort().map((id) => [id, Math.round(Number(m.parameters[id]) * 1e6)]),
  }));
  return JSON.stringify({ modules, buses: request.buses ?? null, routes: request.routes ?? null, quality: request.quality ?? '1x' });
}

/** The library as the page keeps it between reads; every change reads the file afresh first, so a save
    from another instance meanwhile is kept. */
export class UserLibrary {
  constructor(session, scope = () => true) {
    this.session = session;
    this.inScope = scope;      // which entries this page lists and names
    this.data = null;
    this.problem = null;
  }

  async load() {
    const reply = await this.session.call({ op: 'user-library' });
    if (!reply.ok) { this.problem = String(reply.message ?? 'unreadable'); return false; }
    this.problem = null;
    this.data = isObject(reply.library) ? reply.library : null;
    return true;
  }

  all() { return Array.isArray(this.data?.chains) ? this.data.chains : []; }
  /** The entries this page offers, with their places in the whole list. */
  entries() { return this.all().map((entry, index) => ({ entry, index })).filter(({ entry }) => this.inScope(entry)); }
  find(name) { return this.entries().find(({ entry }) => entryName(entry) === name) ?? null; }

  /** Reads the library, lets change edit its list of entries (returning a refusal text, or nothing), saves. */
  async change(edit) {
    if (!(await this.load())) return { ok: false, message: `User library unavailable: ${this.problem}` };
    const next = { format: libraryFormat, ...(this.data ?? {}) };
    next.chains = [...this.all()];
    const refusal = edit(next.chains);
    if (refusal) return { ok: false, message: refusal };
    const reply = await this.session.call({ op: 'user-library-save', library: next });
    if (reply.ok) this.data = next;
    return reply;
  }

  /** Saves a rack under a name; an entry of that name in scope is replaced only when replace is true. */
  save(name, request, { replace = false } = {}) {
    return this.change((chains) => {
      const at = chains.findIndex((entry) => this.inScope(entry) && entryName(entry) === name);
      if (at >= 0 && !replace) return `"${name}" already exists.`;
      const entry = { name, request: deepCopy(request) };
      if (at >= 0) chains[at] = entry; else chains.push(entry);
      return null;
    });
  }

  remove(name) {
    return this.change((chains) => {
      const at = chains.findIndex((entry) => this.inScope(entry) && entryName(entry) === name);
      if (at < 0) return `"${name}" is no longer in the library.`;
      chains.splice(at, 1);
      return null;
    });
  }

  rename(from, to) {
    return this.change((chains) => {
      const at = chains.findIndex((entry) => this.inScope(entry) && entryName(entry) === from);
      if (at < 0) return `"${from}" is no longer in the library.`;
      if (from !== to && chains.some((entry) => this.inScope(entry) && entryName(entry) === to)) return `"${to}" already exists.`;
      chains[at] = { ...chains[at], name: to };
      return null;
    });
  }
}

/** A name as typed: trimmed, one line, at most 80 characters; empty means none. */
export const cleanName = (text) => String(text ?? '').replace(/[\u0000-\u001f\u007f]+/g, ' ').trim().slice(0, 80);

/** The preset the page last loaded or saved, kept in the page's document so it outlives the view:
    {kind: 'factory' | 'user', id?, name, signature}; null when none. */
export function shownPreset(session) {
  const preset = session.document?.preset;
  return preset && typeof preset === 'object' && typeof preset.name === 'string' ? preset : null;
}

export const rememberPreset = (session, preset) => session.storeDocument((d) => { d.preset = preset; });

/** Whether what runs differs from the preset shown (the modified mark). */
export function presetModified(session) {
  const preset = shownPreset(session);
  return !!preset && typeof preset.signature === 'string' && !!session.working && preset.signature !== rackSignature(session.working);
}

/** Waits until the page's edits have reached the processor. */
export async function settled(session) {
  for (let i = 0; i < 400 && (session.applying || session.pendingApply); i += 1) await new Promise((r) => setTimeout(r, 10));
}
