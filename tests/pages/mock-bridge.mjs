// A stand-in for the editor's loopback bridge with a small simulated processor. The page tests use it
// only for what the real processor cannot do yet (notInProcessorYet in harness.mjs); everything else
// runs on the editor harness. Reply shapes follow replies recorded from the real dispatcher
// (fixtures/recorded-replies.jsonl).
import { fileURLToPath } from 'node:url';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

export const protocolId = 'quillon.vantor.native-host/1';
export const cspMeta = '<meta http-equiv="Content-Security-Policy" content="default-src \'self\' data: blob:; script-src \'self\' \'unsafe-inline\'; style-src \'self\' \'unsafe-inline\'; connect-src \'self\'; frame-src \'self\'; object-src \'none\'; base-uri \'self\'">';
const revisionText = 'Host state changed. Reload the current document before applying this older edit.';
const mime = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };

function factoryIndex(folder) {
  const presets = [];
  const racks = new Map();
  for (const file of fs.readdirSync(folder).filter((f) => f.endsWith('.vantorpreset')).sort()) {
    const text = fs.readFileSync(path.join(folder, file), 'utf8');
    const ui = /<UiState encoding="json">([^<]*)<\/UiState>/.exec(text);
    if (!ui) continue;
    const decoded = ui[1].replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
    let state;
    try { state = JSON.parse(decoded); } catch { continue; }
    const modules = [...text.matchAll(/<Module uuid="([^"]+)" typeId="([^"]+)"[\s\S]*?<\/Module>/g)].map((m) => ({
      uuid: m[1], typeId: m[2],
      parameters: Object.fromEntries([...m[0].matchAll(/<Parameter id="([^"]+)" value="([^"]+)"\/>/g)].map((p) => [p[1], Number(p[2])])),
    }));
    presets.push({ id: state.presetId, folderId: 'factory', name: String(state.name ?? '').slice(0, 80), category: String(state.factory?.category ?? '').slice(0, 60),
      intent: String(state.factory?.intent ?? '').slice(0, 240), modules: modules.length, entries: modules.map((m) => ({ type: m.typeId, uuid: m.uuid })), macros: 0 });
    racks.set(state.presetId, { modules, name: state.name });
  }
  return { presets, racks };
}

export class MockProcessor {
  constructor({ meta, product = 'Hamper', factoryFolder, exportFolder }) {
    this.types = new Map(meta.modules.map((m) => [m.typeId, m]));
    this.product = product;
    this.singleType = product === 'Hamper' ? null : product;
    this.revision = 0;
    this.automationRevision = 1;
    this.document = null;
    this.bindings = [];
    this.macros = [0, 1, 2, 3].map(() => ({ name: '', value: 0.5, targets: [] }));
    this.library = undefined;
    this.irs = [];
    this.dialogs = { import: [], export: [], ir: [] };
    this.exportFolder = exportFolder;
    this.log = [];
    this.factory = factoryFolder ? factoryIndex(factoryFolder) : { presets: [], racks: new Map() };
    this.rack = this.baseRack(this.singleType ? [this.newModule(this.singleType)] : []);
    this.message = this.readyMessage();
    this.started = Date.now();
  }

  baseRack(modules) {
    return { schema: 'quillon.vantor.native-export-request/1', engine: 'Vantor', quality: '1x', channelMode: 'STEREO', bypass: false, modules };
  }

  newModule(typeId, values = {}) {
    const type = this.types.get(typeId);
    const parameters = Object.fromEntries(type.parameters.map((p) => [p.id, typeof values[p.id] === 'number' ? values[p.id] : p.default]));
    return { uuid: crypto.randomUUID(), typeId, bypass: false, parameterSchema: type.parameterSchema, quality: '1x', parameters };
  }

  readyMessage() {
    return `Native serial audio ready: ${this.rack.modules.length} module(s), rack quality ${this.rack.quality ?? '1x'}. Host automation: ${this.bindings.length} of 1024 slots bound, block rate.`;
  }

  error(message) {
    return { ok: false, message, ready: true, latencySamples: 0, stateRevision: this.revision };
  }

  stateReply(withDocument) {
    const reply = { ok: true };
    if (withDocument) reply.document = this.document;
    reply.editorZoom = 0;
    if (this.document === null || this.document === undefined) reply.presetChain = null;
    Object.assign(reply, { latencySamples: this.latency(), sampleRate: 48000.0, ready: true, globalBypass: false, forcedBypass: false,
      message: this.message, activeRequest: structuredClone(this.rack), stateRevision: this.revision, automationRevision: this.automationRevision });
    return reply;
  }

