// The pages reach the editor only through window.vantorBridge (vantor-bridge.js, loaded before the
// page's modules): initialisation items, the native function "vantorHost", and events both ways.
export async function openHost() {
  const bridge = window.vantorBridge;
  if (!bridge) throw new Error('no bridge to the editor');
  const init = await bridge.ready;
  const native = bridge.getNativeFunction('vantorHost');
  return {
    init: init ?? {},
    /** One host request; resolves with the reply (or, for dialog ops, the dialog's result). */
    call: (request) => native(request),
    emit: (name, payload) => bridge.emitEvent(name, payload),
    on: (name, handler) => bridge.addEventListener(name, handler),
  };
}
