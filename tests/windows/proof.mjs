// The Windows bundles proven against the Linux ones, run from scripts/test.sh after both builds:
// Steinberg's validator on every bundle of both platforms (the Windows one under Wine), pluginval at
// strictness 10 on the Linux bundles, each Windows render nulled against the Linux render of the same
// bundle and settings, and a state saved on one platform restored on the other and saved again, byte
// for byte. Prints one line per check and a summary; exits 1 when anything failed.
//   node tests/windows/proof.mjs [build] [build-win]
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const root = resolve(new URL('../..', import.meta.url).pathname);
const linuxBuild = resolve(root, process.argv[2] ?? 'build');
const windowsBuild = resolve(root, process.argv[3] ?? 'build-win');
const tools = resolve(root, '../shared/tools/vst3-validators');
const wine = '/usr/lib/wine/wine64';
const wineEnv = { ...process.env, WINEDEBUG: '-all', WINEPREFIX: join(windowsBuild, 'wine') };
// Windows' C maths differs from glibc's in the last bits: one step of 24 bits is the bound.
const nullBoundLsb = 1;
const jobs = Math.max(1, Math.min(8, Number(process.env.VANTOR_PROOF_JOBS) || availableParallelism()));

const bundles = (folder) => new Map(readFileSync(join(folder, 'bundles.tsv'), 'utf8').trim().split('\n')
    .map((line) => line.split('\t')).map(([, name, , path]) => [name, path]));