  latency() { return this.rack.modules.some((m) => m.typeId === 'brimlock') ? 240 * (this.rack.quality === '1x' ? 1 : 2) : 0; }

  /** Checks the document the way the reader does for what the pages send; the real one checks more. */
  validate(request) {
    if (!request || typeof request !== 'object' || Array.isArray(request)) return 'Expected at most 64 modules.';
    if (!Array.isArray(request.modules) || request.modules.length > 64) return 'Expected at most 64 modules.';
    if (request.quality !== undefined && !['1x', '2x', '4x'].includes(request.quality)) return 'Rack quality is 1x, 2x or 4x (the engines run up to 192 kHz).';
    for (const module of request.modules) {
      const type = this.types.get(module?.typeId);
      if (!type || !type.available) return 'Requested module has no integrated native engine.';
      if (typeof module.parameters !== 'object' || module.parameters === null) return 'Expected normalized parameter map with stable IDs.';
      for (const [id, value] of Object.entries(module.parameters)) {
        const spec = type.parameters.find((p) => p.id === id);
        if (typeof value !== 'number') return 'Parameter values must be numeric.';
        const grid = spec && spec.steps >= 2 ? Math.abs(Math.round(value * (spec.steps - 1)) / (spec.steps - 1) - value) < 1e-6 : true;
        if (!spec || !(value >= 0 && value <= 1) || !grid) return 'Parameter outside its actual normalized range or detents.';
      }
      if (typeof module.bus === 'string' && !Array.isArray(request.buses)) return 'A module bus needs the request\'s bus list.';
    }
    if (request.routes !== undefined && !Array.isArray(request.buses)) return 'Expected at most 16 buses and 128 sends.';
    return null;
  }

  canonical(request) {
    const rack = this.baseRack(request.modules.map((m) => {
      const made = this.newModule(m.typeId, m.parameters);
      if (typeof m.uuid === 'string') made.uuid = m.uuid;
      made.bypass = !!m.bypass;
      if (typeof m.bus === 'string') made.bus = m.bus;
      if (m.resource !== undefined) made.resource = m.resource;
      return made;
    }));
    rack.quality = request.quality ?? '1x';
    if (request.fixedLatency) rack.fixedLatency = true;
    if (request.lowLatency) rack.lowLatency = true;
    rack.bypass = !!request.bypass;
    for (const key of ['buses', 'routes']) if (request[key] !== undefined) rack[key] = structuredClone(request[key]);
    if (typeof request.linkScope === 'string' && request.linkScope) rack.linkScope = request.linkScope;
    if (request.uiState && typeof request.uiState === 'object') {
      rack.uiState = Object.fromEntries(['name', 'presetId', 'factory', 'macroMapVersion', 'macroPositions', 'macros', 'buses'].filter((k) => k in request.uiState).map((k) => [k, request.uiState[k]]));
    }
    // The writer's key order: graph keys before "modules".
    const ordered = {};
    for (const key of ['schema', 'engine', 'quality', 'fixedLatency', 'lowLatency', 'channelMode', 'bypass', 'buses', 'routes', 'modules', 'linkScope', 'uiState']) if (key in rack) ordered[key] = rack[key];
    return ordered;
  }

  guard(request) {
    if (!('stateRevision' in request)) return null;
    const r = request.stateRevision;
    return Number.isInteger(r) && r >= 0 && r === this.revision ? null : this.error(revisionText);
  }

  /** What the host does when it restores a saved state: a new revision and the saved rack. */
  hostRestore(rack = this.baseRack([]), document = null) {
    this.rack = this.canonical(rack);
    this.document = document;
    this.revision += 1;
    this.message = this.readyMessage();
  }

