// Decodes SILK voice notes (the messaging app's form: 0x02, "#!SILK_V3", frames)
// into 16-bit mono WAV files, with the npm package silk-wasm.
//
//   node silk2wav.mjs <node_modules folder> <input.silk> <output.wav>
//       decodes one note. Exit codes: 0 written, 1 the data did not decode, 2 bad
//       arguments or a file error, 3 silk-wasm cannot be loaded, 4 the audio is
//       longer than DEFAULT_MAX_MS (nothing written).
//   node silk2wav.mjs --serve <node_modules folder>
//       decodes one note per request line on stdin, {"in": path, "out": path,
//       "maxMs": n} (maxMs optional, DEFAULT_MAX_MS when missing), and answers each
//       with one line on stdout, {"code": n, "error": text}, the codes as above.
//       Requests are handled one at a time, in order. Ends at the end of stdin, or
//       after a minute without a request.
//
// The program copies this file beside its executable and passes the node_modules
// folder it found (see common/VoiceConvert.h); it keeps a few serving processes.
import Module, { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { readFile, writeFile, rm } from 'node:fs/promises';
import path from 'node:path';
import readline from 'node:readline';

const SAMPLE_RATE = 24000; // the rate the app records at
const IDLE_MS = 60000;
// The longest audio written (the program's kMaxVoiceNoteMs): notes are at most a
// minute, so more is a crafted file, refused rather than written out.
const DEFAULT_MAX_MS = 180000;

function wavFile(pcm, sampleRate) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + pcm.length, 4);
  header.write('WAVE', 8, 'ascii');
  header.write('fmt ', 12, 'ascii');
  header.writeUInt32LE(16, 16);             // fmt chunk size
  header.writeUInt16LE(1, 20);              // PCM
  header.writeUInt16LE(1, 22);              // mono
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28); // bytes per second
  header.writeUInt16LE(2, 32);              // bytes per frame
  header.writeUInt16LE(16, 34);             // bits per sample
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([header, Buffer.from(pcm.buffer, pcm.byteOffset, pcm.length)]);
}

// Resolves as if required from a file beside the node_modules folder.
function requireFrom(modules) {
  return createRequire(path.join(path.resolve(modules), '..', 'silk2wav.cjs'));
}

function loadSilk(modules) {
  try {
    return { silk: requireFrom(modules)('silk-wasm') };
  } catch (err) {
    return { error: `silk-wasm cannot be loaded: ${err.message}` };
  }
}

// One note: { code, error } as the exit codes above.
// silk is silk-wasm or a kept decoder (below): decode(data, rate) -> { data }.
async function decodeFile(silk, input, output, maxMs = DEFAULT_MAX_MS) {
  let data;
  try {
    data = await readFile(input);
  } catch (err) {
    return { code: 2, error: err.message };
  }
  let pcm;
  try {
    pcm = (await silk.decode(data, SAMPLE_RATE)).data;
  } catch (err) {
    return { code: 1, error: `decoding failed: ${err.message}` };
  }
  if (!pcm || pcm.length === 0)
    return { code: 1, error: 'decoding gave no audio' };
  if (pcm.length > maxMs * (SAMPLE_RATE / 1000) * 2)
    return { code: 4, error: `longer than ${maxMs} ms` };
  try {
    await writeFile(output, wavFile(pcm, SAMPLE_RATE));
  } catch (err) {
    await rm(output, { force: true }).catch(() => {});
    return { code: 2, error: err.message };
  }
  return { code: 0, error: '' };
}

// silk-wasm compiles its WebAssembly binary again for every instance of the decoder
// it makes. A serving process makes a new instance now and then (see keptDecoder),
// or for every note when it must use decode() as it is, so it compiles the binary
// once and gives each instance a new instantiation of that compiled module.
function compileWasmOnce() {
  const instantiate = WebAssembly.instantiate;
  let compiled = null; // { bytes, module }
  WebAssembly.instantiate = async function (source, imports) {
    if (source instanceof WebAssembly.Module)
      return instantiate.call(this, source, imports);
    const bytes = ArrayBuffer.isView(source)
      ? Buffer.from(source.buffer, source.byteOffset, source.byteLength)
      : Buffer.from(source);
    if (!compiled || !compiled.bytes.equals(bytes))
      compiled = { bytes: Buffer.from(bytes), module: await WebAssembly.compile(bytes) };
    return { module: compiled.module, instance: await instantiate.call(this, compiled.module, imports) };
  };
}