const windowsPath = (path) => 'Z:' + path.replace(/\//g, '\\');
const windowsModule = (bundle, name) => join(bundle, 'Contents', 'x86_64-win', `${name}.vst3`);

// Host runs that failed once and passed when run again, printed at the end so they stay visible
// (a loaded machine can starve a host's message loop).
const retried = [];
async function hostRun(program, args, options) {
    try {
        return (await run(program, args, options)).stdout;
    } catch (e) {
        const said = [e.stdout, e.stderr].filter(Boolean).join(' ').replace(/\s+/g, ' ').trim().slice(0, 300);
        const stdout = (await run(program, args, options)).stdout;
        retried.push(`${args.join(' ')}: first run exit ${e.code ?? '-'}, signal ${e.signal ?? '-'} ${said}`);
        return stdout;
    }
}
async function linuxHost(...args) {
    return JSON.parse(await hostRun(join(linuxBuild, 'vantor-host'), args, { maxBuffer: 1 << 24 }));
}
async function windowsHost(...args) {
    const stdout = await hostRun(wine, [join(windowsBuild, 'vantor-host.exe'), ...args], { env: wineEnv, maxBuffer: 1 << 24 });
    return JSON.parse(stdout.slice(stdout.indexOf('{')));
}

/** The samples of a 24-bit PCM WAV file as integers, channels interleaved. */
function wavSamples(file) {
    const bytes = readFileSync(file);
    let offset = 12, format = null, data = null;
    while (offset + 8 <= bytes.length) {
        const id = bytes.toString('latin1', offset, offset + 4), size = bytes.readUInt32LE(offset + 4);
        if (id === 'fmt ') format = { channels: bytes.readUInt16LE(offset + 10), bits: bytes.readUInt16LE(offset + 22) };
        if (id === 'data') data = bytes.subarray(offset + 8, offset + 8 + size);
        offset += 8 + size + (size & 1);
    }
    if (!format || !data || format.bits !== 24) throw new Error(`${file}: not a 24-bit PCM WAV file`);
    const samples = new Int32Array(data.length / 3);
    for (let i = 0; i < samples.length; ++i) samples[i] = data.readIntLE(3 * i, 3);
    return samples;
}

function nullOf(a, b) {
    const x = wavSamples(a), y = wavSamples(b);
    if (x.length !== y.length) return { ok: false, text: `lengths differ (${x.length} and ${y.length} samples)` };
    let worst = 0, differing = 0;
    for (let i = 0; i < x.length; ++i) {
        const d = Math.abs(x[i] - y[i]);
        if (d > 0) ++differing;
        worst = Math.max(worst, d);
    }
    return { ok: worst <= nullBoundLsb, text: `max ${worst} LSB at 24 bits, ${differing} of ${x.length} samples differ` };
}

const sameBytes = (a, b) => Buffer.compare(readFileSync(a), readFileSync(b)) === 0;

/** A parameter that moves the sound: the first with more than two steps after the bypass and sidechain
    switches and the rack's unassigned automation slots. */
function chosenParameter(info) {
    const found = info.parameters.find((p) => p.steps > 2 && !/bypass|sidechain|^free /i.test(p.name));
    return found ?? info.parameters[info.parameters.length - 1];
}

async function prove(name, linuxBundle, windowsBundle, scratch) {
    const lines = [];
    const check = (label, ok, text) => lines.push({ ok, line: `${ok ? 'PASS' : 'FAIL'} ${name}: ${label}${text ? ': ' + text : ''}` });
    const at = (file) => join(scratch, `${name}-${file}`);
    const win = windowsModule(windowsBundle, name);
    try {
        // Steinberg's validator: its result line, and an exit status of 0. A run that fails is run once
        // more and reported (RETRIED) when the second passes.
        const validate = async (label, program, args, options) => {
            let first = null;
            for (let attempt = 1; attempt <= 2; ++attempt) {
                try {
                    const { stdout } = await run(program, args, { maxBuffer: 1 << 26, ...options });
                    const result = stdout.match(/Result: .*/g)?.pop();
                    if (/Result: \d+ tests passed, 0 tests failed/.test(result ?? '')) {
                        if (first) retried.push(`${name} ${label}: first run ${first}`);
                        return check(label, true, result);
                    }
                    first = result ?? 'no result line';
                } catch (e) {
                    first = `exit ${e.code ?? '-'}, signal ${e.signal ?? '-'}: ${(e.stdout ?? '').match(/Result: .*/g)?.pop() ?? e.message.split('\n')[0]}`;
                }
            }
            check(label, false, first);
        };
        await validate('validator (Linux)', join(tools, 'validator'), ['-e', linuxBundle], {});
        await validate('validator (Windows, Wine)', wine, [join(tools, 'validator.exe'), '-e', windowsPath(windowsBundle)], { env: wineEnv });

        const moduleInfo = (bundle) => join(bundle, 'Contents', 'Resources', 'moduleinfo.json');
        check('moduleinfo.json as on Linux', sameBytes(moduleInfo(linuxBundle), moduleInfo(windowsBundle)), 'byte for byte');

        // The same settings on both: one parameter moved, on the demo signal.
        const parameter = chosenParameter(await linuxHost('info', linuxBundle));
        const set = `${parameter.vst3Id}=0.37`;
        await linuxHost('render', linuxBundle, '--set', set, '--out', at('linux.wav'), '--save-state', at('linux.state'));
        await windowsHost('render', windowsPath(win), '--set', set, '--out', windowsPath(at('windows.wav')));
        const nulled = nullOf(at('linux.wav'), at('windows.wav'));
        check(`render null (${parameter.name} at 0.37)`, nulled.ok, nulled.text);

        // Linux's state restored on Windows and saved again; then Windows' on Linux.
        await windowsHost('render', windowsPath(win), '--seconds', '0.1', '--load-state', windowsPath(at('linux.state')),
                          '--save-state', windowsPath(at('linux-on-windows.state')));
        check('state Linux -> Windows', sameBytes(at('linux.state'), at('linux-on-windows.state')), 'byte for byte');
        await windowsHost('render', windowsPath(win), '--seconds', '0.1', '--set', `${parameter.vst3Id}=0.61`,
                          '--save-state', windowsPath(at('windows.state')));
        await linuxHost('render', linuxBundle, '--seconds', '0.1', '--load-state', at('windows.state'),
                        '--save-state', at('windows-on-linux.state'));
        check('state Windows -> Linux', sameBytes(at('windows.state'), at('windows-on-linux.state')), 'byte for byte');

        // pluginval gives up on a plug-in that answers slowly, which a loaded machine can cause: a
        // failure is run once more, and reported as such when the second run passes.
        let lastOutput = '';
        for (let attempt = 1; attempt <= 2; ++attempt) {
            try {
                await run(join(tools, 'pluginval'), ['--strictness-level', '10', '--skip-gui-tests', '--validate', linuxBundle],
                          { maxBuffer: 1 << 26, env: { ...process.env, HOME: mkdtempSync(join(scratch, 'home-')) } });
                check('pluginval strictness 10 (Linux)', true, attempt > 1 ? `passed on a second run after: ${lastOutput}` : '');
                lastOutput = null;
                break;
            } catch (e) {
                lastOutput = (e.stdout ?? '').trim().split('\n').slice(-3).join(' | ');
            }
        }
        if (lastOutput !== null) check('pluginval strictness 10 (Linux)', false, lastOutput);
    } catch (e) {
        const said = [e.stdout, e.stderr].filter(Boolean).join(' ').replace(/\s+/g, ' ').trim().slice(0, 400);
        check('run', false, `${String(e.message).split('\n')[0]} (exit ${e.code ?? '-'}, signal ${e.signal ?? '-'}) ${said}`);
    }
    return lines;
}

const linux = bundles(linuxBuild), windows = bundles(windowsBuild);
const names = [...linux.keys()];
const scratch = mkdtempSync(join(tmpdir(), 'vantor-windows-proof-'));
const started = Date.now();
const results = new Map();
let next = 0, failed = 0;
if (names.length !== 23 || windows.size !== 23) {
    console.log(`FAIL bundles: ${names.length} Linux and ${windows.size} Windows bundles, expected 23 each`);
    ++failed;
}
await Promise.all(Array.from({ length: jobs }, async () => {
    while (next < names.length) {
        const name = names[next++];
        const lines = windows.has(name) ? await prove(name, linux.get(name), windows.get(name), scratch)
                                        : [{ ok: false, line: `FAIL ${name}: no Windows bundle` }];
        results.set(name, lines);
    }
}));
let passed = 0;
for (const name of names)
    for (const { ok, line } of results.get(name)) {
        console.log(line);
        ok ? ++passed : ++failed;
    }
for (const line of retried) console.log(`RETRIED ${line}`);
rmSync(scratch, { recursive: true, force: true });
console.log(`windows proof: ${passed} passed, ${failed} failed, ${names.length} bundles per platform, ${((Date.now() - started) / 1000).toFixed(0)} s`);
process.exit(failed === 0 ? 0 : 1);