  meters() {
    const t = (Date.now() - this.started) / 1000;
    const level = 0.25 + 0.2 * Math.sin(t * 3.1) * Math.sin(t * 0.7);
    const peaks = [level * (0.9 + Math.random() * 0.1), level * (0.85 + Math.random() * 0.15)];
    const out = peaks.map((p) => p * (this.rack.bypass ? 1 : 0.8));
    const modules = this.rack.modules.map((m) => ({ uuid: m.uuid, typeId: m.typeId, gainReductionDb: m.bypass ? 0 : -Math.abs(6 * Math.sin(t * 2 + m.uuid.charCodeAt(0))), outputPeak: out[0], outputRms: out[0] * 0.5, inputRms: peaks[0] * 0.5 }));
    const reply = { ok: true, channelMode: 'STEREO', inputChannelPeaks: peaks, outputChannelPeaks: out, inputChannelRms: peaks.map((p) => p * 0.5) };
    if (!this.singleType) reply.inputBlockRms = peaks[0] * 0.5;
    const busPeaks = { main: out };
    for (const bus of this.rack.buses ?? []) if (bus.id !== 'main') busPeaks[bus.id] = out.map((p) => p * 0.5);
    const ducking = {};
    for (const bus of this.rack.buses ?? []) if (bus.ducking) ducking[bus.id] = 3 * Math.abs(Math.sin(t));
    Object.assign(reply, { outputChannelRms: out.map((p) => p * 0.5), inputPeak: Math.max(...peaks), outputPeak: Math.max(...out), latencySamples: this.latency(), ready: true,
      globalBypass: false, forcedBypass: false, stateRevision: this.revision, automationRevision: this.automationRevision,
      macros: this.macros.map((m) => ({ name: m.name, value: m.value, bindings: m.targets.length })), tempoBpm: 120.0, tempoFromHost: false, transportPlaying: false,
      timing: [], busPeaks, ducking, modules });
    return reply;
  }

  automation() {
    return { ok: true, schemaVersion: 1, capacity: 1024, used: this.bindings.length, stateRevision: this.revision, timing: 'block', automationRevision: this.automationRevision,
      bindings: this.bindings.map((b) => ({ ...b })), activeRequest: structuredClone(this.rack), macroBindings: [] };
  }

  macrosReply() {
    return { ok: true, macros: this.macros.map((m, index) => ({ index, name: m.name, value: m.value, bindings: m.targets.length, targets: m.targets })), skipped: 0 };
  }

  nextDialog(kind) {
    return this.dialogs[kind].shift() ?? { cancel: true };
  }

  async handle(request) {
    this.log.push({ request: structuredClone(request) });
    const reply = await this.dispatch(request);
    this.log.push({ reply: structuredClone(reply) });
    return reply;
  }