// silk-wasm's decode() also makes a new instance of the decoder (16 MB of memory
// of its own) for every note; with several serving processes at once that cost
// (page faults, collection) grew to four fifths of a note's time. A serving process
// keeps one instance instead, and calls it as decode() does. silk-wasm does not
// export its instance factory, so its own CommonJS file is loaded once more with the
// factory handed out; when that is not possible (another layout of the package),
// decode() is used as it is. An instance is dropped after a note it could not decode
// (a trap leaves it broken: later notes would come out wrong), and renewed after
// RENEW_AFTER notes, so a leak cannot build up.
const RENEW_AFTER = 1000;

function keptDecoder(modules, silk) {
  let factory;
  try {
    const file = requireFrom(modules).resolve('silk-wasm');
    const source = readFileSync(file, 'utf8')
      + '\n;module.exports.silkFactory = typeof silk_default === "function" ? silk_default : undefined;';
    const loaded = new Module(file);
    loaded.filename = file;
    loaded.paths = Module._nodeModulePaths(path.dirname(file));
    loaded._compile(source, file);
    factory = loaded.exports.silkFactory;
  } catch {
    factory = undefined;
  }
  if (typeof factory !== 'function')
    return silk;
  let instance = null;
  let uses = 0;
  return {
    async decode(data, sampleRate) {
      if (!instance || uses >= RENEW_AFTER) {
        instance = await factory();
        uses = 0;
      }
      ++uses;
      if (!data.byteLength)
        throw new Error('input data length is 0');
      const input = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      let pcm = new Uint8Array();
      let duration;
      try {
        duration = instance.silk_decode(input, sampleRate, (output) => {
          if (output.length > 0)
            pcm = output.slice();
        });
      } catch (err) {
        instance = null;
        throw err;
      }
      if (duration === 0) {
        instance = null;
        throw new Error('silk decoding failure');
      }
      return { data: pcm };
    },
  };
}

async function serve(modules) {
  compileWasmOnce();
  const loaded = loadSilk(modules);
  const error = loaded.error;
  const silk = loaded.silk && keptDecoder(modules, loaded.silk);
  let idle = setTimeout(() => process.exit(0), IDLE_MS);
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    clearTimeout(idle);
    let answer;
    let request;
    try {
      request = JSON.parse(line);
    } catch {
      request = null;
    }
    if (!request || typeof request.in !== 'string' || typeof request.out !== 'string')
      answer = { code: 2, error: 'bad request' };
    else if (!silk)
      answer = { code: 3, error };
    else
      answer = await decodeFile(silk, request.in, request.out,
                                Number.isInteger(request.maxMs) && request.maxMs >= 0 ? request.maxMs : DEFAULT_MAX_MS);
    process.stdout.write(JSON.stringify(answer) + '\n');
    idle = setTimeout(() => process.exit(0), IDLE_MS);
  }
  process.exit(0);
}

const args = process.argv.slice(2);
if (args[0] === '--serve') {
  if (!args[1]) {
    console.error('usage: silk2wav.mjs --serve <node_modules folder>');
    process.exit(2);
  }
  await serve(args[1]);
} else {
  const [modules, input, output] = args;
  if (!modules || !input || !output) {
    console.error('usage: silk2wav.mjs <node_modules folder> <input.silk> <output.wav>');
    process.exit(2);
  }
  const { silk, error } = loadSilk(modules);
  if (!silk) {
    console.error(error);
    process.exit(3);
  }
  const { code, error: why } = await decodeFile(silk, input, output);
  if (code !== 0)
    console.error(why);
  process.exit(code);
}
