// The page's only knowledge of how it reaches the editor: a loopback bridge under the view's resource
// root "http://127.0.0.1:<port>/<token>/". Requests and page events are POSTed as JSON with the view
// token in a header (which a foreign origin cannot send without a preflight the bridge never grants);
// initialisation items are read once; events from the editor arrive on an event stream.
const rootPath = (() => {
  const path = location.pathname;
  const cut = path.indexOf('/rack/');
  return cut >= 0 ? path.slice(0, cut + 1) : '/';
})();
const token = rootPath.split('/').filter(Boolean)[0] || '';

async function post(endpoint, body) {
  const response = await fetch(rootPath + endpoint, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Vantor-Token': token },
    body: JSON.stringify(body),
    credentials: 'omit',
    cache: 'no-store',
  });
  if (!response.ok) throw new Error(`bridge answered ${response.status}`);
  return response.json();
}

export async function openHost() {
  const response = await fetch(rootPath + 'init', { headers: { 'X-Vantor-Token': token }, cache: 'no-store' });
  if (!response.ok) throw new Error(`bridge answered ${response.status}`);
  const init = await response.json();
  const listeners = new Map();
  let stream = null;
  const connectStream = () => {
    if (stream) return;
    stream = new EventSource(rootPath + 'events?token=' + encodeURIComponent(token));
    stream.onmessage = (message) => {
      let event;
      try { event = JSON.parse(message.data); } catch { return; }
      for (const handler of listeners.get(event?.name) ?? []) handler(event.payload);
    };
  };
  return {
    init,
    /** One host request; resolves with the reply (or, for dialog ops, the dialog's result). */
    call: (request) => post('call', request),
    emit: (name, payload) => post('event', { name, payload }),
    on(name, handler) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
      connectStream();
    },
  };
}