  async dispatch(request) {
    if (!request || typeof request !== 'object' || Array.isArray(request) || typeof request.op !== 'string') return this.error('Invalid host request.');
    const op = request.op;
    if (op === 'individual-view') return { ok: !!this.singleType && typeof request.expanded === 'boolean' };
    if (op === 'apply' || op === 'document') { const refused = this.guard(request); if (refused) return refused; }
    switch (op) {
      case 'state': return this.stateReply(true);
      case 'meters': return this.meters();
      case 'apply': {
        const problem = this.validate(request.request);
        if (problem) { this.message = problem; return this.error(problem); }
        this.rack = this.canonical(request.request);
        if (request.document !== undefined) this.document = request.document;
        this.message = this.readyMessage();
        return this.stateReply(false);
      }
      case 'document': this.document = request.document; return this.stateReply(false);
      case 'bus-level': {
        const ok = request.stateRevision === this.revision && typeof request.gainDb === 'number' && request.gainDb >= -60 && request.gainDb <= 6;
        if (!ok) return this.error('Invalid bus fader edit.');
        const bus = (this.rack.buses ?? []).find((b) => b.id === request.id);
        if (bus) bus.gainDb = request.gainDb;
        return { ok: true, active: !!bus };
      }
      case 'parameter-gesture':
        if ((request.stateRevision ?? 0) !== this.revision) return this.error('The session changed during the gesture.');
        if (request.phase !== 'begin' && request.phase !== 'end') return this.error('Unknown parameter gesture phase.');
        return { ok: true };
      case 'automation': return this.automation();
      case 'automation-bind': {
        const module = this.rack.modules.find((m) => m.uuid === request.uuid);
        if (typeof request.uuid !== 'string' || !Array.isArray(request.parameters) || !request.parameters.length || request.parameters.length > 640) return this.error('automation-bind needs a module UUID and 1 to 512 parameter IDs.');
        if (!module) return this.error('Module UUID not found or its engine is unavailable.');
        for (const id of request.parameters) {
          if (this.bindings.some((b) => b.uuid === module.uuid && b.parameter === id)) continue;
          this.bindings.push({ slot: this.bindings.length + 1, status: 'bound', uuid: module.uuid, typeId: module.typeId, parameter: id });
        }
        this.automationRevision += 1;
        return this.automation();
      }
      case 'automation-release': {
        if (!Array.isArray(request.slots) || !request.slots.length) return this.error('automation-release needs 1 to 1024 slot numbers.');
        if (request.slots.some((s) => !this.bindings.some((b) => b.slot === s))) return this.error('Unknown or free automation slot.');
        this.bindings = this.bindings.filter((b) => !request.slots.includes(b.slot));
        this.automationRevision += 1;
        return this.automation();
      }
      case 'macros': return this.macrosReply();
      case 'macro-set':
        if (!Number.isInteger(request.index) || request.index < 0 || request.index > 3 || !(request.value >= 0 && request.value <= 1)) return this.error('Invalid macro index or value outside 0 to 1.');
        this.macros[request.index].value = request.value;
        return this.macrosReply();
      case 'factory-presets': return { ok: true, presets: this.factory.presets };
      case 'load-factory-preset': {
        const preset = this.factory.racks.get(request.id);
        if (!preset) return this.error('Unknown factory preset.');
        this.rack = this.canonical({ modules: preset.modules, uiState: { name: preset.name, presetId: request.id } });
        this.document = null;
        this.message = this.readyMessage();
        const reply = this.stateReply(true);
        reply.presetChain = null;
        return reply;
      }
      case 'user-library': return this.library === undefined ? { ok: true } : { ok: true, library: this.library };
      case 'user-library-save':
        if (!request.library || typeof request.library !== 'object' || Array.isArray(request.library)) return this.error('The user library must be an object.');
        this.library = structuredClone(request.library);
        return { ok: true };
      case 'wraith-ir-library': return { ok: true, irs: this.irs.map((e) => ({ ...e })), folder: '/tmp/IRs' };
      case 'import-preset': {
        const next = this.nextDialog('import');
        if (next.cancel) return { ok: false, message: 'Cancelled.', cancelled: true };
        if (next.refuse) return { ok: false, message: next.refuse, cancelled: false };
        this.rack = this.canonical(next.rack);
        this.revision += 0;
        this.message = this.readyMessage();
        return { ok: true, message: 'Preset imported.', cancelled: false, activeRequest: structuredClone(this.rack), presetChain: null, name: next.name };
      }
      case 'wraith-ir-import': case 'wraith-ir-locate': {
        if (op === 'wraith-ir-locate' && !/^[0-9a-f]{64}$/.test(String(request.sha256 ?? ''))) return this.error('LOCATE MISSING IR needs the missing IR\'s SHA-256.');
        const next = this.nextDialog('ir');
        if (next.cancel) return { ok: false, message: 'Cancelled.', cancelled: true };
        const entry = { sha256: op === 'wraith-ir-locate' ? request.sha256 : next.sha256, name: next.name, channels: 2, seconds: 1.5, sampleRate: 48000.0 };
        if (!this.irs.some((e) => e.sha256 === entry.sha256)) this.irs.push(entry);
        return { ok: true, message: 'IR imported into the library.', cancelled: false, ir: entry };
      }
      case 'export': {
        const problem = this.validate(request.request);
        if (problem) return this.error(problem);
        const name = `${String(request.request?.uiState?.name ?? 'Vantor').slice(0, 90).replace(/["#@,;:<>*^|?\\/]/g, '')}.vantorpreset`;
        const next = this.nextDialog('export');
        if (next.cancel) return { ok: false, saved: false, message: 'Export cancelled.', cancelled: true };
        const file = path.join(this.exportFolder, (next.file ?? name).replace(/\.[^.]*$/, '') + '.vantorpreset');
        if (fs.existsSync(file)) return { ok: false, saved: false, message: 'Choose a new filename; this preset already exists.', cancelled: false, name: path.basename(file) };
        fs.writeFileSync(file, JSON.stringify(this.canonical(request.request)), { flag: 'wx' });
        return { ok: true, saved: true, message: 'Native preset exported.', cancelled: false, name: path.basename(file) };
      }
      default: return this.error('Unsupported host operation.');
    }
  }
}

