// The page's side of the web view's protocol: the only code that knows how it travels (over the
// editor's loopback bridge, by fetch and an event stream). Pages use window.vantorBridge:
//   await vantorBridge.ready                      initialisation items, once fetched
//   vantorBridge.initialisationData[name]
//   vantorBridge.getNativeFunction(name)(...args) a promise of the native function's reply
//   vantorBridge.emitEvent(name, payload)         an event to the editor
//   vantorBridge.addEventListener(name, fn)       events from the editor; returns a remover
// The editor may ask the page to run window.QWPaletteOpen() or window.QWPaletteClose(), no others.
(function () {
  "use strict";
  const token = location.pathname.split("/")[1] || "";
  const root = "/" + token + "/_bridge/";
  const allowedPageFunctions = new Set(["QWPaletteOpen", "QWPaletteClose"]);
  const listeners = new Map();

  function post(endpoint, body) {
    return fetch(root + endpoint, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Vantor-Token": token },
      body: JSON.stringify(body),
      cache: "no-store",
    }).then(function (response) {
      if (response.status === 410) throw new Error("The editor has closed.");
      if (!response.ok && response.status !== 204) throw new Error("Bridge refused: " + response.status);
      return response.status === 204 ? null : response.json();
    });
  }

  const bridge = {
    initialisationData: {},
    ready: null,
    getNativeFunction: function (name) {
      return function () {
        return post("call", { name: name, args: Array.prototype.slice.call(arguments) });
      };
    },
    emitEvent: function (name, payload) {
      return post("event", { name: name, payload: payload === undefined ? null : payload });
    },
    addEventListener: function (name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return function () { listeners.get(name).delete(fn); };
    },
  };

  bridge.ready = post("init", {}).then(function (init) {
    bridge.initialisationData = init.items || {};
    return bridge.initialisationData;
  });

  const stream = new EventSource(root + "events");
  stream.onmessage = function (message) {
    let data;
    try { data = JSON.parse(message.data); } catch (e) { return; }
    if (typeof data.call === "string") {
      if (allowedPageFunctions.has(data.call) && typeof window[data.call] === "function") window[data.call]();
      return;
    }
    const set = listeners.get(data.event);
    if (set) set.forEach(function (fn) { fn(data.payload); });
  };

  window.vantorBridge = bridge;
})();
