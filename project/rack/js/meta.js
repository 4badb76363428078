// Module metadata written at build time from the parameter layouts, and the value mapping the engines
// use (normalised 0..1 <-> plain), so what the page shows is what the engine runs.
let catalogue = null;

export async function loadMetadata(url = 'module-meta.json') {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok) throw new Error('module metadata missing');
  const data = await response.json();
  if (data?.format !== 'vantor.module-meta/1' || !Array.isArray(data.modules)) throw new Error('module metadata unreadable');
  catalogue = new Map(data.modules.map((module) => [module.typeId, indexModule(module)]));
  return catalogue;
}

function indexModule(module) {
  module.byId = new Map(module.parameters.map((parameter, index) => [parameter.id, { ...parameter, index }]));
  // The catalogue's summary opens with the module's source folder ("Core/Name: what it does"); people
  // read what it does.
  module.role = String(module.summary ?? '').replace(/^[\w./-]+:\s*/, '');
  return module;
}

export const moduleTypes = () => [...(catalogue?.values() ?? [])];
export const moduleType = (typeId) => catalogue?.get(typeId) ?? null;

export function denormalise(spec, v) {
  if (v === 0) return spec.min;
  if (v === 1) return spec.max;
  if (spec.scale === 'log') return spec.min * Math.pow(spec.max / spec.min, v);
  return spec.min + (spec.max - spec.min) * v;
}

export function normalise(spec, plain) {
  const v = spec.scale === 'log'
    ? Math.log(plain / spec.min) / Math.log(spec.max / spec.min)
    : (plain - spec.min) / (spec.max - spec.min);
  return Math.min(1, Math.max(0, v));
}

export const isStepped = (spec) => spec.steps >= 2;

/** The nearest value the parameter accepts (stepped parameters sit on their grid). */
export function snap(spec, v) {
  const clamped = Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
  if (!isStepped(spec)) return clamped;
  const span = spec.steps - 1;
  return Math.round(clamped * span) / span;
}

export function choiceIndex(spec, v) {
  return Math.round(denormalise(spec, v) - spec.min);
}

function fixed(value, magnitude) {
  const a = Math.abs(magnitude);
  const digits = a >= 100 ? 0 : a >= 10 ? 1 : 2;
  const text = value.toFixed(digits);
  return Number(text) === 0 ? text.replace('-', '') : text;
}

const unitless = new Set(['', 'enum', 'boolean', 'ratio', 'knob mark', 'step']);
const signed = new Set(['dB', 'st', 'ct', '%']);

/** What a layout's unit text says beyond its symbol: "Hz (20 = out)" names the value that means out. */
export function unitParts(spec) {
  const unit = String(spec.unit || '');
  const special = /\((-?\d+(?:\.\d+)?)\s*=\s*([^)]+)\)/.exec(unit);
  return {
    symbol: unit.split(/\s+/)[0],
    special: special ? { plain: Number(special[1]), text: special[2].trim()[0].toUpperCase() + special[2].trim().slice(1).toLowerCase() } : null,
  };
}

/** The unit as shown beside a value: layouts may describe a unit ("Hz (20 = out)"); only its symbol shows. */
export function displayUnit(spec) {
  const unit = String(spec.unit || '');
  if (unitless.has(unit) || unit.startsWith('position')) return '';
  return unitParts(spec).symbol;
}

/** The value as a person reads it, with its unit: "-3.5 dB", "2.40 kHz", "120 ms", "Soft", "4.0 / 10". */
export function valueText(spec, v) {
  if (Array.isArray(spec.choices) && spec.choices.length) {
    return String(spec.choices[choiceIndex(spec, v)] ?? spec.choices[0]);
  }
  const plain = denormalise(spec, v);
  if (spec.unit === 'boolean') return plain >= (spec.min + spec.max) / 2 ? 'On' : 'Off';
  const { special } = unitParts(spec);
  if (special && Math.abs(plain - special.plain) < 1e-6 * Math.max(1, Math.abs(spec.max - spec.min))) return special.text;
  const unit = displayUnit(spec);
  const sign = (text) => (signed.has(unit) && spec.min < 0 && Number(text) > 0 ? `+${text}` : text);
  if (isStepped(spec) && Number.isInteger(spec.min) && Number.isInteger(spec.max)
      && (spec.max - spec.min) === spec.steps - 1) {
    return unit ? `${sign(String(Math.round(plain)))} ${unit}` : String(Math.round(plain));
  }
  // A position on a marked scale: the mark and the scale's end, so "4.0 / 10" reads as a knob setting.
  if (String(spec.unit).startsWith('position')) {
    const digits = spec.max - spec.min > 12 ? 0 : 1;
    const text = plain.toFixed(digits);
    return `${Number(text) === 0 ? text.replace('-', '') : text} / ${spec.max}`;
  }
  if (spec.unit === 'knob mark') return plain.toFixed(1).replace(/^-(0\.0)$/, '$1');
  if (unit === ':1') return `${fixed(plain, plain)}:1`;
  if (unit === 'Hz' && Math.abs(plain) >= 1000) return `${fixed(plain / 1000, plain / 1000)} kHz`;
  if (unit === 'ms' && Math.abs(plain) >= 1000) return `${fixed(plain / 1000, plain / 1000)} s`;
  if (unit === 'dB' || unit === 'dBFS' || unit === 'LUFS') {
    const text = plain.toFixed(1);
    return `${plain > 0.05 && unit === 'dB' ? '+' : ''}${text === '-0.0' ? '0.0' : text} ${unit}`;
  }
  if (unit === '%') return `${sign(fixed(plain, Math.abs(plain) >= 100 ? 100 : 10))}%`;
  const text = sign(fixed(plain, plain));
  return unit ? `${text} ${unit}` : text;
}

/** Reads what a person typed ("2.4k", "-3 dB", "Soft", "Out") back to a normalised value, or null. */
export function parseValueText(spec, text) {
  const input = String(text).trim();
  if (Array.isArray(spec.choices) && spec.choices.length) {
    const at = spec.choices.findIndex((choice) => choice.toLowerCase() === input.toLowerCase());
    return at < 0 ? null : snap(spec, normalise(spec, spec.min + at));
  }
  const { special } = unitParts(spec);
  if (special && input.toLowerCase() === special.text.toLowerCase()) return snap(spec, normalise(spec, special.plain));
  const match = /^([-+]?\d*\.?\d+(?:e[-+]?\d+)?)\s*(k)?/i.exec(input.replace(',', '.'));
  if (!match) return null;
  let plain = Number(match[1]) * (match[2] ? 1000 : 1);
  if (/\bs$/i.test(input) && !/ms$/i.test(input) && spec.unit === 'ms') plain *= 1000;
  if (!Number.isFinite(plain)) return null;
  return snap(spec, normalise(spec, Math.min(spec.max, Math.max(spec.min, plain))));
}