/** Serves one editor view and one palette view on 127.0.0.1, each under its own token. */
export async function startMockBridge({ projectDir, metaFile, product = 'Hamper', factoryFolder, exportFolder, init }) {
  const meta = JSON.parse(fs.readFileSync(metaFile, 'utf8'));
  const processor = new MockProcessor({ meta, product, factoryFolder, exportFolder });
  const single = product !== 'Hamper';
  const sessions = new Map();
  const makeSession = (kind, items) => { const token = crypto.randomBytes(16).toString('hex'); sessions.set(token, { kind, items, streams: new Set() }); return token; };
  const editorToken = makeSession('editor', init ?? { vantorSideBrowser: !single, vantorHost: protocolId });
  const paletteToken = makeSession('palette', {});
  const events = [];
  let paletteReady = false;

  const push = (token, name, payload) => {
    events.push({ to: sessions.get(token).kind, name, payload });
    const data = name === 'script' ? { call: payload } : { event: name, payload };
    for (const stream of sessions.get(token).streams) stream.write(`data: ${JSON.stringify(data)}\n\n`);
  };
  const pageEvent = (session, name, payload) => {
    events.push({ from: session.kind, name, payload });
    if (session.kind === 'editor' && name === 'vantorPaletteToggle') { if (paletteReady) push(paletteToken, 'script', 'QWPaletteOpen'); }
    if (session.kind === 'editor' && name === 'vantorPaletteDismiss') push(paletteToken, 'script', 'QWPaletteClose');
    if (session.kind === 'palette' && name === 'vantorPaletteMessage') {
      if (payload?.action === 'ready') paletteReady = true;
      else if (payload?.action === 'closed') push(editorToken, 'vantorPaletteAction', { action: 'closed', restore: !!payload.restore });
      else if ((payload?.action === 'add' || payload?.action === 'menu') && typeof payload.value === 'string') push(editorToken, 'vantorPaletteAction', payload);
    }
  };

  const server = http.createServer(async (req, res) => {
    const port = server.address().port;
    const refuse = (code) => { res.writeHead(code); res.end(); };
    if (req.headers.host !== `127.0.0.1:${port}`) return refuse(421);
    if (req.headers.origin && req.headers.origin !== `http://127.0.0.1:${port}`) return refuse(403);
    const url = new URL(req.url, `http://127.0.0.1:${port}`);
    const [token, ...rest] = url.pathname.split('/').filter(Boolean);
    const session = sessions.get(token);
    if (!session) return refuse(404);
    const rel = rest.join('/');
    if (rel.startsWith('_bridge/')) {
      const endpoint = rel.slice('_bridge/'.length);
      if (req.method === 'GET' && endpoint === 'events') {
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
        res.write(': open\n\n');
        session.streams.add(res);
        req.on('close', () => session.streams.delete(res));
        return undefined;
      }
      if (req.method !== 'POST' || req.headers['x-vantor-token'] !== token || !String(req.headers['content-type']).startsWith('application/json')) return refuse(403);
      let body = '';
      for await (const chunk of req) { body += chunk; if (body.length > 8 << 20) return refuse(413); }
      let value;
      try { value = JSON.parse(body); } catch { return refuse(400); }
      let reply;
      if (endpoint === 'init') reply = { items: session.items };
      else if (endpoint === 'call' && session.kind === 'editor' && value?.name === 'vantorHost') reply = await processor.handle(value.args?.length === 1 ? value.args[0] : undefined);
      else if (endpoint === 'event') { pageEvent(session, value?.name, value?.payload); res.writeHead(204); return res.end(); }
      else return refuse(404);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      return res.end(JSON.stringify(reply));
    }
    if (req.method !== 'GET') return refuse(405);
    let file = rel === 'rack/module-meta.json' ? metaFile : path.join(projectDir, rel || 'rack/index.html');
    // Until the editor's transport file is in the tree, a stand-in with its interface serves.
    if (rel === 'rack/vantor-bridge.js' && !fs.existsSync(file)) file = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'vantor-bridge.js');
    if (rel.split('/').includes('..')) return refuse(404);
    const type = mime[path.extname(file).toLowerCase()];
    if (!type || !fs.existsSync(file) || !fs.statSync(file).isFile()) return refuse(404);
    let bytes = fs.readFileSync(file);
    if (type === 'text/html') bytes = Buffer.from(bytes.toString('utf8').split('<head>').join(`<head>${cspMeta}`));
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' });
    return res.end(bytes);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    processor,
    events,
    editorUrl: `${origin}/${editorToken}/rack/index.html${single ? '?individual=1' : ''}`,
    paletteUrl: `${origin}/${paletteToken}/rack/carbon-browser.html`,
    close: () => new Promise((resolve) => { for (const s of sessions.values()) for (const r of s.streams) r.end(); server.close(resolve); server.closeAllConnections?.(); }),
  };
}
